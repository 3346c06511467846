// The splash and sign-in screens and the shared elements they use: field checks and their
// messages, what is sent, error display, the way on after sign-in, keyboard-only sign-in,
// the splash decision, the world map's still frame and moving lights, the navigation
// shell's two forms, the logo's size and the arrow-key exit of text fields.

#include <algorithm>
#include <QCoroQmlTask>
#include <QSignalSpy>
#include <QTest>

#include "providers/branding_providers.h"
#include "core/l10n/app_localizations.h"
#include "core/platform/async.h"
#include "qml_harness.h"
#include "screens/login/world_map.h"
#include "widgets/keyboard_navigation.h"
#include "widgets/motion.h"

using namespace halvex;

// The account holder as the screens use it; a sign-in waits until the test answers it.
class FakeAuth : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool busy MEMBER busy NOTIFY changed)
    Q_PROPERTY(QString errorMessage MEMBER errorMessage NOTIFY changed)
    Q_PROPERTY(bool signedIn MEMBER signedIn NOTIFY changed)
    Q_PROPERTY(bool sessionExpired MEMBER sessionExpired NOTIFY changed)
public:
    // The tests write these fields directly, which emits nothing; a loaded screen learns of new
    // values only with the next changed(). Values set before the scene loads are simply read by
    // it.
    bool busy = false;
    bool sessionExpired = false;
    QString errorMessage;
    bool signedIn = false;
    // One "user|password" entry per attempt, in the order they came, so both the text sent and the
    // number of attempts can be compared.
    QStringList calls;

    // The entry is recorded before anything waits, so a test can check it straight after the
    // click. The returned task stays unfinished until answer() is called.
    Q_INVOKABLE QCoro::QmlTask signInFromQml(const QString& user, const QString& password) {
        calls.append(user + "|" + password);
        return run();
    }
    // Ends the running sign-in; a failure leaves `error` in the holder.
    void answer(bool ok, const QString& error = {}) {
        // The result and the message are stored before the gate opens, because opening it can
        // resume run() at once. Called with no sign-in running, this would leave the gate open and
        // the next attempt would end without waiting.
        _ok = ok;
        errorMessage = error;
        _gate->open();
    }

signals:
    void changed();

private:
    // Holds one sign-in open: busy is announced, the coroutine waits at the gate, and after
    // answer() the end is announced and the stored result returned. The second changed() also
    // makes the new error message known to the screen.
    QCoro::Task<bool> run() {
        busy = true;
        emit changed();
        // A copy of the shared pointer keeps this gate alive to the end of the wait, whatever
        // happens to the member.
        auto gate = _gate;
        if (!gate->isOpen()) co_await qCoro(gate.get(), &detail::Gate::opened);
        busy = false;
        // An opened gate stays open, so each attempt needs a new one. It is put in place before
        // changed(), so an attempt started in answer to that signal would wait as well.
        _gate = std::make_shared<detail::Gate>();
        emit changed();
        co_return _ok;
    }
    std::shared_ptr<detail::Gate> _gate = std::make_shared<detail::Gate>();
    bool _ok = false;
};

// Notes each requested location and goes nowhere, so a test can compare the whole list and notice
// a second or a wrong step.
class FakeRouter : public QObject {
    Q_OBJECT
public:
    QStringList visited;
    Q_INVOKABLE bool go(const QString& location) {
        visited.append(location);
        return true;
    }
};

// Each test loads a small QML scene and hands it the fake holders as properties, drives it with
// clicks and keys, and then reads item properties or the fakes' records. The holders stay owned by
// the test, as the scene gets plain pointers.
class LoginScreenTest : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<test::QmlHarness> qml;
    std::unique_ptr<FakeAuth> auth;
    std::unique_ptr<FakeRouter> router;

    // The pointers are stored as QObject*, the type under which QML can reach their properties and
    // methods. They are valid until the next init() replaces the objects.
    QVariantMap holders() {
        return {{"auth", QVariant::fromValue<QObject*>(auth.get())},
                {"router", QVariant::fromValue<QObject*>(router.get())}};
    }
    QString text(const char* name) { return qml->find(name)->property("text").toString(); }
    // The message sits on the surrounding field ("login_username"), while the typed text sits on
    // its inner item ("login_username_input").
    QString fieldError(const char* field) { return qml->find(field)->property("errorText").toString(); }
    // Sets the text without key events, so it needs no focus; the keyboard test types for real.
    void fill(const QString& user, const QString& password) {
        qml->find("login_username_input")->setProperty("text", user);
        qml->find("login_password_input")->setProperty("text", password);
    }

private slots:
    void init() {
        // Language, keyboard mode and reduced motion are global to the process, and some tests
        // change them, so each test starts from the same values.
        AppLocalizations::setLocale(QLocale(QLocale::English));
        KeyboardNavigation::instance().setActive(false);
        Motion::instance().setReduced(true);  // no animation work in tests
        qml = std::make_unique<test::QmlHarness>();
        auth = std::make_unique<FakeAuth>();
        router = std::make_unique<FakeRouter>();
    }
    // The scene goes first, while the objects its bindings use still exist; init() replaces those
    // afterwards.
    void cleanup() { qml.reset(); }

    void fieldChecksRunOnSubmit_data() {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("userError");
        QTest::addColumn<QString>("passwordError");
        QTest::addColumn<QString>("sent");
        // An empty last column means that nothing may be sent.
        QTest::newRow("both empty") << "" << "" << "Please enter your username" << "Please enter your password" << "";
        QTest::newRow("only spaces as username") << "   " << "pw" << "Please enter your username" << "" << "";
        QTest::newRow("spaces are a password") << "ann" << "   " << "" << "" << "ann|   ";
        // The two fields are treated differently: "  ann  " is trimmed to "ann", while " p w "
        // keeps its spaces, which gives "ann| p w ".
        QTest::newRow("username trimmed") << "  ann  " << " p w " << "" << "" << "ann| p w ";
    }
    void fieldChecksRunOnSubmit() {
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(QString, userError);
        QFETCH(QString, passwordError);
        QFETCH(QString, sent);
        QVERIFY(qml->load("LoginScreen {}", QSize(1000, 720), holders()));
        fill(user, password);
        qml->click(qml->find("login_submit"));
        // Compared without waiting, so the checks have to be done by the time the click returns.
        QCOMPARE(fieldError("login_username"), userError);
        QCOMPARE(fieldError("login_password"), passwordError);
        // An empty `sent` must become an empty list, not a list holding one empty entry.
        QCOMPARE(auth->calls, sent.isEmpty() ? QStringList{} : QStringList{sent});
    }

    void failureShowsTheHoldersMessageUnchanged() {
        QVERIFY(qml->load("LoginScreen {}", QSize(1000, 720), holders()));
        fill("ann", "wrong");
        qml->click(qml->find("login_submit"));
        // While it runs: read-only fields, a spinner, and a second press starts nothing.
        QTRY_VERIFY(qml->find("login_submit")->property("busy").toBool());
        QVERIFY(qml->find("login_username_input")->property("readOnly").toBool());
        qml->click(qml->find("login_submit"));
        // The first attempt is still waiting at the gate, so a second entry here would mean that
        // the press got through.
        QCOMPARE(auth->calls.size(), 1);
        auth->answer(false, QStringLiteral("Invalid username or password. (HTTP 401)"));
        QTRY_VERIFY(qml->find("login_error")->isVisible());
        // The text is compared whole, status code included, so the screen may neither shorten nor
        // reword it.
        QCOMPARE(text("login_error_text"), QStringLiteral("Invalid username or password. (HTTP 401)"));
        // A failed attempt keeps the username, so it need not be typed again, and does not
        // navigate.
        QCOMPARE(qml->find("login_username_input")->property("text").toString(), QStringLiteral("ann"));
        QVERIFY(router->visited.isEmpty());
        // No message in the holder: the generic one.
        qml->click(qml->find("login_submit"));
        // Without a second argument the holder's message is emptied, which leaves the choice of
        // words to the screen.
        auth->answer(false);
        QTRY_COMPARE(text("login_error_text"), QStringLiteral("Sign-in failed. Please try again."));
    }

    // Sent here because the provider ended the session: the screen says so, in the
    // user's language, until the next attempt.
    void anExpiredSessionIsExplained_data() {
        QTest::addColumn<QLocale::Language>("language");
        QTest::addColumn<QString>("expected");
        QTest::newRow("English") << QLocale::English << QStringLiteral("Your session has expired. Please sign in again.");
        QTest::newRow("Arabic") << QLocale::Arabic << QStringLiteral("انتهت صلاحية جلستك. يُرجى تسجيل الدخول مرة أخرى.");
    }
    void anExpiredSessionIsExplained() {
        QFETCH(QLocale::Language, language);
        QFETCH(QString, expected);
        // Replaces the English that init() has set, before the scene is built.
        AppLocalizations::setLocale(QLocale(language));
        auth->sessionExpired = true;
        QVERIFY(qml->load("LoginScreen {}", QSize(1000, 720), holders()));
        QVERIFY(qml->find("login_error")->isVisible());
        QCOMPARE(text("login_error_text"), expected);

        fill("ann", "pw");
        qml->click(qml->find("login_submit"));
        // The attempt is never answered and sessionExpired stays true, so the message has to go
        // because of the new attempt itself and not because of a change in the holder.
        QTRY_VERIFY(!qml->find("login_error")->isVisible());
    }

    // The counterpart of the expired session: with neither a message nor an expired session in the
    // holder, the error area stays hidden.
    void aPlainVisitSaysNothing() {
        QVERIFY(qml->load("LoginScreen {}", QSize(1000, 720), holders()));
        QVERIFY(!qml->find("login_error")->isVisible());
    }

    void signInWithTheKeyboardAloneLeadsToTheVpnScreen() {
        QVERIFY(qml->load("LoginScreen {}", QSize(1000, 720), holders()));
        // Focus lands in the username field on arrival.
        QTRY_COMPARE(qml->focused()->objectName(), QStringLiteral("login_username_input"));
        qml->type("demo");
        qml->press(Qt::Key_Tab);
        QCOMPARE(qml->focused()->objectName(), QStringLiteral("login_password_input"));
        qml->type("demo");
        // Return in the password field submits the form, without a step to the button.
        qml->press(Qt::Key_Return);
        QCOMPARE(auth->calls, QStringList{"demo|demo"});
        auth->answer(true);
        // The whole list is compared, so going to the right place twice would fail too.
        QTRY_COMPARE(router->visited, QStringList{"/vpn"});
    }

    void passwordVisibilityButton() {
        QVERIFY(qml->load("LoginScreen {}", QSize(1000, 720), holders()));
        auto* input = qml->find("login_password_input");
        auto* eye = qml->find("login_toggle_password");
        QCOMPARE(input->property("echoMode").toInt(), 2);  // TextInput.Password
        QCOMPARE(eye->property("label").toString(), QStringLiteral("Show password"));
        qml->click(eye);
        // 0 is TextInput.Normal, the readable form. The label names what the next press will do,
        // so it changes together with the mode.
        QCOMPARE(input->property("echoMode").toInt(), 0);
        QCOMPARE(eye->property("label").toString(), QStringLiteral("Hide password"));
    }

    // Only the holder's signedIn flag decides where the splash screen leads; no sign-in is
    // attempted here.
    void splashGoesOnByTheStoredSignIn_data() {
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<QString>("target");
        QTest::newRow("token stored") << true << "/vpn";
        QTest::newRow("no token") << false << "/login";
    }
    void splashGoesOnByTheStoredSignIn() {
        QFETCH(bool, signedIn);
        QFETCH(QString, target);
        auth->signedIn = signedIn;
        QVariantMap properties = holders();
        // Shortens the splash screen's wait to 20 ms, which keeps the test quick.
        properties.insert("delayMs", 20);
        QVERIFY(qml->load("SplashScreen {}", QSize(900, 700), properties));
        QCOMPARE(text("splash_brand_name"), QStringLiteral("Halvex"));
        // Waits for the first step and demands that it is the only one.
        QTRY_COMPARE(router->visited, QStringList{target});
    }

    void worldMapHoldsAStillFrameForReducedMotion() {
        QVERIFY(qml->load("WorldMapBackground {}", QSize(800, 500)));
        auto* cities = qml->find("world_map_cities");
        // With reduced motion the clock rests at 0.35, and that same number shows further down
        // that it has started to move.
        QCOMPARE(cities->property("clock").toDouble(), 0.35);
        QVERIFY(!cities->property("running").toBool());
        // The setting is changed while the scene is loaded, so the map has to follow it without
        // being built again.
        Motion::instance().setReduced(false);
        QVERIFY(cities->property("running").toBool());
        QTRY_VERIFY(cities->property("clock").toDouble() != 0.35);
        QCOMPARE(cities->property("cityCount").toInt(), 21);
        // Closed to the tray or minimised, nobody sees it: it waits.
        qml->window->hide();
        QVERIFY(!cities->property("running").toBool());
        qml->window->showMinimized();
        QVERIFY(!cities->property("running").toBool());
        qml->window->showNormal();
        QVERIFY(cities->property("running").toBool());
    }

    // The moving lights follow the clock, in the accent: one trail item per route, shown
    // exactly while it has dots and holding them all, and one item with every city's ring.
    void worldMapLightsFollowTheClock() {
        QVERIFY(qml->load("WorldMapBackground { accent: \"#ff3d8bfd\" }", QSize(800, 500)));
        auto* cities = qml->find("world_map_cities");
        auto* rings = qobject_cast<WorldMapRings*>(qml->find("world_map_rings"));
        QVERIFY(rings);
        QList<WorldMapTrail*> trails;
        for (QQuickItem* item : test::QmlHarness::collect(cities, "world_map_pulse", false))
            trails.append(qobject_cast<WorldMapTrail*>(item));
        // The position in this list serves as the route's number below, so there must be exactly
        // one trail per route, in the routes' order.
        QCOMPARE(trails.size(), builtInRoutes().size());

        // Must have the size the scene was loaded with, or the expected positions would not match
        // the drawn ones.
        const MapFrame frame(QSizeF(800, 500));
        // Motion is reduced, so the clock does not run and stays at the value set here.
        for (double clock : {0.35, 0.6, 0.98}) {
            cities->setProperty("clock", clock);
            QList<Spot> expected;
            for (int j = 0; j < builtInCities().size(); ++j)
                expected.append(markerRing(frame.project(builtInCities()[j]), j, clock, frame.pitch));
            // The list has one ring per city in the cities' order, including those that are fully
            // transparent at this moment.
            QCOMPARE(rings->rings(), expected);
            QCOMPARE(rings->colour(), QColor("#ff3d8bfd"));
            int shown = 0;
            for (int i = 0; i < builtInRoutes().size(); ++i) {
                const auto [from, to] = builtInRoutes()[i];
                const RouteCurve curve =
                    RouteCurve::between(frame.project(builtInCities()[from]), frame.project(builtInCities()[to]));
                QList<Spot> dots;
                for (int k = 0; k < kTrailDots; ++k) dots.append(pulseDot(curve, i, k, clock, frame.pitch));
                // Dots that have faded out do not belong to a trail, so they are dropped before
                // the comparison; a route may have none left.
                dots.removeIf([](const Spot& spot) { return spot.alpha <= 0; });
                WorldMapTrail* trail = trails[i];
                QCOMPARE(trail->isVisible(), !dots.isEmpty());
                if (dots.isEmpty()) continue;
                ++shown;
                QCOMPARE(trail->spots(), dots);
                QCOMPARE(trail->colour(), QColor("#ff3d8bfd"));
                const QRectF box(trail->position(), trail->size());
                // The item's box has to enclose the full disc of each dot and not just its centre:
                // a dot at (100, 50) with radius 3 needs the square from (97, 47) to (103, 53).
                for (const Spot& dot : dots)
                    QVERIFY(box.contains(QRectF(dot.centre - QPointF(dot.radius, dot.radius),
                                                QSizeF(2 * dot.radius, 2 * dot.radius))));
            }
            // Hidden trails skip the checks above, so without this line a map with no lights at
            // all would pass.
            QVERIFY(shown > 0);
        }
    }

    // In a narrow window some cities lie off the canvas, so their rings are not drawn while
    // later ones are: every frame still draws (a ring item made on the way to a later one
    // once had no picture and took the renderer down).
    void worldMapDrawsWithCitiesOffTheCanvas() {
        QVERIFY(qml->load("WorldMapBackground { accent: \"#ff3d8bfd\" }", QSize(320, 700)));
        auto* cities = qml->find("world_map_cities");
        auto* rings = qobject_cast<WorldMapRings*>(qml->find("world_map_rings"));
        QVERIFY(rings);
        for (double clock : {0.1, 0.45, 0.8}) {
            cities->setProperty("clock", clock);
            const QList<Spot>& shown = rings->rings();
            // Makes sure that the window really is narrow enough to meet the case, with at least
            // one ring left undrawn.
            QVERIFY(std::any_of(shown.begin(), shown.end(), [](const Spot& r) { return r.alpha <= 0; }));
            // Grabbing the window forces a real frame to be rendered, which changing the
            // properties alone would not do.
            QVERIFY(!qml->window->grabWindow().isNull());
        }
    }

    // A ring's picture placed at its centre holds the whole circle, at any fraction of a
    // pixel and pixel ratio; rings come to the nearest quarter pixel of radius.
    void ringSpritesHoldTheirCircles() {
        for (qreal ratio : {1.0, 2.0}) {
            // 7.15 is the map's pitch here; the smallest and largest radius below are multiples of
            // it.
            RingSprites sprites(7.15, QColor("#ff3d8bfd"), ratio);
            const QPointF centre(100.37, 50.81);
            const double radius = 13.4;
            const QRectF box = RingSprites::placed(sprites.sprite(radius), centre);
            // How far the picture must reach from the centre: the radius, 0.125 as the largest
            // error of rounding to quarter pixels, the half of the stroke that lies outside the
            // radius, and one pixel more.
            const double reach = radius + 0.125 + ringStroke(7.15) / 2 + 1;
            QVERIFY(box.contains(QRectF(centre - QPointF(reach, reach), QSizeF(2 * reach, 2 * reach))));
            QCOMPARE(box.center(), centre);
            // Index 0 is the smallest radius, 0.7 * 7.15 = 5.005. Each step adds 0.25, so 0.26
            // more is 1.04 steps and rounds to index 1.
            QCOMPARE(sprites.index(0.7 * 7.15), 0);
            QCOMPARE(sprites.index(0.7 * 7.15 + 0.26), 1);
            // A radius beyond the largest, 4.1 * 7.15 = 29.315, gets the last picture.
            QCOMPARE(sprites.index(100), sprites.index(4.1 * 7.15));
            // 0.24 and 0.26 are 0.96 and 1.04 steps, and both round to 1. Comparing addresses
            // shows that they share one stored picture instead of two equal ones.
            QCOMPARE(&sprites.sprite(0.7 * 7.15 + 0.24), &sprites.sprite(0.7 * 7.15 + 0.26));
        }
    }

    void navigationShellFormByWidth() {
        // 900 is the last width with the bar and 901 the first with the rail, so the two sizes pin
        // the border exactly.
        QVERIFY(qml->load("BottomNavShell {}", QSize(900, 700)));
        QVERIFY(qml->find("nav_bar")->isVisible());
        QVERIFY(!qml->find("nav_rail")->isVisible());
        qml->window->resize(901, 700);
        QTRY_VERIFY(qml->find("nav_rail")->isVisible());
        QVERIFY(!qml->find("nav_bar")->isVisible());
        // Selecting a destination, the current one included, is reported to the router.
        QSignalSpy selected(qml->root, SIGNAL(destinationSelected(int)));
        qml->click(qml->findAll("nav_vpn").first());
        qml->click(qml->findAll("nav_account").first());
        // The first click is on the destination already shown, index 0, and must be reported all
        // the same.
        QCOMPARE(selected.size(), 2);
        QCOMPARE(selected.at(0).first().toInt(), 0);
        QCOMPARE(selected.at(1).first().toInt(), 1);
    }

    void logoIsSizedByItsAspectRatio() {
        const QString url = QStringLiteral("http://127.0.0.1:9/logo.png");
        // The branding service is one object for the whole process, so it is reset at the end of
        // the test.
        BrandingService::instance().apply(Branding(QStringLiteral("Acme"), 0xFF2563EB, 0xFF0F172A, url));
        auto& tone = qml->scope.scope->read(logoToneProvider);
        QVERIFY(qml->load("BrandLogo { logoHeight: 30; maxWidth: 120 }", QSize(300, 100)));
        // Before the tone is known the place keeps its height and shows nothing.
        QCOMPARE(qml->root->implicitHeight(), 30.0);
        QVERIFY(qml->find("brand_logo_loading")->isVisible());
        QVERIFY(!qml->find("brand_logo_image")->isVisible());
        // The tone carries the address it was measured for, together with an aspect ratio of 10.
        // At a height of 30 the logo would be 300 wide; the limit of 120 holds it back, and the
        // height follows as 120 / 10 = 12.
        tone.set(LogoToneSlot::Pair{LogoTone(10, {}), url});
        QCOMPARE(qml->root->implicitWidth(), 120.0);
        QCOMPARE(qml->root->implicitHeight(), 12.0);
        // The download started on arrival fails (nothing listens there); let it end here.
        QTRY_COMPARE(qml->scope.scope->read(brandLogoFailedProvider).url(), url);
        BrandingService::instance().reset();
    }

    void logoThatFailsToLoadFallsBackToTheShieldEverywhere() {
        // A message handler is a plain function, so its lambda can capture nothing and has to
        // count in a static variable. Being static, the count is set to zero by hand.
        static int failures = 0;
        failures = 0;
        // While this handler is installed it passes nothing on, so the earlier one is put back
        // before the final count is compared.
        const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&,
                                                                    const QString& message) {
            if (message.contains(QStringLiteral("logo could not be loaded"))) ++failures;
        });
        const QString url = QStringLiteral("http://127.0.0.1:9/broken.png");  // nothing listens there
        BrandingService::instance().apply(Branding(QStringLiteral("Acme"), 0xFF2563EB, 0xFF0F172A, url));
        QVERIFY(qml->load("Row { BrandLogo { logoHeight: 40 } BrandTitle {} }", QSize(400, 100)));
        // Both places ask; one measurement runs, and its failure takes the logo away.
        QTRY_VERIFY(!qml->scope.scope->read(brandingProvider).logoShown());
        // With the logo gone, the title has to show the brand's name in text.
        QCOMPARE(qml->findAll("brand_title_name").size(), 1);
        qInstallMessageHandler(previous);
        // Two items use the same logo, but only one failure may be logged, which shows that they
        // share one measurement.
        QCOMPARE(failures, 1);
        BrandingService::instance().reset();
        // Removes the note of the failed address, so that it does not outlast this test.
        qml->scope.scope->read(brandLogoFailedProvider).clear();
    }

    void arrowKeysLeaveATextFieldOnlyAtItsEnd() {
        QVERIFY(qml->load(R"(
            Row {
                DpadTextFieldExit { id: exit; field: input }
                TextInput { id: input; objectName: "input"; width: 100; height: 30; text: "abc"
                            activeFocusOnTab: true; Keys.onPressed: (event) => exit.handle(event) }
                Rectangle { objectName: "right"; width: 30; height: 30; activeFocusOnTab: true }
            })", QSize(300, 60)));
        auto* input = qml->find("input");
        input->forceActiveFocus();
        // The cursor starts one place before the end of "abc". The first Right moves it from 2 to
        // 3 and focus stays; only the second, with no place left to go, moves focus to the
        // neighbour.
        input->setProperty("cursorPosition", 2);
        qml->press(Qt::Key_Right);
        QCOMPARE(qml->focused(), input);
        QCOMPARE(input->property("cursorPosition").toInt(), 3);
        qml->press(Qt::Key_Right);
        QCOMPARE(qml->focused()->objectName(), QStringLiteral("right"));
    }
};

// The classes with Q_OBJECT above are declared in this .cpp file, so their meta-object code comes
// in through the .moc file included after this line.
QTEST_MAIN(LoginScreenTest)
#include "login_screen_test.moc"
