/*
 * Derives the message and the server flags from a new failure before emitting the one change
 * signal, so a reader woken by it finds values that belong to the same failure.
 */
#include "core/vpn/auto_connect_failure.h"

#include "core/l10n/failure_text.h"
#include "models/failures.h"

namespace halvex {

void AutoConnectFailure::set(std::exception_ptr failure) {
    if (failure == _value) return;
    _value = std::move(failure);
    _message = _value ? failureText(_value) : QString();
    _noServer = false;
    _hadServers = false;
    if (_value) {
        try {
            std::rethrow_exception(_value);
        } catch (const NoVpnServerException& e) {
            _noServer = true;
            _hadServers = e.hadServers();
        } catch (...) {
        }
    }
    emit changed();
}

}  // namespace halvex
