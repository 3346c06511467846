// A VPN session against the real demo provider on loopback, through the app's own
// slots: sign in as demo/demo, load and ping the servers, a one-tap connect to the
// nearest server through the scripted WireGuard engine with the configuration the
// provider hands out, disconnect, sign out. The provider admits and removes the device's
// key through its `wg` hook, which a small script records here.

#include "providers/branding_providers.h"
#include "core/platform/testing/test_scope.h"
#include "demo_provider_process.h"
#include "providers/account_providers.h"
#include "providers/server_list_providers.h"
#include "providers/connection_orchestrator_providers.h"
#include "providers/vpn_providers.h"
#include "services/notifications/testing/fake_desktop_notifier.h"
#include "services/notifications/vpn_notification_service.h"
#include "services/testing/fake_wireguard_engine.h"
#include "task_runner.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

using namespace halvex;
using namespace std::chrono_literals;
using halvex::test::DemoProvider;
using halvex::test::runTask;

namespace {

// A valid WireGuard public key (32 bytes, base64), as the host would hand it over.
const QString kDeviceKey = QStringLiteral("q2JhbmFuYWJhbmFuYWJhbmFuYWJhbmFuYWJhbmFuYWI=");
const QString kProviderKey = QStringLiteral("cHJvdmlkZXJwcm92aWRlcnByb3ZpZGVycHJvdmlkZXI=");

QByteArray loopbackServers() {
    auto server = [](int id, const char* name, const char* code, double lat, double lon) {
        return QJsonObject{{"id", id},   {"name", name}, {"city", name},  {"country_code", code},
                           {"ip", "127.0.0.1"}, {"lat", lat}, {"lon", lon}, {"wg", true}};
    };
    const QJsonArray servers{server(1, "New York", "US", 40.71, -74.01), server(2, "Frankfurt", "DE", 50.11, 8.68)};
    return QJsonDocument(QJsonObject{{"servers", servers}}).toJson();
}

// A stand-in for the `wg` tool that appends its arguments to a log.
QString writeRecordingWgTool(const QTemporaryDir& dir) {
    const QString path = dir.filePath(QStringLiteral("wg"));
    QFile tool(path);
    tool.open(QIODevice::WriteOnly);
    tool.write(QStringLiteral("#!/bin/sh\necho \"$*\" >> '%1'\n").arg(dir.filePath("wg.log")).toUtf8());
    tool.close();
    tool.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

QStringList recorded(const QTemporaryDir& dir) {
    QFile log(dir.filePath(QStringLiteral("wg.log")));
    if (!log.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(log.readAll()).split('\n', Qt::SkipEmptyParts);
}

}  // namespace

class VpnSessionTest : public QObject {
    Q_OBJECT
private slots:
    void cleanup() {
        BrandingService::instance().setPreferences(nullptr);
        BrandingService::instance().reset();
        VpnNotificationService::instance().setDelegate(nullptr);
    }

    void signInConnectDisconnectSignOut() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        DemoProvider provider(loopbackServers(),
                              {"--wg-interface", "wg-demo", "--wg-endpoint", "127.0.0.1:51820", "--wg-public-key",
                               kProviderKey, "--wg-command", writeRecordingWgTool(dir)});
        QTcpServer pingTarget;  // stands for the servers' port 443
        QVERIFY(pingTarget.listen(QHostAddress::LocalHost, 0));

        AppConfig config;
        config.apiBaseUrl = provider.baseUrl();
        testing::TestScope t(config);
        initBranding(*t.scope);
        t.scope->put(serverPingerProvider, std::shared_ptr<ServerPinger>(
                                                std::make_shared<TcpServerPinger>(2000ms, pingTarget.serverPort())));

        // The VPN connection over the scripted engine instead of the host.
        auto engine = std::make_unique<testing::FakeWireGuardEngine>(*t.clock);
        testing::FakeWireGuardEngine* wg = engine.get();
        wg->key = kDeviceKey;
        VpnConnection::Dependencies vpnDeps;
        vpnDeps.wireGuard = std::move(engine);
        vpnDeps.preferences = t.preferences.get();
        vpnDeps.clock = t.clock.get();
        vpnDeps.publicIpUrl = provider.baseUrl().chopped(4) + QStringLiteral("/ip");
        vpnDeps.vpnLabel = [] { return QStringLiteral("Example VPN"); };
        vpnDeps.timings.disconnectSettle = 10ms;
        auto service = makeHolder<VpnConnection>(std::move(vpnDeps));
        runTask(service->initialize());
        t.scope->put(vpnConnectionProvider, service);

        auto notifier = std::make_shared<testing::FakeDesktopNotifier>();
        MobileNotificationDelegate::Dependencies delegateDeps;
        delegateDeps.plugin = notifier;
        delegateDeps.tapActions = &VpnNotificationService::instance().tapActions();
        delegateDeps.brandName = [] { return BrandingService::instance().current().brandName(); };
        VpnNotificationService::instance().setDelegate(
            std::make_shared<MobileNotificationDelegate>(std::move(delegateDeps)));
        runTask(VpnNotificationService::instance().setEnabled(true));

        auto& auth = t.scope->read(authNotifierProvider);
        QVERIFY(runTask(auth.signIn("demo", "demo")));
        auto& servers = t.scope->read(vpnServersProvider);
        QCOMPARE(runTask(servers.servers()).size(), 2);
        QTRY_COMPARE(servers.pings().size(), 2);

        // One tap: the provider places the device in Berlin, so Frankfurt it is.
        auto& vpn = t.scope->read(connectionOrchestratorProvider);
        runTask(vpn.quickConnect(), 10000);
        QTRY_COMPARE(service->status(), VpnConnectionStatus::connected);
        QCOMPARE(service->server()->name, QString("Frankfurt"));
        QCOMPARE(wg->lastConfig->endpoint, QString("127.0.0.1:51820"));
        QCOMPARE(wg->lastConfig->peerPublicKey, kProviderKey);
        QCOMPARE(vpn.phase(), ConnectionOrchestrator::Phase::idle);
        const QString address = wg->lastConfig->interfaceIp();
        QCOMPARE(recorded(dir), QStringList{"set wg-demo peer " + kDeviceKey + " allowed-ips " + address + "/32"});
        QTRY_VERIFY(notifier->showing.value(1001) == "Connected to Frankfurt");
        QCOMPARE(t.scope->read(vpnStatusProvider).serverName(), QString("Frankfurt"));

        runTask(vpn.disconnect());
        QCOMPARE(service->status(), VpnConnectionStatus::disconnected);
        QCOMPARE(recorded(dir).size(), 2);
        QCOMPARE(recorded(dir).last(), "set wg-demo peer " + kDeviceKey + " remove");

        runTask(auth.signOut());
        QVERIFY(!auth.signedIn());
        QCOMPARE(wg->count("forget"), 1);
        QVERIFY(!t.preferences->contains("vpn_last_server"));
        QVERIFY(t.preferences->contains("vpn_device_id"));
    }
};

QTEST_GUILESS_MAIN(VpnSessionTest)
#include "vpn_session_test.moc"
