#pragma once
// The platform's local user check (biometrics or the device credential).
//
// Contract: every call may throw; callers treat a failure as "not available" or "not
// passed". `authenticate` shows the platform's own prompt with the given reason and
// answers true only when the user passed it.

#include <QCoroTask>
#include <QString>

#include <memory>

namespace halvex {

class LocalAuthenticator {
public:
    virtual ~LocalAuthenticator() = default;
    // The platform can check biometrics.
    virtual QCoro::Task<bool> canCheckBiometrics() = 0;
    // The device supports local authentication at all (biometrics or a credential).
    virtual QCoro::Task<bool> isDeviceSupported() = 0;
    virtual QCoro::Task<bool> authenticate(QString reason) = 0;
};

// A platform without local authentication: nothing available, nothing passes.
class UnavailableLocalAuthenticator final : public LocalAuthenticator {
public:
    QCoro::Task<bool> canCheckBiometrics() override { co_return false; }
    QCoro::Task<bool> isDeviceSupported() override { co_return false; }
    QCoro::Task<bool> authenticate(QString) override { co_return false; }
};

// This platform's authenticator (local_authenticator_<os>.cpp).
std::unique_ptr<LocalAuthenticator> createPlatformLocalAuthenticator();

}  // namespace halvex
