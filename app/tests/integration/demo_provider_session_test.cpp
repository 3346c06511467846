// A session against the real demo provider on loopback: sign in, the profile, the
// server list with its pings, the nearest server, and sign-out.

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

#include "providers/branding_providers.h"
#include "core/geo/nearest_server.h"
#include "core/platform/testing/test_scope.h"
#include "demo_provider_process.h"
#include "providers/account_providers.h"
#include "providers/api_providers.h"
#include "providers/server_list_providers.h"
#include "task_runner.h"

using namespace halvex;
using namespace std::chrono_literals;
using halvex::test::DemoProvider;
using halvex::test::runTask;

namespace {

// Servers on loopback: two where the ping listener answers, one address that refuses,
// one offline, one without an address.
QByteArray loopbackServers() {
    auto server = [](int id, const char* name, const char* code, const char* ip, double lat, double lon,
                     bool online = true) {
        return QJsonObject{{"id", id},       {"name", name}, {"city", name},     {"country_code", code},
                           {"ip", ip},       {"lat", lat},   {"lon", lon},       {"online", online},
                           {"wg", true}};
    };
    const QJsonArray servers{server(1, "New York", "US", "127.0.0.1", 40.71, -74.01),
                             server(2, "Frankfurt", "DE", "127.0.0.1", 50.11, 8.68),
                             server(3, "Refusing", "FR", "127.0.0.2", 48.85, 2.35),
                             server(4, "Stockholm", "SE", "127.0.0.1", 59.33, 18.07, false),
                             server(5, "Nowhere", "JP", "", 35.68, 139.69)};
    return QJsonDocument(QJsonObject{{"servers", servers}}).toJson();
}

}  // namespace

class DemoProviderSessionTest : public QObject {
    Q_OBJECT
private slots:
    void cleanup() {
        BrandingService::instance().setPreferences(nullptr);
        BrandingService::instance().reset();
    }

    void signInLoadPingAndSignOut() {
        DemoProvider provider(loopbackServers());
        QTcpServer pingTarget;  // stands for the servers' port 443
        QVERIFY(pingTarget.listen(QHostAddress::LocalHost, 0));

        AppConfig config;
        config.apiBaseUrl = provider.baseUrl();
        config.publicIpUrl = provider.baseUrl().chopped(4) + QStringLiteral("/ip");  // the provider's echo
        testing::TestScope t(config);
        initBranding(*t.scope);
        t.scope->put(serverPingerProvider, std::shared_ptr<ServerPinger>(
                                                std::make_shared<TcpServerPinger>(2000ms, pingTarget.serverPort())));
        auto& auth = t.scope->read(authNotifierProvider);
        auto& profile = t.scope->read(userProfileProvider);
        auto& servers = t.scope->read(filteredServersProvider);
        QTRY_VERIFY(!servers.loading());
        QVERIFY(servers.value().isEmpty());  // signed out: nothing to show
        QVERIFY(!profile.hasProfile());

        // A wrong password: the provider's own text.
        QVERIFY(!runTask(auth.signIn("demo", "wrong")));
        QCOMPARE(auth.errorMessage(), QStringLiteral("Invalid username or password."));

        QSignalSpy published(&t.scope->read(vpnServersProvider), &VpnServerList::pingsChanged);
        QVERIFY(runTask(auth.signIn("demo", "demo")));
        QVERIFY(auth.signedIn());
        QCOMPARE(t.scope->read(brandingProvider).brandName(), QStringLiteral("Example VPN"));

        const std::optional<UserProfile> me = runTask(profile.profile());
        QVERIFY(me);
        QCOMPARE(me->username, QStringLiteral("demo"));
        QCOMPARE(me->status, AccountStatus::active);
        QVERIFY(me->expiresAt);

        // The list loads by itself on sign-in while shown; pings arrive in one publication.
        QTRY_COMPARE(servers.value().size(), 5);
        const VpnServerList& list = t.scope->read(vpnServersProvider);
        QTRY_VERIFY(!list.pings().isEmpty());
        // One publication of the measured map, after the discarded one at sign-in.
        QCOMPARE(published.size(), 2);
        const PingMap& pings = list.pings();
        QCOMPARE(pings.size(), 4);  // no entry for the server without an address
        QVERIFY(pings.value("1") >= 0);
        QCOMPARE(pings.value("3"), -1);
        QCOMPARE(servers.value().last().name, QStringLiteral("Stockholm"));  // offline last

        // The provider places the device in Berlin: Frankfurt is the nearest online server.
        const std::optional<GeoPosition> here = runTask(t.scope->read(userPositionProvider).resolve());
        QVERIFY(here);
        QCOMPARE(here->countryCode, std::optional<QString>("DE"));
        QCOMPARE(pickNearestServer(servers.value(), here)->name, QStringLiteral("Frankfurt"));

        runTask(auth.signOut());
        QVERIFY(!auth.signedIn());
        QTRY_VERIFY(!profile.hasProfile());
        QCOMPARE(t.scope->read(brandingProvider).brandName(), Branding::defaultName());
        QTRY_VERIFY(servers.value().isEmpty());
        QVERIFY(t.scope->read(vpnServersProvider).pings().isEmpty());
    }
};

QTEST_GUILESS_MAIN(DemoProviderSessionTest)
#include "demo_provider_session_test.moc"
