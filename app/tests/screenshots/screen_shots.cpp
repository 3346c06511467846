// Writes the screenshots of the sign-in and VPN screens against the demo provider, in
// English and Arabic, light and dark, with the provider's brand and with a hard yellow
// brand (#FFFFEB3B):
//
//   cmake --build build/linux --target screen-screenshots     (writes docs/screenshots)
//   build/linux/bin/halvex-screen-shots DIR
//
// Each brand gets its own demo provider; the app signs in as demo/demo through its real
// holders, so the brand, the server list and the account come from the provider. The
// tunnel is a scripted WireGuard engine under the real VPN service and orchestrator: the
// connect asks the provider for its configuration as the app does, and the tunnel "comes
// up" with a handshake, twelve minutes of connection and some traffic.

#include <QDir>
#include <QGuiApplication>
#include <QTest>
#include <cstdio>

#include "providers/branding_providers.h"
#include "core/l10n/app_localizations.h"
#include "core/theme/app_theme.h"
#include "demo_provider_process.h"
#include "providers/account_providers.h"
#include "providers/server_list_providers.h"
#include "providers/connection_orchestrator_providers.h"
#include "providers/vpn_providers.h"
#include "qml_harness.h"
#include "screenshot_support.h"
#include "scripted_vpn_service.h"
#include "task_runner.h"
#include "widgets/motion.h"

using namespace halvex;

namespace {

const QSize kWindow(1100, 760);

struct Language {
    const char* suffix;
    QLocale locale;
};

// Connects to the first server through the orchestrator, then lets the tunnel look as if
// it had been up for a while.
bool connectTunnel(testing::TestScope& scope, test::ScriptedVpnService& vpn) {
    const QList<VpnServer> servers = test::runTask(scope.scope->read(vpnServersProvider).servers(), 20000);
    if (servers.isEmpty()) return false;
    try {
        test::runTask(scope.scope->read(connectionOrchestratorProvider).connect(servers.first()), 20000);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "connect failed: %s\n", e.what());
        return false;
    }
    scope.clock->advance(std::chrono::seconds(12 * 60 + 34));
    vpn.wg->handshake = scope.clock->now();
    vpn.wg->rx = 48'300'000;
    vpn.wg->tx = 6'200'000;
    QTest::qWait(300);  // a statistics reading
    return scope.scope->read(vpnConnectionProvider).status() == VpnConnectionStatus::connected;
}

// The VPN screen in the navigation shell, light and dark, in both languages.
bool shootVpnScreen(test::QmlHarness& qml, const QString& dir, const QString& state, const char* brandName,
                    const Language (&languages)[2]) {
    bool ok = true;
    for (bool dark : {false, true}) {
        AppTheme::instance().setDark(dark);
        for (const Language& language : languages) {
            AppLocalizations::setLocale(language.locale);
            if (!qml.load("BottomNavShell { VpnScreen { anchors.fill: parent } }", kWindow)) return false;
            QTest::qWait(600);
            ok &= test::saveScreenshot(qml, QStringLiteral("%1/vpn-%2-%3-%4%5.png")
                                .arg(dir, state, dark ? "dark" : "light", brandName, language.suffix));
            delete qml.root;
            qml.root = nullptr;
        }
    }
    AppTheme::instance().setDark(false);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QString dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("screenshots");
    QDir().mkpath(dir);
    Motion::instance().setReduced(true);  // the still frame of the map: the same picture every run

    const Language languages[] = {{"", QLocale(QLocale::English)}, {"-ar", QLocale(QLocale::Arabic)}};
    const std::pair<const char*, QString> brands[] = {{"default", QString()}, {"yellow", QStringLiteral("#FFFFEB3B")}};
    bool ok = true;
    for (const auto& [brandName, primary] : brands) {
        test::DemoProvider provider(test::demoProviderData(primary));
        AppConfig config;
        config.apiBaseUrl = provider.baseUrl();
        test::QmlHarness qml(config);
        testing::TestScope& scope = qml.scope;
        test::ScriptedVpnService vpn(*scope.preferences, *scope.clock,
                                     QUrl(provider.baseUrl()).resolved(QUrl(QStringLiteral("/ip"))).toString());
        vpn.wg->key = QStringLiteral("V8mZjIggOKXMQE+eWVUIiOQSQtfnzps/KIUxvuwoQO0=");  // the provider checks its form
        test::runTask(vpn.service->initialize());
        scope.scope->put(vpnConnectionProvider, vpn.service);
        initBranding(*scope.scope);
        auto& auth = scope.scope->read(authNotifierProvider);

        // Sign-in: as the provider's user sees it after signing out of this brand.
        if (!test::runTask(auth.signIn(QStringLiteral("demo"), QStringLiteral("demo")), 20000)) {
            std::fprintf(stderr, "sign-in failed: %s\n", qPrintable(auth.errorMessage()));
            return 1;
        }
        for (const Language& language : languages) {
            AppLocalizations::setLocale(language.locale);
            if (!qml.load("LoginScreen {}", kWindow)) return 1;
            QTest::qWait(1200);  // entrance animations
            ok &= test::saveScreenshot(qml, QStringLiteral("%1/login-%2%3.png").arg(dir, brandName, language.suffix));
            delete qml.root;
            qml.root = nullptr;
        }

        // The VPN screen in the navigation shell, disconnected, then connected.
        auto& servers = scope.scope->read(filteredServersProvider);
        QElapsedTimer wait;
        wait.start();
        while (servers.loading() && wait.elapsed() < 20000) QTest::qWait(50);
        ok &= shootVpnScreen(qml, dir, QStringLiteral("disconnected"), brandName, languages);
        if (!connectTunnel(scope, vpn)) {
            std::fprintf(stderr, "the tunnel did not come up\n");
            return 1;
        }
        ok &= shootVpnScreen(qml, dir, QStringLiteral("connected"), brandName, languages);
        AppLocalizations::setLocale(QLocale(QLocale::English));
        test::runTask(auth.signOut(), 20000);
    }
    return ok ? 0 : 1;
}
