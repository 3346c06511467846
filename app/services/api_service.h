#pragma once
// The app's only client of the provider's web API.
//
// Owns the sign-in tokens: keeps them in the protected store across restarts (never in
// the preference store), refreshes the access token shortly before it runs out and once
// after a 401 (one refresh shared by every caller that needs it), and turns every
// failure into an ApiException whose message is shown to the user unchanged.
//
// One instance per app, created and initialised by start-up and held by
// `apiServiceProvider`. Everything runs on the UI thread; several requests may be
// outstanding at once.

#include "core/platform/async.h"
#include "models/failures.h"
#include "models/user_profile.h"
#include "models/vpn_models.h"
#include "services/api_timings.h"

#include <QCoroTask>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>

namespace halvex {

class Clock;
class PreferenceStore;
class SecretStore;

class ApiService : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("ApiService is created by the app at start-up")
    Q_PROPERTY(bool loggedIn READ isLoggedIn NOTIFY sessionChanged)

public:
    // Storage keys.
    static constexpr const char* kAccessTokenKey = "auth_access_token";
    static constexpr const char* kRefreshTokenKey = "auth_refresh_token";
    static constexpr const char* kExpiresAtKey = "auth_access_expires_at";

    ApiService(QString baseUrl, PreferenceStore& preferences, SecretStore& secrets, Clock& clock,
               ApiTimings timings = {}, QObject* parent = nullptr);
    ~ApiService() override;

    const QString& baseUrl() const { return _baseUrl; }

    // Loads the stored tokens once; later calls return at once. Never fails.
    QCoro::Task<void> init();
    bool initialized() const { return _initialized; }

    bool isLoggedIn() const { return _accessToken && !_accessToken->isEmpty(); }
    std::optional<QString> accessToken() const { return _accessToken; }
    std::optional<QString> refreshToken() const { return _refreshToken; }
    std::optional<QDateTime> accessExpiresAt() const { return _accessExpiresAt; }
    bool protectedStorageUsable() const { return _protectedStorageUsable; }

    // Run when the server rejects the tokens of a signed-in user (after the tokens
    // were cleared).
    void setOnSessionExpired(std::function<void()> handler) { _onSessionExpired = std::move(handler); }

    QCoro::Task<void> login(QString username, QString password);
    QCoro::Task<void> logout();
    QCoro::Task<UserProfile> getProfile();
    QCoro::Task<QList<VpnServer>> vpnServers();
    QCoro::Task<GeoPosition> geoip();
    QCoro::Task<void> vpnDisconnect();
    QCoro::Task<WgTunnelConfig> wgConnect(QString client, QString deviceId, QString deviceName, QString publicKey,
                                          QString serverId);
    QCoro::Task<void> wgDisconnect(QString publicKey, QString serverId);

    // Refreshes the access token; concurrent callers share one refresh. True when a new
    // token was stored. Never throws.
    QCoro::Task<bool> refreshTokenCall();
    // The new access token after a refresh, or none when the refresh failed.
    QCoro::Task<std::optional<QString>> refreshedAccessToken();

    // Later requests use fresh connections; requests running on the old ones fail
    // with the "Network error" text.
    void resetConnections();

    // The provider's server list answer as servers. Throws FormatException when
    // "servers" is present but not a list.
    static QList<VpnServer> parseServers(const QJsonObject& answer);

    // The body of a tunnel request, as sent.
    static QJsonObject wgConnectBody(const QString& client, const QString& deviceId, const QString& deviceName,
                                     const QString& publicKey, const QString& serverId);
    // A digits-only server id as a JSON number, anything else as text.
    static QJsonValue serverIdValue(const QString& serverId);

signals:
    // The sign-in state changed (signed in, signed out, session expired).
    void sessionChanged();

private:
    struct Answer {
        int status = 0;
        QByteArray body;
    };
    class SharedRefresh;
    enum class Auth { none, bearer };
    // Whether a request that got no answer in time may be sent again. A request that
    // creates state at the provider may have arrived although its answer is late, so it
    // is sent once only.
    enum class Repeat { safe, never };

    QCoro::Task<void> loadStoredSignIn();
    QCoro::Task<void> storeTokens(QString accessToken, std::optional<QString> refreshToken,
                                  std::optional<qint64> expiresInSeconds);
    QCoro::Task<void> clearTokens();

    QCoro::Task<QJsonObject> getJson(QString path);
    QCoro::Task<QJsonObject> postJson(QString path, std::optional<QJsonObject> body, Repeat repeat);
    QCoro::Task<Answer> send(QByteArray method, QString path, std::optional<QJsonObject> body, Repeat repeat);
    QCoro::Task<Answer> rawSend(QByteArray method, QString path, QByteArray body, Auth auth, bool retryOnce,
                                QPointer<ApiService> self);
    QCoro::Task<Answer> guarded(QByteArray method, QString path, QByteArray body, Auth auth, bool retryOnce);
    QCoro::Task<bool> doRefresh();
    QJsonObject decodeResponse(const Answer& answer);

    QString _baseUrl;
    PreferenceStore& _preferences;
    SecretStore& _secrets;
    Clock& _clock;
    ApiTimings _timings;
    QNetworkAccessManager* _httpClient = nullptr;

    std::optional<QString> _accessToken;
    std::optional<QString> _refreshToken;
    std::optional<QDateTime> _accessExpiresAt;
    bool _protectedStorageUsable = true;
    bool _initialized = false;
    std::shared_ptr<detail::Gate> _initRunning;  // shared by concurrent `init` calls
    std::shared_ptr<SharedRefresh> _refreshInFlight;
    std::function<void()> _onSessionExpired;
};

}  // namespace halvex
