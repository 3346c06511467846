// The lifecycle manager inside the started app, bound to the real orchestrator: the API
// client against a scripted provider on loopback, the VPN connection over a
// scripted WireGuard engine, notifications on a recording plug-in, a 40-ms refresh.
// What the tray shows and does, a suspended account caught by the periodic refresh,
// and a notification tap bringing the window back.

#include <QJsonArray>
#include <QJsonObject>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QTest>

#include "orchestrator_rig.h"
#include "providers/api_providers.h"
#include "providers/connection_orchestrator_providers.h"
#include "providers/vpn_providers.h"
#include "started_app.h"

using namespace halvex;
using namespace halvex::test;
using namespace std::chrono_literals;

namespace {

// The started app, signed in, with one server and a tunnel the test can watch.
struct LiveApp {
    LiveApp() {
        provider.servers = QJsonArray{QJsonObject{
            {"id", "7"}, {"name", "Berlin"}, {"country_code", "DE"}, {"ip", "127.0.0.1"}, {"wg", true}}};
        runTask(app.scope->read(apiServiceProvider).login(QStringLiteral("ana"), QStringLiteral("pw")));
    }

    QString tooltip() const { return app.tray->toolTip; }
    QStringList alerts() const { return app.notifier->shows().filter(QStringLiteral("show 2005")); }

    ScriptedProvider provider;
    HttpTestServer http{[this](const HttpRequest& r) { return provider.answer(r); }};
    std::shared_ptr<testing::FakePreferenceStore> preferences = std::make_shared<testing::FakePreferenceStore>();
    std::shared_ptr<testing::FakeClock> clock = std::make_shared<testing::FakeClock>();
    ScriptedVpnService vpn{*preferences, *clock, http.baseUrl() + QStringLiteral("/ip")};
    StartedApp app{
        [this](AppPlugins& plugins) {
            plugins.preferences = preferences;
            plugins.clock = clock;
            plugins.config.apiBaseUrl = http.baseUrl();
            plugins.timings.api = OrchestratorRig::apiTimings();
            plugins.timings.vpn = shortVpnTimings();
            plugins.timings.shell.lifecycleRefresh = 40ms;
        },
        [this](AppScope& scope) {
            runTask(vpn.service->initialize());
            scope.put(vpnConnectionProvider, vpn.service);
        }};
};

}  // namespace

class AppLifecycleTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QQuickWindow::setGraphicsApi(QSGRendererInterface::Software); }

    void trayConnectsAndDisconnectsThroughTheOrchestrator() {
        LiveApp live;
        QCOMPARE(live.tooltip(), QStringLiteral("Halvex - Disconnected"));
        live.app.tray->choose(QStringLiteral("toggle"));
        QTRY_COMPARE(live.tooltip(), QStringLiteral("Halvex - Connected"));
        QCOMPARE(live.http.count(QStringLiteral("/vpn/wg/connect")), 1);
        QCOMPARE(live.app.scope->read(vpnStatusProvider).serverName(), QStringLiteral("Berlin"));

        live.app.tray->choose(QStringLiteral("toggle"));
        QTRY_COMPARE(live.tooltip(), QStringLiteral("Halvex - Disconnected"));
        QVERIFY(!live.vpn.wg->up);
        // The orchestrator's disconnect, not the quit's: the provider is told.
        QTRY_COMPARE(live.http.count(QStringLiteral("/vpn/wg/disconnect")), 1);
    }

    void suspendedAccountIsAlertedOnceAndDisconnected() {
        LiveApp live;
        runTask(live.app.scope->read(connectionOrchestratorProvider).quickConnect());
        QTRY_COMPARE(live.tooltip(), QStringLiteral("Halvex - Connected"));

        live.provider.accountStatus = QStringLiteral("suspended");
        QTRY_COMPARE(live.tooltip(), QStringLiteral("Halvex - Disconnected"));
        QVERIFY(!live.vpn.wg->up);
        // Several more refreshes find the same account: still one alert.
        const int profiles = live.http.count(QStringLiteral("/user/profile"));
        QTRY_VERIFY(live.http.count(QStringLiteral("/user/profile")) >= profiles + 3);
        QCOMPARE(live.alerts().size(), 1);
        QVERIFY2(live.alerts().first().contains(QStringLiteral("Account suspended")), qPrintable(live.alerts().first()));
    }

    void notificationTapBringsTheWindowBack() {
        LiveApp live;
        QTRY_VERIFY(live.app.window->isVisible());
        live.app.window->close();  // hidden: the app lives in the tray
        QVERIFY(!live.app.window->isVisible());
        live.app.delegate->handleTap(MobileNotificationDelegate::kConnectedId);
        QVERIFY(live.app.window->isVisible());
        QCOMPARE(live.app.window->calls.mid(live.app.window->calls.size() - 2), (QStringList{"show", "focus"}));
    }
};

QTEST_MAIN(AppLifecycleTest)
#include "app_lifecycle_test.moc"
