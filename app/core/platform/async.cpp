/*
 * Turns the exception being handled into text by rethrowing it and matching its type.
 */
#include "core/platform/async.h"

#include "core/platform/method_channel.h"
#include "core/platform/secret_store.h"

namespace halvex {

QString describeCurrentException() {
    try {
        // Call this only while an exception is being handled: with none, a bare throw ends the
        // program.
        throw;
    } catch (const PlatformException& e) {
        return QStringLiteral("PlatformException(%1, %2)").arg(e.code(), e.message());
    } catch (const MissingPluginException& e) {
        return QStringLiteral("MissingPluginException(%1)").arg(e.message());
    } catch (const TimeoutException& e) {
        // TimeoutException is a std::exception, so it must be matched before the general clause.
        return QStringLiteral("TimeoutException: %1").arg(e.message());
    } catch (const SecretStoreError& e) {
        return e.message();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

}  // namespace halvex
