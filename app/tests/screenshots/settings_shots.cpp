// Writes the screenshots of the settings, account and help screens against the demo
// provider, signed in as demo/demo, in English and Arabic, light and dark:
//
//   cmake --build build/linux --target settings-screenshots     (writes docs/screenshots)
//   build/linux/bin/halvex-settings-shots DIR

#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QTest>
#include <cstdio>

#include "providers/branding_providers.h"
#include "core/l10n/app_localizations.h"
#include "core/theme/app_theme.h"
#include "demo_provider_process.h"
#include "providers/account_providers.h"
#include "qml_harness.h"
#include "screenshot_support.h"
#include "task_runner.h"
#include "widgets/motion.h"

using namespace halvex;

namespace {

// Used for the account picture alone; the other shots give their own sizes.
const QSize kWindow(1100, 760);

// Each shot is taken once per look. The qml text is only the inner part of the scene: main wraps
// it in an Item that handles mirroring.
struct Shot {
    const char* name;
    QByteArray qml;
    QSize size;
    const char* press = nullptr;  // an element to activate before the picture (opens a dialog)
};

// The suffix ends the file name, so it must differ between looks or a later picture overwrites an
// earlier one.
struct Look {
    bool dark;
    QLocale locale;
    const char* suffix;
};

}  // namespace

int main(int argc, char** argv) {
    // Qt picks its platform plugin while the application object is built, so this has to come
    // first. A value already set is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QString dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("screenshots");
    QDir().mkpath(dir);
    Motion::instance().setReduced(true);

    // Declared before the harness and so destroyed after it: the provider outlives the code that
    // uses its address.
    test::DemoProvider provider(test::demoProviderData());
    AppConfig config;
    config.apiBaseUrl = provider.baseUrl();
    test::QmlHarness qml(config);
    initBranding(*qml.scope.scope);
    auto& auth = qml.scope.scope->read(authNotifierProvider);
    if (!test::runTask(auth.signIn(QStringLiteral("demo"), QStringLiteral("demo")), 20000)) {
        std::fprintf(stderr, "sign-in failed: %s\n", qPrintable(auth.errorMessage()));
        return 1;
    }
    auto& profile = qml.scope.scope->read(userProfileProvider);
    // qWait keeps the event loop running so the profile can load. After 20 seconds the pictures
    // are taken even without it.
    QElapsedTimer wait;
    wait.start();
    while (!profile.hasProfile() && wait.elapsed() < 20000) QTest::qWait(50);

    const Shot shots[] = {
        {"settings", "SettingsScreen { anchors.fill: parent }", QSize(900, 1080)},
        {"account", "BottomNavShell { anchors.fill: parent; currentIndex: 1; AccountScreen { anchors.fill: parent } }",
         kWindow},
        {"help", "HelpScreen { anchors.fill: parent }", QSize(900, 560)},
        {"settings-theme-dialog", "SettingsScreen { anchors.fill: parent }", QSize(900, 640), "settings_theme"},
        {"settings-logout-dialog", "SettingsScreen { anchors.fill: parent }", QSize(900, 640), "settings_logout"},
    };
    const Look looks[] = {{false, QLocale(QLocale::English), "light"},
                          {true, QLocale(QLocale::English), "dark"},
                          {false, QLocale(QLocale::Arabic), "light-ar"},
                          {true, QLocale(QLocale::Arabic), "dark-ar"}};
    bool ok = true;
    for (const Look& look : looks) {
        AppTheme::instance().setDark(look.dark);
        AppLocalizations::setLocale(look.locale);
        for (const Shot& shot : shots) {
            // The first property mirrors only this Item; childrenInherit passes the mirroring on
            // to the screen inside.
            const QByteArray frame = "Item { LayoutMirroring.enabled: L10n.isRightToLeft\n"
                                     "LayoutMirroring.childrenInherit: true\n" + shot.qml + " }";
            if (!qml.load(frame, shot.size)) return 1;
            // Parks the pointer on the last pixel inside the window, (899, 639) for a 900 × 640
            // shot.
            QTest::mouseMove(qml.window.get(), QPoint(shot.size.width() - 1, shot.size.height() - 1));
            // Emits the signal by name, so the QML handler runs without a simulated click. It
            // comes before the wait, which gives the dialog time to open.
            if (shot.press) QMetaObject::invokeMethod(qml.find(QString::fromLatin1(shot.press)), "activated");
            QTest::qWait(700);
            // The dark Arabic theme dialog becomes settings-theme-dialog-dark-ar.png. A failed
            // save only clears ok: the remaining pictures are still written and the exit code is
            // 1.
            ok &= test::saveScreenshot(qml, QStringLiteral("%1/%2-%3.png").arg(dir, shot.name, look.suffix));
            delete qml.root;
            qml.root = nullptr;
        }
    }
    AppTheme::instance().setDark(false);
    AppLocalizations::setLocale(QLocale(QLocale::English));
    test::runTask(auth.signOut(), 20000);
    return ok ? 0 : 1;
}
