// The route table's sign-in redirect, the page stack, and the routed frame as the user
// sees it (offscreen, items found by objectName).

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QTest>
#include <memory>

#include "core/platform/testing/test_scope.h"
#include "core/router/router.h"
#include "core/router/routes.h"
#include "providers/api_providers.h"
#include "providers/router_providers.h"
#include "item_finder.h"
#include "task_runner.h"

using namespace halvex;

class RouterTest : public QObject {
    Q_OBJECT
private:
    // The whole frame in a window, on a scope whose API client holds `token` (none:
    // signed out).
    struct Frame {
        // Members are destroyed in reverse order, so the scope declared first outlives the engine
        // and the window that work on top of it.
        testing::TestScope t;
        QQmlEngine engine;
        std::unique_ptr<QQuickWindow> window = std::make_unique<QQuickWindow>();
        // Deleted by hand in the destructor, because setParentItem() makes the window's content
        // item only the visual parent, not the owner.
        QQuickItem* root = nullptr;

        explicit Frame(const QString& token) {
            // The token has to be in the store before init() runs on the next line; an empty one
            // is not stored at all, which is the signed-out case.
            if (!token.isEmpty()) t.secrets->values.insert(QString::fromLatin1(ApiService::kAccessTokenKey), token);
            test::runTask(t.scope->read(apiServiceProvider).init());
            // Made current before any QML object is created and cleared only after the root item
            // is deleted, so the frame has a scope for its whole life.
            AppScope::setCurrent(t.scope.get());
            engine.addImportPath(QStringLiteral(HALVEX_QML_IMPORT_DIR));
            QQmlComponent component(&engine);
            component.setData("import Halvex\nVpnApp {}\n", QUrl(QStringLiteral("file:///router-test.qml")));
            root = qobject_cast<QQuickItem*>(component.create());
            if (!root) qWarning() << component.errors();
            root->setParentItem(window->contentItem());
            root->setSize(QSizeF(900, 640));
            window->resize(900, 640);
            window->show();
        }
        ~Frame() {
            // This runs before any member is destroyed, so the item tree goes while its engine,
            // window and scope still exist.
            delete root;
            AppScope::setCurrent(nullptr);
        }
        Router& router() { return t.scope->read(routerProvider); }
        // The page with this objectName, when it exists and the user can see it.
        bool shows(const char* name) const {
            // isVisible() takes the ancestors into account, so a page inside a hidden shell counts
            // as not shown even though exists() still finds it.
            QQuickItem* item = test::findItem(root, name);
            return item && item->isVisible();
        }
        bool exists(const char* name) const { return test::findItem(root, name); }
    };

private slots:
    // The graphics API must be chosen before the first window is created, and this slot runs ahead
    // of all the cases. Software rendering needs no GPU.
    void initTestCase() { QQuickWindow::setGraphicsApi(QSGRendererInterface::Software); }

    void redirectTable_data() {
        QTest::addColumn<QString>("location");
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<QString>("expected");  // empty: no redirect
        QTest::newRow("splash, signed out") << "/splash" << false << "";
        QTest::newRow("splash, signed in") << "/splash" << true << "";
        QTest::newRow("login, signed out") << "/login" << false << "";
        QTest::newRow("login, signed in") << "/login" << true << "/vpn";
        // Two rows for each path, eight in all: signed out they lead to "/login", signed in they
        // stay where they are.
        for (const char* path : {"/vpn", "/account", "/settings", "/help"}) {
            QTest::addRow("%s, signed out", path) << path << false << "/login";
            QTest::addRow("%s, signed in", path) << path << true << "";
        }
    }
    void redirectTable() {
        QFETCH(QString, location);
        QFETCH(bool, signedIn);
        QFETCH(QString, expected);
        // A null QString equals an empty one, so "no redirect" matches the rows whose expected
        // value is "".
        QCOMPARE(redirectFor(location, signedIn).value_or(QString()), expected);
    }

    void initialRoute() {
        QCOMPARE(initialLocation(QStringLiteral("/")), QStringLiteral("/splash"));
        QCOMPARE(initialLocation(QString()), QStringLiteral("/splash"));
        QCOMPARE(initialLocation(QStringLiteral("/settings")), QStringLiteral("/settings"));
        // The platform's route goes through the redirect like any navigation.
        QCOMPARE(Router([] { return false; }, QStringLiteral("/settings")).location(), QStringLiteral("/login"));
        QCOMPARE(Router([] { return true; }, QStringLiteral("/login")).location(), QStringLiteral("/vpn"));
        // Signed in, the redirect lets an unknown path through, so what is seen here is the
        // router's own fallback to "/splash".
        QCOMPARE(Router([] { return true; }, QStringLiteral("/nowhere")).location(), QStringLiteral("/splash"));
    }

    void signInDecidesEachNavigation() {
        bool signedIn = false;
        // The lambda captures the flag by reference, so changing the local variable changes what
        // the router is told at its next question.
        Router router([&] { return signedIn; });
        QCOMPARE(router.location(), QStringLiteral("/splash"));
        QVERIFY(router.go(QStringLiteral("/vpn")));
        QCOMPARE(router.location(), QStringLiteral("/login"));
        signedIn = true;
        // The router already stands on "/login"; asking for it again after sign-in is what carries
        // it on to "/vpn".
        QVERIFY(router.go(QStringLiteral("/login")));
        QCOMPARE(router.location(), QStringLiteral("/vpn"));
        QVERIFY(router.go(QStringLiteral("/splash")));
        QCOMPARE(router.location(), QStringLiteral("/splash"));
        // Unlike an unknown initial route, an unknown target given to go() is refused and the
        // location stays as it was.
        QVERIFY(!router.go(QStringLiteral("/nowhere")));
        QCOMPARE(router.location(), QStringLiteral("/splash"));
    }

    void pushedPageComesOffAgain() {
        Router router([] { return true; });
        router.go(QStringLiteral("/account"));
        // The table gives "/account" branch 1, and a branch on its own leaves nothing to pop.
        QCOMPARE(router.branchIndex(), 1);
        QVERIFY(!router.canPop());
        QVERIFY(router.push(QStringLiteral("/help")));
        QCOMPARE(router.stack(), (QStringList{"/account", "/help"}));
        QVERIFY(router.pop());
        QCOMPARE(router.location(), QStringLiteral("/account"));
        // The first pop took "/help" off; the page left at the bottom cannot be popped.
        QVERIFY(!router.pop());
        // A branch is shown, not stacked; `go` clears what was pushed.
        router.push(QStringLiteral("/settings"));
        router.push(QStringLiteral("/vpn"));
        // Before this push the stack was "/account", "/settings"; the branch replaces both
        // entries.
        QCOMPARE(router.stack(), QStringList{"/vpn"});
        router.goBranch(1);
        QCOMPARE(router.location(), QStringLiteral("/account"));
    }

    void redirectsThatNeverSettleAreRefused() {
        // A sign-in state that flips at every question makes "/login" and "/vpn" send
        // the navigation back and forth for ever.
        bool flipping = false;
        bool signedIn = true;
        // While `flipping` is false the answer is steady, so the router settles on "/splash"
        // first. Then go("/vpn") is told false and turns to "/login", is told true and turns back
        // to "/vpn", until the redirect limit ends it.
        Router router([&] { return flipping ? (signedIn = !signedIn) : signedIn; });
        flipping = true;
        const QString before = router.location();
        QVERIFY(!router.go(QStringLiteral("/vpn")));
        QCOMPARE(router.location(), before);
    }

    void signedOutUserLandsOnLogin() {
        Frame frame({});
        QVERIFY(frame.shows("SplashScreen"));
        frame.router().go(QStringLiteral("/vpn"));
        QVERIFY(frame.shows("LoginScreen"));
        // Checks for existence, not visibility: a shell hidden behind the login page would also
        // fail.
        QVERIFY(!frame.exists("BottomNavShell"));
    }

    void shellKeepsBothBranchesAlive() {
        Frame frame(QStringLiteral("access-token"));
        // Signed in, "/login" redirects to "/vpn", so this also covers the redirect inside the
        // real frame.
        frame.router().go(QStringLiteral("/login"));
        QVERIFY(frame.shows("BottomNavShell"));
        QVERIFY(frame.shows("VpnScreen"));
        QVERIFY(!frame.exists("LoginScreen"));
        // A QPointer turns null when its item is destroyed, so the later checks prove that this
        // same page survived. A lookup by name would also accept a rebuilt one.
        QPointer<QQuickItem> vpnPage = test::findItem(frame.root, "VpnScreen");
        frame.router().goBranch(1);
        QVERIFY(frame.shows("AccountScreen"));
        QVERIFY(vpnPage && !vpnPage->isVisible());
        // Help over the shell, then back: the shell and its pages are the same ones.
        frame.router().push(QStringLiteral("/help"));
        QVERIFY(frame.shows("HelpScreen"));
        // Hidden is enough here, since the shell has to stay alive under the help page.
        QVERIFY(!frame.shows("BottomNavShell"));
        frame.router().pop();
        QVERIFY(frame.shows("AccountScreen"));
        QVERIFY(vpnPage);
    }
};

QTEST_MAIN(RouterTest)
#include "router_test.moc"
