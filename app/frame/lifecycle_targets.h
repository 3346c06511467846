/*
 * Declares an adapter that answers the calls of the targets interface from one AppScope, the only
 * state it adds to its base class.
 */
#pragma once
// The lifecycle manager's targets in the running app: the holders of the app scope.

#include "services/vpn_lifecycle_manager.h"

namespace halvex {

class AppScope;

class AppLifecycleTargets final : public LifecycleTargets {
    Q_OBJECT
public:
    explicit AppLifecycleTargets(AppScope& scope, QObject* parent = nullptr);

    QCoro::Task<void> syncAndRecover() override;
    QCoro::Task<void> quickConnect() override;
    QCoro::Task<void> disconnect() override;
    std::optional<VpnConnectionStatus> status() const override;
    bool signedIn() const override;
    QCoro::Task<UserProfile> fetchProfile() override;
    std::optional<AccountStatus> heldAccountStatus() const override;
    void invalidateProfile() override;
    QCoro::Task<void> enforceAccountStatus(UserProfile profile) override;
    QCoro::Task<void> refreshBranding() override;
    void clearFailedLogo() override;
    QCoro::Task<void> refreshServers() override;
    void setOpenWindowAction(std::function<void()> action) override;

private:
    // Not owned: the scope must outlive this object, because the methods read their holders from
    // it when they are called.
    AppScope& _scope;
};

}  // namespace halvex
