// The world map: the built-in land grid, the projection for both window shapes, the
// pulses and rings at a clock phase, the routes between live cities, and the rules for the
// live city list fetched once per run.

#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QTest>

#include "screens/login/world_map.h"
#include "http_test_server.h"
#include "task_runner.h"

using namespace halvex;
using namespace std::chrono_literals;

class WorldMapTest : public QObject {
    Q_OBJECT
private slots:
    void init() { LiveCities::instance().resetForTest(); }

    void builtInGridHasTheWorldsShape() {
        const LandGrid& grid = LandGrid::world();
        // Generated from coastline data; a broken resource would draw no land at all.
        QVERIFY2(grid.landCount() > 2800 && grid.landCount() < 3200, qPrintable(QString::number(grid.landCount())));
        struct Place {
            const char* name;
            double lat, lon;
            bool land;
        };
        const Place places[] = {
            {"Sahara", 23, 10, true},          {"central Siberia", 62, 100, true},
            {"Amazon basin", -5, -62, true},   {"central Australia", -25, 134, true},
            {"Great Plains", 40, -100, true},  {"mid-Pacific", 0, -150, false},
            {"South Atlantic", -30, -15, false}, {"Indian Ocean", -20, 80, false},
            {"North Atlantic", 40, -40, false},
        };
        for (const Place& place : places) {
            const auto cell = grid.cellAt(place.lat, place.lon);
            QVERIFY2(cell, place.name);
            QVERIFY2(grid.isLand(cell->first, cell->second) == place.land, place.name);
        }
        QVERIFY(!grid.cellAt(85, 0));
        QVERIFY(!grid.cellAt(-59, 0));
    }

    void gridTextMustBeWholeAndClean() {
        QByteArray row(LandGrid::kColumns, '.');
        QByteArray whole;
        for (int i = 0; i < LandGrid::kRows; ++i) whole += row + '\n';
        QVERIFY(LandGrid::parse(whole));
        QVERIFY(!LandGrid::parse(whole.left(whole.size() - LandGrid::kColumns - 1)));  // a row short
        QByteArray dirty = whole;
        dirty[5] = 'x';
        QVERIFY(!LandGrid::parse(dirty));
    }

    void projectionCentresByWindowShape() {
        // Landscape: 12° E at the horizontal centre, the map's middle at half the height.
        const MapFrame wide(QSizeF(1000, 600));
        QCOMPARE(wide.mapWidth, 1040.0);
        QCOMPARE(wide.project(0, 12).x(), 500.0);
        QCOMPARE(wide.top + wide.mapHeight / 2, 300.0);
        QCOMPARE(wide.pitch, 1040.0 / 160);
        // Portrait: 32° W at the centre, the middle at 40 % of the height, the map at
        // least 1.15 times the height wide.
        const MapFrame tall(QSizeF(400, 800));
        QCOMPARE(tall.mapWidth, 920.0);
        QCOMPARE(tall.project(0, -32).x(), 200.0);
        QCOMPARE(tall.top + tall.mapHeight / 2, 320.0);
        // The map's corners: 180° W, 84° N at the top left.
        QCOMPARE(wide.project(84, -180), QPointF(wide.left, wide.top));
    }

    void bezierRunsFromStartToEnd() {
        const QPointF a(0, 0), c(10, -10), b(20, 0);
        QCOMPARE(bezier(a, c, b, 0), a);
        QCOMPARE(bezier(a, c, b, 1), b);
        QCOMPARE(bezier(a, c, b, 0.5), QPointF(10, -5));
    }

    // The pulses' trail dots along a straight-across route of 100 px, on a 10-px grid.
    void pulseDotsRunAlongTheirRoute_data() {
        QTest::addColumn<int>("route");
        QTest::addColumn<int>("k");
        QTest::addColumn<double>("clock");
        QTest::addColumn<double>("s");  // where on the curve; below 0: not drawn
        QTest::addColumn<double>("alpha");
        QTest::addColumn<double>("radius");
        QTest::newRow("lead dot mid-route") << 0 << 0 << 0.25 << 0.4 << 0.95 << 3.6;
        QTest::newRow("last trail dot, dimmer and smaller") << 0 << 3 << 0.25 << 0.325 << 0.29 << 1.8;
        QTest::newRow("fading out near the end") << 0 << 0 << 19 / 32.0 << 0.95 << 0.38 << 3.6;
        QTest::newRow("trail leaving the start, fading in") << 0 << 1 << 1 / 32.0 << 0.025 << 0.146 << 3.0;
        QTest::newRow("trail not out yet") << 0 << 3 << 1 / 32.0 << -1.0 << 0.0 << 0.0;
        QTest::newRow("pulse resting between runs") << 0 << 0 << 0.75 << -1.0 << 0.0 << 0.0;
        QTest::newRow("later routes run later") << 2 << 0 << 0.0 << 0.58 << 0.95 << 3.6;
    }
    void pulseDotsRunAlongTheirRoute() {
        QFETCH(int, route);
        QFETCH(int, k);
        QFETCH(double, clock);
        QFETCH(double, s);
        QFETCH(double, alpha);
        QFETCH(double, radius);
        const RouteCurve curve = RouteCurve::between(QPointF(0, 0), QPointF(100, 0));
        QCOMPARE(curve.p1, QPointF(50, -22));  // bowed up by 0.22 of the distance
        const Spot dot = pulseDot(curve, route, k, clock, 10);
        QVERIFY2(std::abs(dot.alpha - alpha) < 1e-9, qPrintable(QString::number(dot.alpha)));
        if (s < 0) return;
        QVERIFY(std::abs(dot.radius - radius) < 1e-9);
        const QPointF expected = curve.at(s);
        QVERIFY2(std::hypot(dot.centre.x() - expected.x(), dot.centre.y() - expected.y()) < 1e-6,
                 qPrintable(QStringLiteral("%1,%2").arg(dot.centre.x()).arg(dot.centre.y())));
    }

    void markerRingsExpandAndFadeTwicePerTurn_data() {
        QTest::addColumn<int>("city");
        QTest::addColumn<double>("clock");
        QTest::addColumn<double>("radius");  // in cells
        QTest::addColumn<double>("alpha");
        QTest::newRow("starts at the marker") << 0 << 0.0 << 0.7 << 0.55;
        QTest::newRow("halfway out, half faded") << 0 << 0.25 << 2.4 << 0.275;
        QTest::newRow("second ring of the turn") << 0 << 0.5 << 0.7 << 0.55;
        QTest::newRow("cities out of step, wrapping") << 1 << 0.45 << 3.4 * 0.037 + 0.7 << 0.55 * 0.963;
    }
    void markerRingsExpandAndFadeTwicePerTurn() {
        QFETCH(int, city);
        QFETCH(double, clock);
        QFETCH(double, radius);
        QFETCH(double, alpha);
        const Spot ring = markerRing(QPointF(30, 40), city, clock, 10);
        QCOMPARE(ring.centre, QPointF(30, 40));
        QVERIFY2(std::abs(ring.radius - 10 * radius) < 1e-9, qPrintable(QString::number(ring.radius)));
        QVERIFY2(std::abs(ring.alpha - alpha) < 1e-9, qPrintable(QString::number(ring.alpha)));
        // Thin grids keep a visible stroke.
        QCOMPARE(ringStroke(10), 1.2);
        QCOMPARE(ringStroke(4), 1.0);
    }

    void routesJoinCitiesFarApart() {
        // Three cities close together and one far away: every route must reach far.
        const QList<City> cities = {{50, 5}, {51, 6}, {52, 7}, {35, 139}};
        const QList<Route> routes = routesFor(cities);
        QCOMPARE(routes, (QList<Route>{{0, 3}, {1, 3}, {2, 3}, {3, 1}}));
        // At most twelve routes.
        QList<City> many;
        for (int i = 0; i < 30; ++i) many.append({-50.0 + 3 * i, -170.0 + 11 * i});
        QCOMPARE(routesFor(many).size(), 12);
        // Nothing far enough: no route.
        QVERIFY(routesFor({{10, 10}, {11, 11}, {12, 12}}).isEmpty());
    }

    void liveListRules() {
        int answers = 0;
        QByteArray body;
        test::HttpTestServer server([&](const test::HttpRequest& request) {
            ++answers;
            test::HttpResponse response;
            response.body = request.path == "/api/locations" ? body : QByteArray("{}");
            return response;
        });
        QNetworkAccessManager network;
        const QString base = server.baseUrl() + QStringLiteral("/api");
        LiveCities& live = LiveCities::instance();

        // Two usable locations (the third is malformed): the built-in cities stay, and
        // the next map tries again.
        body = R"({"locations":[{"lat":40.7,"lon":-74},{"lat":"x","lon":1},{"lat":51.5,"lon":-0.1}]})";
        test::runTask(live.load(base, &network));
        QVERIFY(live.cities().isEmpty());
        // Positions that round to the same whole degrees count once.
        body = R"({"locations":[{"lat":40.71,"lon":-74.01},{"lat":40.6,"lon":-73.8},
                                {"lat":51.5,"lon":-0.1},{"lat":35.7,"lon":139.7},{"lat":-33.9,"lon":151.2}]})";
        test::runTask(live.load(base, &network));
        QCOMPARE(live.cities().size(), 4);
        QCOMPARE(live.cities().first(), (City{40.71, -74.01}));
        // Once set, the list is never fetched again this run.
        test::runTask(live.load(base, &network));
        QCOMPARE(answers, 2);
    }

    void answersWithoutAListEndTheLoad_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("server error") << 500 << QByteArray(R"({"locations":[]})");
        QTest::newRow("not an object") << 200 << QByteArray("[1,2,3]");
        QTest::newRow("locations not a list") << 200 << QByteArray(R"({"locations":{}})");
        // A usable list, but the answer is over the 1-MiB cap.
        QTest::newRow("answer over 1 MiB")
            << 200 << QByteArray(R"({"locations":[{"lat":40.7,"lon":-74},{"lat":51.5,"lon":-0.1},)"
                                 R"({"lat":35.7,"lon":139.7},{"lat":-33.9,"lon":151.2}])")
                          + QByteArray(1100 * 1024, ' ') + QByteArray("}");
    }
    void answersWithoutAListEndTheLoad() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        test::HttpTestServer server([&](const test::HttpRequest&) {
            test::HttpResponse response;
            response.status = status;
            response.body = body;
            return response;
        });
        QNetworkAccessManager network;
        test::runTask(LiveCities::instance().load(server.baseUrl(), &network));
        QVERIFY(LiveCities::instance().cities().isEmpty());
        QVERIFY(!LiveCities::instance().loading());
    }

    void slowProviderIsGivenUp() {
        test::HttpTestServer server([](const test::HttpRequest&) {
            test::HttpResponse response;
            response.hang = true;
            return response;
        });
        QNetworkAccessManager network;
        test::runTask(LiveCities::instance().load(server.baseUrl(), &network, 50ms));
        QVERIFY(!LiveCities::instance().loading());
    }
};

QTEST_MAIN(WorldMapTest)
#include "world_map_test.moc"
