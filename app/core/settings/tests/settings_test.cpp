// The settings record and the notifier that loads and stores it.

#include "core/settings/settings_notifier.h"

#include <QSignalSpy>
#include <QTest>

#include "core/platform/testing/fakes.h"
#include "providers/settings_providers.h"
#include "core/platform/testing/test_scope.h"
#include "task_runner.h"

using namespace halvex;
using halvex::test::runTask;

namespace {

// Records what the first load hands on; the notification switch can be held open to
// keep the load pending.
struct Hooks {
    // One entry per call, so a test can check how often a switch was handed on as well as its
    // value.
    QList<bool> haptics;
    QList<bool> notifications;
    std::shared_ptr<detail::Gate> release;  // when set, the notification switch waits for it

    // Both lambdas hold a pointer to this object, so it must stay where it is for as long as the
    // notifier can call them. The tests declare it before the notifier, which is therefore
    // destroyed first.
    SettingsNotifier::Hooks make() {
        return {[this](bool on) { haptics.append(on); },
                [this](bool on) -> QCoro::Task<void> {
                    // Recorded before the wait, so the value is visible even while the gate is
                    // still closed.
                    notifications.append(on);
                    // An open gate is skipped because waiting on a signal ends only at its next
                    // emission; one already emitted would leave the load hanging.
                    if (release && !release->isOpen()) co_await qCoro(release.get(), &detail::Gate::opened);
                }};
    }
};

// The notifier gets a function that returns the store rather than the store itself. The function
// refers to the caller's store without owning it, so the store has to outlive the notifier.
std::unique_ptr<SettingsNotifier> makeNotifier(testing::FakePreferenceStore& store, Hooks& hooks) {
    return std::make_unique<SettingsNotifier>([&store] { return &store; }, hooks.make());
}

}  // namespace

class SettingsTest : public QObject {
    Q_OBJECT
private slots:
    void recordsAreValues() {
        const AppSettings a;
        // Only the start of the text is compared, so text that follows launch_on_startup does not
        // matter here.
        QVERIFY(a.toString().startsWith(QStringLiteral(
            "AppSettings(theme: system, locale: en, settings_notifications: true, settings_vibration: true, "
            "vpn_auto_connect: false, vpn_kill_switch: false, launch_on_startup: false")));
        // A setting back at its default is the same record as one never changed.
        const AppSettings b = a.withFlag(settings::vpnAutoConnect, true).withFlag(settings::vpnAutoConnect, false);
        QCOMPARE(a, b);
        QCOMPARE(qHash(a), qHash(b));
        // Both hashes are checked because Qt containers use qHash while the standard unordered
        // ones use std::hash.
        QCOMPARE(std::hash<AppSettings>()(a), std::hash<AppSettings>()(b));

        // Only the field named in the initialiser changes; the checks below confirm that theme and
        // flags are carried over.
        const AppSettings german = a.copyWith({.locale = QStringLiteral("de")});
        QVERIFY(german != a);
        QCOMPARE(german.themeMode, a.themeMode);
        QCOMPARE(german.flag(settings::notifications), a.flag(settings::notifications));
        QVERIFY(a.copyWith({.themeMode = AppThemeMode::dark}) != a);
        QVERIFY(a.withFlag(settings::vpnKillSwitch, true) != a);
        // Each record has just one flag moved from its default, so the hash has to depend on which
        // flag it is, not only on how many are on.
        QVERIFY(qHash(a.withFlag(settings::vpnKillSwitch, true)) != qHash(a.withFlag(settings::vpnAutoConnect, true)));
    }

    // Each row pairs the raw stored values with the text of the record they should load as. The
    // test function of the same name runs once per row.
    void firstLoadReadsEveryKey_data() {
        QTest::addColumn<QVariantMap>("stored");
        QTest::addColumn<QString>("expected");
        const QString defaults = AppSettings().toString();
        QTest::newRow("nothing stored") << QVariantMap{} << defaults;
        QTest::newRow("light") << QVariantMap{{"settings_theme_mode", "light"}}
                               << AppSettings().copyWith({.themeMode = AppThemeMode::light}).toString();
        QTest::newRow("dark") << QVariantMap{{"settings_theme_mode", "dark"}}
                              << AppSettings().copyWith({.themeMode = AppThemeMode::dark}).toString();
        // Theme names match by exact case, so "Dark" counts as unknown and falls back just as
        // "sepia" does.
        QTest::newRow("capitalised theme is system") << QVariantMap{{"settings_theme_mode", "Dark"}} << defaults;
        QTest::newRow("unknown theme is system") << QVariantMap{{"settings_theme_mode", "sepia"}} << defaults;
        QTest::newRow("theme of another type is system") << QVariantMap{{"settings_theme_mode", true}} << defaults;
        // The load takes the code as it stands, unlike setLocale, which turns "iw" into "he".
        QTest::newRow("locale unchecked") << QVariantMap{{"settings_locale_code", "xx"}}
                                          << AppSettings().copyWith({.locale = QStringLiteral("xx")}).toString();
        // Every declared on/off setting is read from its key, the opposite of its default here.
        QVariantMap everyBool;
        AppSettings everyBoolRecord;
        // Stored values and expected record are built from the same list, so a newly listed
        // setting is covered without a new row. A setting whose key was not read would keep its
        // default and differ: vpn_auto_connect is stored as true here and would come back false.
        for (const BoolSetting& setting : settings::kAllBool) {
            everyBool.insert(QString::fromLatin1(setting.key), !setting.defaultValue);
            everyBoolRecord = everyBoolRecord.withFlag(setting, !setting.defaultValue);
        }
        QTest::newRow("every bool") << everyBool << everyBoolRecord.toString();
        QTest::newRow("bool of another type is the default") << QVariantMap{{"settings_notifications", "no"}}
                                                              << defaults;
    }
    void firstLoadReadsEveryKey() {
        QFETCH(QVariantMap, stored);
        QFETCH(QString, expected);
        testing::FakePreferenceStore store;
        // Goes straight into the map, which leaves the list of writes empty for the last check of
        // this test.
        for (auto it = stored.begin(); it != stored.end(); ++it) store.values.insert(it.key(), it.value());
        Hooks hooks;
        auto settings = makeNotifier(store, hooks);
        runTask(settings->ready());
        QCOMPARE(settings->state().toString(), expected);
        QVERIFY(settings->isLoaded());
        // The loaded switches are handed on: haptics, then notifications.
        QCOMPARE(hooks.haptics, QList<bool>{settings->flag(settings::vibration)});
        // Comparing with a one-element list also proves that the load called the switch exactly
        // once.
        QCOMPARE(hooks.notifications, QList<bool>{settings->flag(settings::notifications)});
        // Loading only reads: neither a missing key nor a value of the wrong type is written back
        // as its default.
        QVERIFY(store.writes.isEmpty());
    }

    // Sets the same flag to the same value twice. The state and its signals move once, but the
    // store is written both times.
    void flagsChangeStateOnlyOnChangeButAlwaysWrite() {
        testing::FakePreferenceStore store;
        Hooks hooks;
        auto settings = makeNotifier(store, hooks);
        QSignalSpy changes(settings.get(), &SettingsNotifier::stateChanged);
        QSignalSpy flagChanges(settings.get(), &SettingsNotifier::flagChanged);

        runTask(settings->setFlag(settings::vpnAutoConnect, true));
        runTask(settings->setFlag(settings::vpnAutoConnect, true));
        QVERIFY(settings->flag(settings::vpnAutoConnect));
        QCOMPARE(changes.size(), 1);
        QCOMPARE(flagChanges.size(), 1);
        // The signal carries the storage key and the new value, not the setting object.
        QCOMPARE(flagChanges.first(), (QVariantList{"vpn_auto_connect", true}));
        QCOMPARE(store.writes, QStringList({"vpn_auto_connect", "vpn_auto_connect"}));
        QCOMPARE(settings->flags().value("vpn_auto_connect"), QVariant(true));

        // From QML by key; an unknown key changes nothing.
        settings->setFlagFromQml(QStringLiteral("launch_on_startup"), true);
        // The QML entry point gives nothing to await, so the test polls until the change has
        // arrived.
        QTRY_VERIFY(settings->flag(settings::launchOnStartup));
        settings->setFlagFromQml(QStringLiteral("no_such_setting"), true);
        // Gives a write queued for the unknown key the chance to happen before the list is
        // checked.
        QCoreApplication::processEvents();
        QCOMPARE(store.writes, QStringList({"vpn_auto_connect", "vpn_auto_connect", "launch_on_startup"}));
    }

    // Sign-out puts back the settings marked for it and removes their keys; the others stay.
    void signOutResetsItsSettings() {
        testing::FakePreferenceStore store;
        store.values.insert("vpn_auto_connect", true);
        store.values.insert("vpn_kill_switch", true);
        store.values.insert("launch_on_startup", true);
        Hooks hooks;
        auto settings = makeNotifier(store, hooks);
        // Called without awaiting ready() first. launchOnStartup is off by default, so finding it
        // on below shows that the load was applied, and the VPN flags stay off even though the
        // store held true for both.
        runTask(settings->resetForSignOut());
        QVERIFY(!settings->flag(settings::vpnAutoConnect));
        QVERIFY(!settings->flag(settings::vpnKillSwitch));
        QVERIFY(settings->flag(settings::launchOnStartup));
        // Checks the keys rather than the values: a reset flag is removed from the store, not
        // saved as false.
        QCOMPARE(QStringList(store.values.keys()), QStringList{"launch_on_startup"});
    }

    void connectionFlagsWaitForTheFirstLoad() {
        testing::FakePreferenceStore store;
        // The stored value is the opposite of the one set below, so the final checks tell which of
        // the two won.
        store.values.insert("vpn_auto_connect", false);
        Hooks hooks;
        // Set before the notifier is made, so that its load finds the gate closed whenever it
        // reaches the hook.
        hooks.release = std::make_shared<detail::Gate>();
        auto settings = makeNotifier(store, hooks);
        QVERIFY(!settings->isLoaded());

        bool done = false;
        auto pending = [&]() -> QCoro::Task<void> {
            co_await settings->setFlag(settings::vpnAutoConnect, true);
            done = true;
        }();
        // A setter that did not wait for the load would have finished or written by the end of
        // this call.
        QCoreApplication::processEvents();
        QVERIFY(!done);
        QVERIFY(store.writes.isEmpty());

        // Opening the gate lets the notification hook return, which ends the load and in turn
        // releases the waiting setFlag.
        hooks.release->open();
        QTRY_VERIFY(done);
        // The newer value wins over the loaded one.
        QVERIFY(settings->flag(settings::vpnAutoConnect));
        QCOMPARE(store.values.value("vpn_auto_connect"), QVariant(true));
    }

    void disposedWhileWaitingChangesNothing() {
        testing::FakePreferenceStore store;
        Hooks hooks;
        hooks.release = std::make_shared<detail::Gate>();
        auto settings = makeNotifier(store, hooks);
        bool done = false;
        auto pending = [&]() -> QCoro::Task<void> {
            co_await settings->setFlag(settings::vpnKillSwitch, true);
            done = true;
        }();
        // The gate is still closed here, so it is the disposal, not the end of the load, that lets
        // the waiting caller finish.
        settings->dispose();
        QTRY_VERIFY(done);
        // The abandoned change must reach neither the state nor the store.
        QVERIFY(!settings->flag(settings::vpnKillSwitch));
        QVERIFY(store.writes.isEmpty());
        hooks.release->open();

        // Deleted outright while a caller waits: the caller still completes.
        hooks.release = std::make_shared<detail::Gate>();
        // The first gate is open by now and the hook does not wait on an open one, so this
        // notifier needs the new closed gate.
        auto other = makeNotifier(store, hooks);
        done = false;
        auto second = [&]() -> QCoro::Task<void> {
            co_await other->setFlag(settings::vpnAutoConnect, true);
            done = true;
        }();
        other.reset();
        // With the notifier gone there is no state left to ask, so only the caller's completion
        // and the store are checked.
        QTRY_VERIFY(done);
        QVERIFY(store.writes.isEmpty());
        hooks.release->open();
    }

    void screenSettersStoreAtOnce() {
        testing::FakePreferenceStore store;
        Hooks hooks;
        auto settings = makeNotifier(store, hooks);
        runTask(settings->ready());

        // The checks follow with no await or event processing, so both the state and the store
        // must be updated before the setter returns.
        settings->setLocale(QStringLiteral("iw"));  // legacy code, stored in its current form
        QCOMPARE(settings->state().locale, QStringLiteral("he"));
        QCOMPARE(store.values.value("settings_locale_code"), QVariant("he"));

        settings->setThemeMode(QStringLiteral("dark"));
        QCOMPARE(settings->state().themeMode, AppThemeMode::dark);
        QCOMPARE(store.values.value("settings_theme_mode"), QVariant("dark"));

        // The first load has already recorded one call; clearing it leaves only the one made by
        // the toggle.
        hooks.notifications.clear();
        runTask(settings->toggleNotifications());
        QVERIFY(!settings->flag(settings::notifications));
        QCOMPARE(store.values.value("settings_notifications"), QVariant(false));
        QCOMPARE(hooks.notifications, QList<bool>{false});
    }

    // The exception is thrown by the function that supplies the store. It must not escape from
    // ready(), and the setters must go on working in memory.
    void storeThatCannotOpenKeepsDefaultsAndSkipsWrites() {
        Hooks hooks;
        SettingsNotifier settings([]() -> PreferenceStore* { throw std::runtime_error("disk gone"); }, hooks.make());
        runTask(settings.ready());
        QCOMPARE(settings.state(), AppSettings());
        QVERIFY(hooks.notifications.isEmpty());  // the load stopped at the failure

        settings.setThemeMode(AppThemeMode::light);
        QCOMPARE(settings.state().themeMode, AppThemeMode::light);
        // This setter waits for the first load, so its completion shows that a failed load
        // releases waiting callers too.
        runTask(settings.setFlag(settings::vpnAutoConnect, true));
        QVERIFY(settings.flag(settings::vpnAutoConnect));
    }

    void slotLoadsFromTheScopesStore() {
        testing::TestScope t;
        // Filled before the notifier is read from the scope, so that its first load finds the
        // value.
        t.preferences->values.insert("settings_theme_mode", "light");
        auto& settings = t.scope->read(settingsProvider);
        runTask(settings.ready());
        QCOMPARE(settings.themeModeName(), QStringLiteral("light"));
    }
};

// Runs with a core application only, so no display is needed. The moc include below is required
// because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(SettingsTest)
#include "settings_test.moc"
