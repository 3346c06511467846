// Writes the screenshots of the sign-in and VPN screens against the demo provider, in
// English and Arabic, light and dark, with the provider's brand and with a hard yellow
// brand (#FFFFEB3B):
//
//   cmake --build build/linux --target screen-screenshots     (writes docs/screenshots)
//   build/linux/bin/halvex-screen-shots DIR
//
// Each brand gets its own demo provider; the app signs in as demo/demo through its real
// holders, so the brand, the server list and the account come from the provider.

#include <QDir>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>
#include <cstdio>

#include "core/branding/branding_providers.h"
#include "core/l10n/app_localizations.h"
#include "core/theme/app_theme.h"
#include "demo_provider_process.h"
#include "providers/account_providers.h"
#include "providers/server_list_providers.h"
#include "qml_harness.h"
#include "task_runner.h"
#include "widgets/motion.h"

using namespace halvex;

namespace {

const QSize kWindow(1100, 760);

// The provider's built-in data with the brand's primary colour replaced.
QByteArray providerData(const QString& primary) {
    QProcess print;
    print.start(qEnvironmentVariable("HALVEX_BIN_DIR") + QStringLiteral("/demo-provider"),
                {QStringLiteral("--print-default-data")});
    print.waitForFinished(10000);
    QJsonObject data = QJsonDocument::fromJson(print.readAllStandardOutput()).object();
    if (!primary.isEmpty()) {
        QJsonObject brand = data.value(QStringLiteral("branding")).toObject();
        brand.insert(QStringLiteral("primary_color"), primary);
        data.insert(QStringLiteral("branding"), brand);
    }
    return QJsonDocument(data).toJson();
}

bool save(test::QmlHarness& qml, const QString& path) {
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
    const QImage shot = qml.window->grabWindow();
    if (shot.isNull() || !shot.save(path)) {
        std::fprintf(stderr, "could not write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    return true;
}

struct Language {
    const char* suffix;
    QLocale locale;
};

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
        test::DemoProvider provider(providerData(primary));
        AppConfig config;
        config.apiBaseUrl = provider.baseUrl();
        test::QmlHarness qml(config);
        testing::TestScope& scope = qml.scope;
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
            ok &= save(qml, QStringLiteral("%1/login-%2%3.png").arg(dir, brandName, language.suffix));
            delete qml.root;
            qml.root = nullptr;
        }

        // The VPN screen in the navigation shell, disconnected.
        auto& servers = scope.scope->read(filteredServersProvider);
        QElapsedTimer wait;
        wait.start();
        while (servers.loading() && wait.elapsed() < 20000) QTest::qWait(50);
        for (bool dark : {false, true}) {
            AppTheme::instance().setDark(dark);
            for (const Language& language : languages) {
                AppLocalizations::setLocale(language.locale);
                if (!qml.load("BottomNavShell { VpnScreen { anchors.fill: parent } }", kWindow)) return 1;
                QTest::qWait(600);
                ok &= save(qml, QStringLiteral("%1/vpn-disconnected-%2-%3%4.png")
                                    .arg(dir, dark ? "dark" : "light", brandName, language.suffix));
                delete qml.root;
                qml.root = nullptr;
            }
        }
        AppTheme::instance().setDark(false);
        AppLocalizations::setLocale(QLocale(QLocale::English));
        test::runTask(auth.signOut(), 20000);
    }
    return ok ? 0 : 1;
}
