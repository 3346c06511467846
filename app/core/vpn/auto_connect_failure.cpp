#include "core/vpn/auto_connect_failure.h"

#include "core/l10n/app_localizations.h"
#include "core/platform/async.h"
#include "models/failures.h"

namespace halvex {

QString connectFailureText(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const VpnNotAllowedException& e) {
        return AppLocalizations::translate(e.reasonKey());
    } catch (const AppException& e) {
        return e.message();
    } catch (...) {
        return describeCurrentException();
    }
}

void AutoConnectFailure::set(std::exception_ptr failure) {
    if (failure == _value) return;
    _value = std::move(failure);
    _message = _value ? connectFailureText(_value) : QString();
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
