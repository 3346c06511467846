// The settings screen on screen, found by object name: its switches reach the settings
// holders, the theme and language change at once everywhere (by keyboard alone, in the
// order the notes promise), the biometric lock refuses a cancelled check and shows when
// the platform has none, the manual update check reports its failure, and sign-out asks
// first.

#include <QGuiApplication>
#include <QPalette>
#include <QSignalSpy>
#include <QTest>

#include "core/l10n/app_localizations.h"
#include "core/router/router.h"
#include "core/theme/app_theme.h"
#include "providers/account_providers.h"
#include "providers/router_providers.h"
#include "providers/settings_providers.h"
#include "providers/connection_orchestrator_providers.h"
#include "qml_harness.h"
#include "screens/update/update_prompt.h"
#include "http_test_server.h"
#include "services/api_service.h"
#include "providers/api_providers.h"
#include "services/biometric_service.h"
#include "services/local_authenticator.h"
#include "task_runner.h"
#include "widgets/keyboard_navigation.h"
#include "widgets/motion.h"

using namespace halvex;

namespace {

// Nothing listens on the discard port: every request to the provider fails at once.
AppConfig unreachableProvider() {
    AppConfig config;
    config.apiBaseUrl = QStringLiteral("http://127.0.0.1:9");
    return config;
}

// A platform with biometrics whose check the user cancels.
class CancelledAuthenticator final : public LocalAuthenticator {
public:
    // Both capability answers are true so that the switch is enabled and a click gets as far as
    // authenticate().
    QCoro::Task<bool> canCheckBiometrics() override { co_return true; }
    QCoro::Task<bool> isDeviceSupported() override { co_return true; }
    QCoro::Task<bool> authenticate(QString) override {
        // Counted before the refusal, so a test can tell a check that was asked and cancelled from
        // one that never ran.
        ++checks;
        co_return false;
    }
    // Static because the service makes its authenticator through a factory and the test never
    // holds the instance. The count is not reset, so a test compares it with the value read before
    // its click.
    static inline int checks = 0;
};

// The handler on AppFrame carries a change of theme into AppTheme, which the tests read through
// AppTheme::instance(). The focus on the screen is where the Tab counts of the keyboard test start
// from.
const QByteArray kScreen = R"(
Item {
    AppFrame { onDarkChanged: AppTheme.dark = dark }
    SettingsScreen { objectName: "screen"; anchors.fill: parent; focus: true }
}
)";

}  // namespace

// A new harness is made for each test, but the screen is loaded by the test itself. That leaves
// room to sign in, store a setting or replace a provider first, so the screen already finds it
// when it is created.
class SettingsScreenTest : public QObject {
    Q_OBJECT

    std::unique_ptr<test::QmlHarness> _qml;

    // A missing item gives a text such as "<no snack_bar_text>", so a failed comparison names what
    // was not found. It also means that comparing with an empty string proves the item exists.
    QString text(const QString& name) const {
        QQuickItem* item = _qml->find(name);
        return item ? item->property("text").toString() : QStringLiteral("<no %1>").arg(name);
    }
    // Looked up through the current harness on each call, because updateCheckAnswers() replaces
    // the harness in the middle of a test and a kept reference would then dangle.
    SettingsNotifier& settings() { return _qml->scope.scope->read(settingsProvider); }
    // Runs the event loop for a fixed time. It serves where there is no condition to poll for,
    // such as showing that a switch did not move.
    void settle(int ms = 50) { QTest::qWait(ms); }
    void tab(int times) {
        for (int i = 0; i < times; ++i) _qml->press(Qt::Key_Tab);
    }
    // A dialog item that is gone and one that is merely hidden both count as not shown, so waiting
    // for a dialog to close works either way.
    bool shown(const char* name) const {
        QQuickItem* item = _qml->find(QString::fromLatin1(name));
        return item && item->isVisible();
    }
    // A stored session, as after an earlier sign-in.
    void signIn() {
        // The token has to be in the secret store before init() runs, since that call is what
        // turns the stored token into a signed-in state.
        _qml->scope.secrets->values.insert(QString::fromLatin1(ApiService::kAccessTokenKey), QStringLiteral("T1"));
        test::runTask(_qml->scope.scope->read(apiServiceProvider).init());
        QVERIFY(_qml->scope.scope->read(authNotifierProvider).signedIn());
    }
    // Empty both when nothing has the focus and when the focused item has no object name.
    QString focusedName() const { return _qml->focused() ? _qml->focused()->objectName() : QString(); }

private slots:
    // Holds for the whole run: neither init() nor cleanup() touches it.
    void initTestCase() { Motion::instance().setReduced(true); }

    void init() {
        // Language and theme live in process-wide objects, outside the harness. Without this
        // reset, Arabic or dark left by one test would break the English texts and the light start
        // that others compare with.
        AppLocalizations::setLocale(QLocale(QLocale::English));
        AppTheme::instance().setDark(false);
        _qml = std::make_unique<test::QmlHarness>(unreachableProvider());
        // Waits until the settings are loaded, so that a test neither reads them too early nor has
        // its own change overtaken by the load.
        test::runTask(settings().ready());
    }
    void cleanup() {
        // The screen goes first, so resetting the language and theme below has no live bindings
        // left to update.
        _qml.reset();
        AppLocalizations::setLocale(QLocale(QLocale::English));
        AppTheme::instance().setDark(false);
    }

    // The sequence the notes give for a keyboard-only tour: Tab twice to Theme, Enter,
    // Home Down Enter picks Dark; Tab to Language, Enter, End Enter picks Arabic.
    void keyboardAloneSwitchesToDarkAndArabic() {
        QVERIFY(_qml->load(kScreen, QSize(900, 900)));
        settle();
        tab(2);
        QCOMPARE(focusedName(), QStringLiteral("settings_theme"));
        // The Tab presses themselves must have switched keyboard navigation on; nothing else in
        // the test does.
        QVERIFY(KeyboardNavigation::instance().active());
        _qml->press(Qt::Key_Return);
        // The dialog opens with the focus on the current choice, here the system theme. Existence
        // is tested first because the line may not be there until the dialog is open.
        QTRY_VERIFY(_qml->find("theme_dialog_system") && _qml->find("theme_dialog_system")->hasActiveFocus());
        // Home makes the path independent of the line that had the focus: from the first line, one
        // Down is Dark.
        _qml->press(Qt::Key_Home);
        _qml->press(Qt::Key_Down);
        QCOMPARE(focusedName(), QStringLiteral("theme_dialog_dark"));
        _qml->press(Qt::Key_Return);

        // Compared without waiting: the choice and its stored copy must both be in place when the
        // key press returns. The theme further down is polled, as it follows by way of the frame.
        QCOMPARE(settings().state().themeMode, AppThemeMode::dark);
        QCOMPARE(_qml->scope.preferences->values.value(QStringLiteral("settings_theme_mode")).toString(),
                 QStringLiteral("dark"));
        QTRY_VERIFY(AppTheme::instance().dark());
        QCOMPARE(text("settings_theme_value"), QStringLiteral("Dark"));

        // Closing the dialog must give the focus back to the tile that opened it. The single Tab
        // that follows reaches Language only from there.
        QTRY_COMPARE(focusedName(), QStringLiteral("settings_theme"));
        tab(1);
        QCOMPARE(focusedName(), QStringLiteral("settings_language"));
        _qml->press(Qt::Key_Return);
        QTRY_VERIFY(_qml->find("language_dialog_en") && _qml->find("language_dialog_en")->hasActiveFocus());
        // Arabic is the last line of the dialog, so End reaches it whatever had the focus.
        _qml->press(Qt::Key_End);
        _qml->press(Qt::Key_Return);

        QCOMPARE(settings().state().locale, QStringLiteral("ar"));
        QVERIFY(AppLocalizations::instance().isRightToLeft());
        // Every text of the screen is in Arabic at once, the tile included.
        QCOMPARE(text("settings_language_value"), AppLocalizations::translate(QStringLiteral("arabic")));
        // The expected text is translated after the switch, so both sides would also match if the
        // language had stayed English. The next check rules that out.
        QCOMPARE(text("settings_theme_value"), AppLocalizations::translate(QStringLiteral("dark")));
        QVERIFY(text("settings_theme_value") != QStringLiteral("Dark"));
    }

    // In the whole app, by keys alone: from the account branch to Settings, then Dark and
    // Arabic — the sequence the notes give for the tour.
    void keyboardReachesSettingsFromTheAccountBranch() {
        signIn();
        Router& router = _qml->scope.scope->read(routerProvider);
        // The location is set before the app is loaded, so the app comes up in the account branch
        // and one Tab is enough to reach the Settings entry.
        router.go(QStringLiteral("/account"));
        QVERIFY(_qml->load("VpnApp { }", QSize(1100, 760)));
        tab(1);
        QCOMPARE(focusedName(), QStringLiteral("account_settings"));
        _qml->press(Qt::Key_Return);
        QCOMPARE(router.location(), QStringLiteral("/settings"));
        // The location changes at once but the page may follow later; Tab presses sent before it
        // is there would move the focus elsewhere.
        QTRY_VERIFY(shown("settings_theme"));
        tab(2);
        QCOMPARE(focusedName(), QStringLiteral("settings_theme"));
        // Nothing waits between these keys, so the test passes only if the dialog has the focus by
        // the time Home arrives.
        for (Qt::Key key : {Qt::Key_Return, Qt::Key_Home, Qt::Key_Down, Qt::Key_Return}) _qml->press(key);
        QTRY_VERIFY(AppTheme::instance().dark());
        // The next round starts with Tab, which leads to Language only once the focus is back on
        // the theme tile.
        QTRY_COMPARE(focusedName(), QStringLiteral("settings_theme"));
        for (Qt::Key key : {Qt::Key_Tab, Qt::Key_Return, Qt::Key_End, Qt::Key_Return}) _qml->press(key);
        QTRY_VERIFY(AppLocalizations::instance().isRightToLeft());
        QCOMPARE(settings().state().locale, QStringLiteral("ar"));
        QCOMPARE(settings().state().themeMode, AppThemeMode::dark);
    }

    // With the theme left to the system, the app follows the desktop's colour scheme while
    // it runs, and stops following it once the user picks a theme.
    void systemThemeFollowsTheDesktopLive() {
        // The palette belongs to the whole application, so it is kept here and put back at the end
        // for the tests that follow.
        const QPalette original = QGuiApplication::palette();
        QPalette dark = original;
        // Window and text colours are swapped between the two palettes: 0x20 under 0xf0 is dark,
        // 0xf0 under 0x20 is light. The contrast points the same way whichever of the two roles is
        // looked at.
        dark.setColor(QPalette::Window, QColor(0x20, 0x20, 0x20));
        dark.setColor(QPalette::WindowText, QColor(0xf0, 0xf0, 0xf0));
        QPalette light = original;
        light.setColor(QPalette::Window, QColor(0xf0, 0xf0, 0xf0));
        light.setColor(QPalette::WindowText, QColor(0x20, 0x20, 0x20));
        QVERIFY(_qml->load(kScreen, QSize(900, 900)));
        // The light palette is in place before the system theme is chosen, so the first change to
        // dark can only come from the palette switch below.
        QGuiApplication::setPalette(light);
        settings().setThemeMode(AppThemeMode::system);
        QTRY_VERIFY(!AppTheme::instance().dark());

        QGuiApplication::setPalette(dark);
        QTRY_VERIFY(AppTheme::instance().dark());
        QGuiApplication::setPalette(light);
        QTRY_VERIFY(!AppTheme::instance().dark());

        // Light is picked while the desktop is light too, so the theme does not move here and only
        // the following palette change could still turn it dark.
        settings().setThemeMode(AppThemeMode::light);
        QGuiApplication::setPalette(dark);  // the change is delivered at once
        QVERIFY(!AppTheme::instance().dark());
        QGuiApplication::setPalette(original);
    }

    // The language dialog's lines start where the interface reads from, also a subtitle in
    // the other script ("العربية" under Arabic in English, "English" in Arabic).
    void languageDialogLinesStartWhereTheInterfaceReads_data() {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<int>("start");
        // The flags are stored as int because the QML property is read back as a number.
        QTest::newRow("English") << QStringLiteral("en") << int(Qt::AlignLeft);
        QTest::newRow("Arabic") << QStringLiteral("ar") << int(Qt::AlignRight);
    }
    void languageDialogLinesStartWhereTheInterfaceReads() {
        QFETCH(QString, locale);
        QFETCH(int, start);
        // Stored before the screen is loaded, so the dialog is laid out in that language from the
        // start.
        settings().setLocale(locale);
        QVERIFY(_qml->load(kScreen, QSize(900, 900)));
        _qml->click(_qml->find("settings_language"));
        QTRY_VERIFY(shown("language_dialog_en"));
        for (const char* line : {"language_dialog_en_title", "language_dialog_en_subtitle", "language_dialog_ar_title",
                                 "language_dialog_ar_subtitle"}) {
            QQuickItem* text = _qml->find(QString::fromLatin1(line));
            QVERIFY2(text, line);
            // The effective alignment is the one after mirroring. A Text with no alignment of its
            // own follows the direction of its content, so an Arabic subtitle in the English
            // interface would sit on the right; all four lines must share one side instead.
            QCOMPARE(text->property("effectiveHorizontalAlignment").toInt(), start);
        }
    }

    void closingTheLanguageDialogChangesNothing() {
        QVERIFY(_qml->load(kScreen, QSize(900, 900)));
        _qml->click(_qml->find("settings_language"));
        QTRY_VERIFY(shown("language_dialog_en"));
        // Escape leaves without choosing, although a line of the dialog is on offer, so neither
        // the stored language nor the reading direction may change.
        _qml->press(Qt::Key_Escape);
        QTRY_VERIFY(!shown("language_dialog_en"));
        QCOMPARE(settings().state().locale, QStringLiteral("en"));
        QVERIFY(!AppLocalizations::instance().isRightToLeft());
    }

    void languageTileNamesTheStoredLanguage_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("shownKey");
        // Only the language part counts, so "ar_EG" names Arabic just as "ar" does. The other
        // codes fall back to English, including "iw", whose script also runs from right to left:
        // the direction alone must not make it Arabic.
        QTest::newRow("ar") << "ar" << "arabic";
        QTest::newRow("ar with region") << "ar_EG" << "arabic";
        QTest::newRow("en") << "en" << "english";
        QTest::newRow("legacy Hebrew code") << "iw" << "english";
        QTest::newRow("French") << "fr" << "english";
    }
    void languageTileNamesTheStoredLanguage() {
        QFETCH(QString, stored);
        QFETCH(QString, shownKey);
        settings().setLocale(stored);
        QVERIFY(_qml->load(kScreen, QSize(900, 900)));
        // The frame applies the stored language, so the tile reads in that language.
        QCOMPARE(text("settings_language_value"), AppLocalizations::translate(shownKey));
    }

    void notificationsSwitchReachesTheSettings() {
        QVERIFY(_qml->load(kScreen, QSize(900, 900)));
        QVERIFY(settings().notificationsEnabled());
        QQuickItem* toggle = _qml->find("settings_notifications_switch");
        QVERIFY(toggle);
        _qml->click(toggle);
        // The setting is waited for first, then the switch is read, which shows that the two agree
        // after the click.
        QTRY_VERIFY(!settings().notificationsEnabled());
        QVERIFY(!toggle->property("checked").toBool());
        QCOMPARE(text("settings_notifications_hint"),
                 QStringLiteral("Shows a notification when the VPN connects, and alerts you if it drops while the app "
                                "is open."));
        // The focus is placed on the switch so that Space reaches it. The setting went from on to
        // off by the click and must come back on by the key.
        toggle->forceActiveFocus();
        _qml->press(Qt::Key_Space);
        QTRY_VERIFY(settings().notificationsEnabled());
    }

    // The row stores the setting, by click and by key, and follows it.
    void startMinimisedSwitchStoresTheSetting() {
        QVERIFY(_qml->load(kScreen, QSize(900, 900)));
        QQuickItem* toggle = _qml->find("settings_start_minimised_switch");
        QVERIFY(toggle);
        QVERIFY(!toggle->property("checked").toBool());
        _qml->click(toggle);
        QTRY_VERIFY(settings().flag(settings::startMinimised));
        // Reads the preference itself, not the settings holder. The optional tells a stored true
        // from a key that was never written.
        QCOMPARE(_qml->scope.scope->preferences().getBool("settings_start_minimised"), std::optional<bool>(true));
        QVERIFY(toggle->property("checked").toBool());
        toggle->forceActiveFocus();
        _qml->press(Qt::Key_Space);
        QTRY_VERIFY(!settings().flag(settings::startMinimised));
    }

    // Signed in with no server to connect to: auto-connect waits for the next start and
    // says so; the switch follows the stored setting.
    void autoConnectSaysWhatItStarted() {
        // Comes before the load so that the card is created for a signed-in user.
        signIn();
        QVERIFY(_qml->load(kScreen, QSize(900, 900)));
        QCOMPARE(text("settings_auto_connect_hint"), QStringLiteral("Connects to your last location when the app starts."));
        _qml->click(_qml->find("settings_auto_connect_switch"));
        QTRY_VERIFY_WITH_TIMEOUT(settings().vpnAutoConnect(), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(text("snack_bar_text"),
                                  QStringLiteral("Auto-connect is on. The VPN connects the next time you open the app."),
                                  5000);
        QVERIFY(_qml->find("settings_auto_connect_switch")->property("checked").toBool());
        // The switch is enabled again once the change has been applied. Waiting for it keeps the
        // Disconnect below from overlapping with that change.
        QTRY_VERIFY(_qml->find("settings_auto_connect_switch")->isEnabled());

        // A Disconnect by the user pauses auto-connect; the card says so when it next reads
        // the options.
        test::runTask(_qml->scope.scope->read(connectionOrchestratorProvider).disconnect(true));
        // The root is deleted to make a new card, since its model reads the options when it is
        // created. The pointer is cleared so the harness does not keep an address that is no
        // longer valid.
        delete _qml->root;
        _qml->root = nullptr;
        QVERIFY(_qml->load(kScreen, QSize(900, 900)));
        QTRY_VERIFY(text("settings_auto_connect_hint").startsWith(QStringLiteral("You pressed Disconnect")));
    }

    // "Block connections without VPN" belongs to the VPN service: the switch sends it the
    // API it must leave open and follows its answer, which the stored setting (the VPN
    // screen's "Internet blocked" line) follows too; a refusal is said and changes nothing.
    void lockdownSwitchFollowsTheService() {
        // These stand for the service's side: the arguments of the last request for a change,
        // whether changes are refused, and the state the service reports.
        QVariantMap sent;
        bool refuse = false;
        bool serviceOn = false;
        _qml->scope.channels->setHandler(QStringLiteral("app.halvex.client/wireguard"),
                                         [&](const MethodCall& call, MethodResult result) {
            if (call.method != QLatin1String("lockdown")) return result.notImplemented();
            const QVariantMap arguments = call.arguments.toMap();
            // A call without "enabled" only asks for the state. It leaves the recorded arguments
            // alone, so a later query cannot overwrite the request that the test wants to check.
            if (arguments.contains(QStringLiteral("enabled"))) {
                sent = arguments;
                // The refusal returns before the state is touched, so the service goes on
                // reporting what it had.
                if (refuse)
                    return result.error(QStringLiteral("wireguard"),
                                        QStringLiteral("the lockdown could not be put in place: refused"));
                serviceOn = arguments.value(QStringLiteral("enabled")).toBool();
            }
            // The reply carries an API address only while the lockdown is on.
            const QString address = serviceOn ? QStringLiteral("127.0.0.1") : QString();
            result.success(QVariantMap{{QStringLiteral("enabled"), serviceOn},
                                       {QStringLiteral("apiHost"), address},
                                       {QStringLiteral("apiAddresses"), address}});
        });
        QVERIFY(_qml->load(kScreen, QSize(900, 900)));
        QCOMPARE(text("settings_lockdown_hint"), QStringLiteral("Nothing leaves this computer unless the VPN is connected."));
        // Finds the switch anew on each call, so the lambda holds no pointer to an item.
        auto checked = [this] { return _qml->find("settings_lockdown_switch")->property("checked").toBool(); };
        QVERIFY(!checked());

        _qml->click(_qml->find("settings_lockdown_switch"));
        QTRY_VERIFY(checked());
        QCOMPARE(sent.value(QStringLiteral("enabled")), QVariant(true));
        QCOMPARE(sent.value(QStringLiteral("apiHost")).toString(), QStringLiteral("127.0.0.1"));
        QCOMPARE(sent.value(QStringLiteral("apiPort")).toInt(), 9);
        QTRY_VERIFY(settings().vpnKillSwitch());

        // A click on a switch that is still disabled would be lost, so the next step waits for the
        // previous one to finish.
        QTRY_VERIFY(_qml->find("settings_lockdown_switch")->isEnabled());
        _qml->click(_qml->find("settings_lockdown_switch"));
        QTRY_VERIFY(!checked());
        // The whole map is compared: switching off sends the flag alone, with no API host or port.
        QCOMPARE(sent, (QVariantMap{{QStringLiteral("enabled"), false}}));
        QTRY_VERIFY(!settings().vpnKillSwitch());

        // The lockdown is off at this point, so the refused click asks for on, and both the switch
        // and the stored setting have to stay off.
        refuse = true;
        QTRY_VERIFY(_qml->find("settings_lockdown_switch")->isEnabled());
        _qml->click(_qml->find("settings_lockdown_switch"));
        QTRY_COMPARE(text("snack_bar_text"), QStringLiteral("The VPN service could not change this setting. Please try again."));
        QVERIFY(!checked());
        QVERIFY(!settings().vpnKillSwitch());
    }

    void biometricLockWithoutPlatformSupportCannotBeChanged() {
        QVERIFY(_qml->load(kScreen, QSize(900, 900)));
        // Polled because the platform gives its answer through a coroutine, possibly after the
        // screen is up.
        QTRY_COMPARE(text("settings_biometric_hint"), QStringLiteral("Not available on this device"));
        QQuickItem* toggle = _qml->find("settings_biometric_switch");
        QVERIFY(!toggle->isEnabled());
        // The click is sent to the disabled switch on purpose, and the pause after it gives a
        // wrong change time to show.
        _qml->click(toggle);
        settle();
        QVERIFY(!toggle->property("checked").toBool());
    }

    void biometricLockStaysOffWhenTheCheckIsCancelled() {
        auto& scope = *_qml->scope.scope;
        // Put in place before the load, so the screen gets this service with its cancelling
        // authenticator and not the one the harness provides.
        scope.put(biometricServiceProvider,
                  makeHolder<BiometricService>(
                      BiometricService::LockSetting{[] { return false; }, [](bool) {}},
                      [] { return std::make_unique<CancelledAuthenticator>(); },
                      [] { return QStringLiteral("reason"); }));
        QVERIFY(_qml->load(kScreen, QSize(900, 900)));
        QTRY_COMPARE(text("settings_biometric_hint"), QStringLiteral("Require fingerprint or face to open app"));
        QQuickItem* toggle = _qml->find("settings_biometric_switch");
        QTRY_VERIFY(toggle->isEnabled());
        const int before = CancelledAuthenticator::checks;
        _qml->click(toggle);
        // First waits for exactly one check to be asked, then lets the refusal take effect.
        // Reading the switch straight after the click could pass before any answer had come.
        QTRY_COMPARE(CancelledAuthenticator::checks, before + 1);
        settle();
        QVERIFY(!toggle->property("checked").toBool());
        QVERIFY(!scope.read(biometricServiceProvider).enabled());
        // Looks for the word in the keys of the store, so a leftover would be found under whatever
        // full key it was written.
        const QStringList stored = _qml->scope.preferences->values.keys();
        QVERIFY2(stored.filter(QStringLiteral("biometric")).isEmpty(), qPrintable(stored.join(',')));
    }

    // The provider cannot be reached: the tile runs, says so, and is ready again.
    void failedUpdateCheckIsReportedAndTheTileComesBack() {
        QVERIFY(_qml->load(kScreen, QSize(900, 900)));
        QCOMPARE(text("settings_check_updates"), QStringLiteral("Check for updates"));
        QVERIFY(_qml->find("settings_version")->property("label").toString().startsWith(
            QStringLiteral("App version 1.4.0")));
        _qml->click(_qml->find("settings_version"));
        // Compared right after the click with no wait: the running state must be set before the
        // click returns, which is also what makes the second click fall on a running check.
        QCOMPARE(text("settings_check_updates"), QStringLiteral("Checking for updates..."));
        _qml->click(_qml->find("settings_version"));  // ignored while the check runs
        QTRY_COMPARE(text("snack_bar_text"), QStringLiteral("Could not check for updates. Please try again."));
        // Not polled either, so the tile has to be ready again by the time the message is on
        // screen.
        QCOMPARE(text("settings_check_updates"), QStringLiteral("Check for updates"));
    }

    // The provider answers the check: the same build gives the result line, a newer one
    // the update dialog over the screen.
    void updateCheckAnswers() {
        QByteArray answer = R"({"latest_build": 12, "latest_version": "1.4.0"})";
        // The handler refers to the answer instead of copying it, so assigning a new text below
        // changes what the next check receives.
        test::HttpTestServer provider([&answer](const test::HttpRequest&) { return test::HttpResponse{200, answer}; });
        AppConfig config;
        config.apiBaseUrl = provider.baseUrl();
        // Assigning alone would build the new harness while the old one was still alive, because
        // the right-hand side is made first.
        _qml.reset();  // the old harness lets go of the app scope as it goes
        _qml = std::make_unique<test::QmlHarness>(config);
        QVERIFY(_qml->load(kScreen, QSize(900, 900)));

        _qml->click(_qml->find("settings_version"));
        QTRY_COMPARE(text("snack_bar_text"), QStringLiteral("You have the latest version."));
        QVERIFY(provider.requests.last().path.startsWith(QStringLiteral("/app/version?platform=windows")));

        // Build 20 is above the running build, where 12 was equal to it, so the same tap now leads
        // to the dialog and not to a message.
        answer = R"({"latest_build": 20, "latest_version": "1.5.0", "url": "https://example.com/setup.exe"})";
        _qml->click(_qml->find("settings_version"));
        QTRY_VERIFY(shown("update_dialog_content"));
        QCOMPARE(text("update_version_line"), QStringLiteral("Version 1.5.0 is ready to install. You have version 1.4.0."));
        QMetaObject::invokeMethod(_qml->find("update_later"), "activated");
        // The prompt is asked through a static call, so its state is not tied to this screen; the
        // test ends only after it has closed.
        QTRY_VERIFY(!UpdatePrompt::isShowing());
        QCOMPARE(text("settings_check_updates"), QStringLiteral("Check for updates"));
    }

    void comingSoonForTermsAndPrivacy() {
        for (const char* name : {"settings_terms", "settings_privacy"}) {
            // Each tile gets a new screen. The message left by the first would otherwise satisfy
            // the check for the second, and the empty text compared next confirms the fresh start.
            QVERIFY(_qml->load(kScreen, QSize(900, 1400)));
            QCOMPARE(text("snack_bar_text"), QString());
            _qml->click(_qml->find(name));
            QTRY_COMPARE(text("snack_bar_text"), QStringLiteral("Coming soon"));
            delete _qml->root;
            _qml->root = nullptr;
        }
    }

    void signOutAsksFirst() {
        signIn();
        auto& scope = *_qml->scope.scope;
        auto& auth = scope.read(authNotifierProvider);
        Router& router = scope.read(routerProvider);
        router.go(QStringLiteral("/account"));
        // Settings is pushed on top of the account page, so a cancelled dialog must leave the
        // location at /settings.
        router.push(QStringLiteral("/settings"));
        QVERIFY(_qml->load(kScreen, QSize(900, 1400)));

        // Cancel (the focused button) keeps the user signed in.
        _qml->click(_qml->find("settings_logout"));
        QTRY_VERIFY(shown("logout_cancel") && _qml->find("logout_cancel")->hasActiveFocus());
        QCOMPARE(text("logout_dialog_text"), QStringLiteral("Are you sure you want to logout?"));
        _qml->press(Qt::Key_Return);
        QTRY_VERIFY(!shown("logout_cancel"));
        // Gives a sign-out started by mistake time to show before the state is checked.
        settle(100);
        QVERIFY(auth.signedIn());
        QCOMPARE(router.location(), QStringLiteral("/settings"));

        _qml->click(_qml->find("settings_logout"));
        QTRY_VERIFY(shown("logout_confirm"));
        _qml->click(_qml->find("logout_confirm"));
        // The sign-in page comes after the sign-out itself, so the state is waited for first and
        // the location second.
        QTRY_VERIFY_WITH_TIMEOUT(!auth.signedIn(), 5000);
        QTRY_COMPARE(router.location(), QStringLiteral("/login"));
        // The token must be gone from the store as well, or the next start would sign the user in
        // again.
        QVERIFY(!_qml->scope.secrets->values.contains(QString::fromLatin1(ApiService::kAccessTokenKey)));
    }

    void helpTileOpensHelp() {
        signIn();
        Router& router = _qml->scope.scope->read(routerProvider);
        router.go(QStringLiteral("/vpn"));
        QVERIFY(_qml->load(kScreen, QSize(900, 1400)));
        _qml->click(_qml->find("settings_help"));
        // Read without waiting, since the tile changes the location within the click.
        QCOMPARE(router.location(), QStringLiteral("/help"));
    }
};

// The screen and the palette need a GUI application object, which this macro creates.
QTEST_MAIN(SettingsScreenTest)
#include "settings_screen_test.moc"
