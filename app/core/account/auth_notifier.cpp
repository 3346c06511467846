/*
 * Runs sign-in, sign-out and session expiry as coroutines that move one phase value and then reset
 * what depends on the account. Sign-in invalidates profile and servers before it fetches the
 * branding; both ways out clear the tunnel first and then share clearSessionState. Each of them
 * checks for deletion or disposal after its first waits, because the notifier may go while a
 * request is running.
 */
#include "core/account/auth_notifier.h"

#include "core/branding/branding_notifier.h"
#include "core/l10n/failure_text.h"
#include "core/platform/async.h"
#include "services/api_service.h"

#include <QDebug>
#include <QPointer>

namespace halvex {

namespace {

// A fresh access token after a 401 of the branding request; none when the client is gone.
QCoro::Task<std::optional<QString>> refreshedToken(std::weak_ptr<ApiService> api) {
    // Locked only when the refresh is wanted; the shared pointer then lives in this coroutine's
    // frame and keeps the client alive through the wait.
    auto client = api.lock();
    if (!client) co_return std::nullopt;
    co_return co_await client->refreshedAccessToken();
}

}  // namespace

AuthNotifier::AuthNotifier(Dependencies deps, QObject* parent) : QObject(parent), _deps(std::move(deps)) {
    connect(_deps.api.get(), &ApiService::sessionChanged, this, &AuthNotifier::signedInChanged);
}

AuthNotifier::~AuthNotifier() { dispose(); }

void AuthNotifier::dispose() { _disposed = true; }

bool AuthNotifier::signedIn() const { return _deps.api->isLoggedIn(); }

QCoro::Task<bool> AuthNotifier::signIn(QString username, QString password) {
    QPointer<AuthNotifier> self(this);
    _sessionExpired = false;
    setPhase(Phase::busy);
    std::exception_ptr failure;
    QString failureText;
    try {
        co_await _deps.api->login(std::move(username), std::move(password));
    } catch (...) {
        failure = std::current_exception();
        // Qualified because the local variable failureText hides the function of the same name.
        failureText = halvex::failureText(failure, QStringLiteral("signInFailed"));
    }
    // self is tested first: once the object is deleted, reading _disposed would touch freed
    // memory.
    if (!self || _disposed) co_return false;
    if (failure) {
        setPhase(Phase::failed, failure, failureText);
        co_return false;
    }
    // After the login, so that the reloads these start run with the new session.
    _deps.invalidateUserProfile();
    _deps.invalidateVpnServers();
    co_await refreshBranding(false);
    if (self && !_disposed) setPhase(Phase::idle);
    co_return true;
}

QCoro::Task<void> AuthNotifier::signOut() {
    QPointer<AuthNotifier> self(this);
    _sessionExpired = false;
    setPhase(Phase::busy);
    // Held here: the tokens are cleared even when the notifier goes meanwhile.
    auto api = _deps.api;
    // The callable is passed by value to a static coroutine, so it stays valid in that frame even
    // when _deps goes with the notifier.
    co_await clearVpnQuietly(_deps.clearVpnForSignOut);
    try {
        co_await api->logout();
    } catch (...) {
        qInfo().noquote() << "[API] sign-out failed: " + describeCurrentException();
    }
    if (!self || _disposed) co_return;
    clearSessionState();
    setPhase(Phase::idle);
}

QCoro::Task<void> AuthNotifier::handleSessionExpired() {
    QPointer<AuthNotifier> self(this);
    // Set before the first wait: the sign-in screen opens right away and reads it.
    _sessionExpired = true;
    co_await clearVpnQuietly(_deps.clearVpnForSignOut);
    if (!self || _disposed) co_return;
    clearSessionState();
    setPhase(Phase::idle);
}

QCoro::Task<void> AuthNotifier::clearVpnQuietly(std::function<QCoro::Task<void>()> clearVpn) {
    try {
        co_await clearVpn();
    } catch (...) {
        qInfo().noquote() << "[VPN] the tunnel could not be cleared for sign-out: " + describeCurrentException();
    }
}

void AuthNotifier::clearSessionState() {
    _deps.branding->reset();
    _deps.invalidateUserProfile();
    _deps.invalidateVpnServers();
}

QCoro::Task<void> AuthNotifier::refreshBranding(bool live) {
    const std::optional<QString> token = _deps.api->accessToken();
    if (!token || token->isEmpty()) co_return;
    // Held weakly, so a refresher kept by a running branding request does not prolong the client's
    // life.
    std::weak_ptr<ApiService> api = _deps.api;
    // Named first: a callable built inside the awaited call would be destroyed twice by
    // the compiler's coroutine lowering (GCC 12).
    BrandingService::TokenRefresher refresher = [api] { return refreshedToken(api); };
    co_await _deps.branding->refresh(*token, live, std::move(refresher));
}

QCoro::QmlTask AuthNotifier::signInFromQml(const QString& username, const QString& password) {
    return signIn(username, password);
}

QCoro::QmlTask AuthNotifier::signOutFromQml() { return signOut(); }

void AuthNotifier::setPhase(Phase phase, std::exception_ptr error, QString message) {
    // Disposal freezes the phase: a notifier disposed while busy stays busy and emits nothing
    // more.
    if (_disposed) return;
    _phase = phase;
    // Callers that pass no error rely on the empty defaults: going to busy or idle erases the
    // previous failure and its text.
    _error = std::move(error);
    _errorMessage = std::move(message);
    emit stateChanged();
}

}  // namespace halvex
