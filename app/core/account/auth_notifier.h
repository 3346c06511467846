#pragma once
// Signing in and out, and the resets that follow: what the app knows about the account
// (profile, server list, branding, the tunnel and its options) is cleared on sign-out
// and when the server no longer accepts the sign-in.
//
// State: idle (also after every finished operation), busy, or failed with the error of
// the last sign-in. `signIn` never throws: its failure is the failed state. Sign-out
// never stops on an error of the VPN side.
//
// Everything runs on the UI thread; after every wait a disposed notifier changes
// nothing.

#include <QCoroQmlTask>
#include <QCoroTask>
#include <QObject>
#include <QtQml/qqmlregistration.h>

#include <exception>
#include <functional>
#include <memory>

class QQmlEngine;
class QJSEngine;

namespace halvex {

class ApiService;
class BrandingNotifier;

class AuthNotifier : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(Auth)
    QML_SINGLETON
    Q_PROPERTY(bool busy READ busy NOTIFY stateChanged)
    Q_PROPERTY(bool failed READ failed NOTIFY stateChanged)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY stateChanged)
    Q_PROPERTY(bool signedIn READ signedIn NOTIFY signedInChanged)
    Q_PROPERTY(bool sessionExpired READ sessionExpired NOTIFY stateChanged)

public:
    enum class Phase { idle, busy, failed };

    // The holders the notifier works on; the scope wires them.
    struct Dependencies {
        std::shared_ptr<ApiService> api;
        std::shared_ptr<BrandingNotifier> branding;
        // Disconnects the tunnel and resets the connection options; may throw.
        std::function<QCoro::Task<void>()> clearVpnForSignOut;
        // Discard the cached profile and server list so they load again.
        std::function<void()> invalidateUserProfile;
        std::function<void()> invalidateVpnServers;
    };

    explicit AuthNotifier(Dependencies deps, QObject* parent = nullptr);
    ~AuthNotifier() override;

    // The scope's notifier (authNotifierProvider), for QML.
    static AuthNotifier* create(QQmlEngine*, QJSEngine*);

    // True when signed in. `username` is already trimmed by the caller.
    QCoro::Task<bool> signIn(QString username, QString password);
    QCoro::Task<void> signOut();
    // The server rejected the sign-in; the API client has already cleared the tokens.
    QCoro::Task<void> handleSessionExpired();
    // The provider's branding for the signed-in user; nothing while signed out.
    QCoro::Task<void> refreshBranding(bool live = false);

    // For QML: the sign-in task answers the bool of signIn.
    Q_INVOKABLE QCoro::QmlTask signInFromQml(const QString& username, const QString& password);
    Q_INVOKABLE QCoro::QmlTask signOutFromQml();

    void dispose();

    Phase phase() const { return _phase; }
    bool busy() const { return _phase == Phase::busy; }
    bool failed() const { return _phase == Phase::failed; }
    // The error of the failed state (an ApiException for sign-in), or none.
    std::exception_ptr error() const { return _error; }
    // Its text for the user; "" unless failed.
    const QString& errorMessage() const { return _errorMessage; }
    bool signedIn() const;
    // The provider ended the session and no refresh mended it: true from then until the
    // next sign-in or sign-out, so the sign-in screen can say why it is shown.
    bool sessionExpired() const { return _sessionExpired; }

signals:
    void stateChanged();
    void signedInChanged();

private:
    // The tunnel side never stops a sign-out: its failures are logged.
    static QCoro::Task<void> clearVpnQuietly(std::function<QCoro::Task<void>()> clearVpn);
    void clearSessionState();
    void setPhase(Phase phase, std::exception_ptr error = {}, QString message = {});

    Dependencies _deps;
    Phase _phase = Phase::idle;
    std::exception_ptr _error;
    QString _errorMessage;
    bool _disposed = false;
    bool _sessionExpired = false;
};

}  // namespace halvex
