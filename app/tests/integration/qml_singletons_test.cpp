// Screens read the settings, the account and the server list as QML singletons of the
// running app's scope.

#include <QQmlComponent>
#include <QQmlEngine>
#include <QTest>

#include "providers/branding_providers.h"
#include "core/platform/testing/test_scope.h"
#include "providers/account_providers.h"
#include "providers/server_list_providers.h"
#include "providers/settings_providers.h"
#include "task_runner.h"

using namespace halvex;

// Puts a theme into the test scope's preferences, makes that scope the current one, and creates an
// inline QML object whose properties are bound to the singletons. The C++ side compares those
// properties, then calls a QML function and follows its writes back to the providers, the bindings
// and the preferences. The scope has to be current before the QML object exists, and that object
// has to be gone before the scope is withdrawn.
class QmlSingletonsTest : public QObject {
    Q_OBJECT
private slots:
    void singletonsAreTheScopesHolders() {
        testing::TestScope t;
        // Stored before anything reads the settings, so that "dark" can travel from the
        // preferences through the settings holder to the `theme` property.
        t.preferences->values.insert("settings_theme_mode", "dark");
        initBranding(*t.scope);
        AppScope::setCurrent(t.scope.get());

        QQmlEngine engine;
        engine.addImportPath(QStringLiteral(HALVEX_QML_IMPORT_DIR));
        QQmlComponent component(&engine);
        // The text has no file of its own, hence the empty URL; `import Halvex` is found through
        // the import path added above.
        component.setData(R"(
            import QtQuick
            import Halvex
            QtObject {
                property string theme: Settings.themeMode
                property bool notifications: Settings.notificationsEnabled
                property bool signedIn: Auth.signedIn
                property bool busy: Auth.busy
                property bool hasProfile: UserProfile.hasProfile
                property int regions: Servers.regions.length
                property string firstRegion: Servers.regions[0].label
                property bool lockAvailable: Biometric.available
                function pickEurope() { Servers.region = "europe"; Settings.setThemeMode("light") }
            })",
                          QUrl());
        // `create()` returns null when the text does not compile or an import is not found, and
        // the check below then prints the component's error.
        std::unique_ptr<QObject> root(component.create());
        QVERIFY2(root, qPrintable(component.errorString()));

        QCOMPARE(root->property("theme").toString(), QStringLiteral("dark"));
        QCOMPARE(root->property("notifications").toBool(), true);
        QCOMPARE(root->property("signedIn").toBool(), false);
        QCOMPARE(root->property("hasProfile").toBool(), false);
        QCOMPARE(root->property("regions").toInt(), 5);
        QCOMPARE(root->property("firstRegion").toString(), QStringLiteral("Americas"));
        QCOMPARE(root->property("lockAvailable").toBool(), false);

        // Calls the QML function by name. The text "europe" written there has to arrive as the
        // enum value in the provider.
        QMetaObject::invokeMethod(root.get(), "pickEurope");
        QCOMPARE(t.scope->read(selectedRegionProvider).value(), std::optional(ServerRegion::europe));
        QCOMPARE(t.scope->read(settingsProvider).state().themeMode, AppThemeMode::light);
        // Nothing reloads the QML: the binding itself has to follow the changed setting.
        QCOMPARE(root->property("theme").toString(), QStringLiteral("light"));
        QCOMPARE(t.preferences->values.value("settings_theme_mode"), QVariant("light"));

        // The bindings go first, while their scope is still current. The branding service outlives
        // this function, but the preferences in `t` do not, so its pointer is cleared too.
        root.reset();
        AppScope::setCurrent(nullptr);
        BrandingService::instance().setPreferences(nullptr);
    }
};

// QtQuick needs a GUI application object, which the guiless variant does not create.
QTEST_MAIN(QmlSingletonsTest)
#include "qml_singletons_test.moc"
