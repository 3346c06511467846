/*
 * Puts an optional app lock behind the platform's own user check. The lock setting is not cached:
 * it goes through the injected read and write functions, and only the last availability answer is
 * kept here. switchLock runs authenticate before it lets setEnabled store "on", while refresh
 * stores what isAvailable answered. Stored changes emit changed, which makes QML read both
 * properties again. The service can be destroyed during a wait, so code that touches members after
 * one checks a QPointer first.
 */
#include "services/biometric_service.h"

#include "core/platform/async.h"

#include <QDebug>
#include <QPointer>

namespace halvex {

BiometricService::BiometricService(LockSetting setting, std::function<std::unique_ptr<LocalAuthenticator>()> create,
                                   std::function<QString()> reasonText, QObject* parent)
    : QObject(parent), _setting(std::move(setting)), _create(std::move(create)), _reasonText(std::move(reasonText)) {}

BiometricService::~BiometricService() = default;

std::shared_ptr<LocalAuthenticator> BiometricService::authenticator() {
    if (!_authenticator) _authenticator = _create();
    return _authenticator;
}

QCoro::Task<bool> BiometricService::isAvailable() {
    try {
        // Held here: the authenticator outlives this call even when the service goes.
        std::shared_ptr<LocalAuthenticator> platform = authenticator();
        const bool canCheck = co_await platform->canCheckBiometrics();
        const bool supported = co_await platform->isDeviceSupported();
        qInfo().noquote() << QStringLiteral("[Biometric] canCheck=%1 isSupported=%2")
                                 .arg(canCheck ? "true" : "false", supported ? "true" : "false");
        // Either answer is enough: a device with a credential but no biometrics gives
        // canCheck=false and supported=true, so the result is true.
        co_return canCheck || supported;
    } catch (...) {
        qInfo().noquote() << "[Biometric] isAvailable error: " + describeCurrentException();
        co_return false;
    }
}

bool BiometricService::isEnabled() const { return _setting.read && _setting.read(); }

void BiometricService::setEnabled(bool on) {
    if (_setting.write) _setting.write(on);
    emit changed();
}

// The try block also covers creating the authenticator and asking for the reason, so an exception
// from either counts as not passed.
QCoro::Task<bool> BiometricService::authenticate() {
    try {
        std::shared_ptr<LocalAuthenticator> platform = authenticator();
        co_return co_await platform->authenticate(_reasonText ? _reasonText() : QString());
    } catch (...) {
        qInfo().noquote() << "[Biometric] authenticate error: " + describeCurrentException();
        co_return false;
    }
}

QCoro::Task<bool> BiometricService::switchLock(bool on) {
    QPointer<BiometricService> self(this);
    if (on) {
        const bool passed = co_await authenticate();
        if (!self) co_return false;
        // A failed check leaves the setting alone and answers what is stored: with the lock
        // already on, it answers true, not false.
        if (!passed) co_return isEnabled();
    }
    setEnabled(on);
    co_return on;
}

QCoro::Task<void> BiometricService::refreshUnwrapped() {
    QPointer<BiometricService> self(this);
    const bool available = co_await isAvailable();
    if (!self) co_return;
    _available = available;
    emit changed();
}

QCoro::QmlTask BiometricService::refresh() { return refreshUnwrapped(); }

}  // namespace halvex
