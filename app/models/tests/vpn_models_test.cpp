// The VPN records: stored forms, the provider's tunnel answer, traffic texts, positions.

#include "models/failures.h"
#include "models/user_profile.h"
#include "models/vpn_models.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

#include <cmath>
#include <limits>

using namespace halvex;

namespace {

// Wraps the text in brackets so that a bare scalar such as 52.5 or null can be read as the only
// element of an array. Text that is not valid JSON leaves the array empty, and at(0) then gives an
// undefined value.
QJsonValue parse(const QByteArray& text) {
    const QJsonDocument doc = QJsonDocument::fromJson("[" + text + "]");
    return doc.array().at(0);
}

// Turns an optional number into text so that a missing one can be a table row too, written "none".
// The default format keeps six significant digits, enough for values such as 52.1.
QString optionalText(const std::optional<double>& v) { return v ? QString::number(*v) : QStringLiteral("none"); }

}  // namespace

// Checks the stored, received and displayed forms of the VPN and account records. Most tests come
// in pairs: Qt Test runs the slot once for each row of the slot with the same name plus "_data",
// QFETCH reads a column of the current row, and QTEST compares a result with the column named in
// it. Column names in the two slots must therefore match exactly.
class VpnModelsTest : public QObject {
    Q_OBJECT
private slots:
    void storedServer_data() {
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<QString>("id");  // "none": not restored
        QTest::addColumn<QString>("region");
        QTest::addColumn<QString>("lat");
        QTest::addColumn<bool>("wireGuard");
        // The number 42 must come back as the text "42", since ids are kept as text whatever their
        // JSON type.
        QTest::newRow("numeric id") << QByteArray(R"({"id":42,"name":"A","region":"asia","lat":52.1,"wg":true})")
                                    << "42" << "asia" << "52.1" << true;
        // A missing name reads as empty text, and a server without an id or a name is not
        // restored.
        QTest::newRow("no name") << QByteArray(R"({"id":"1"})") << "none" << "" << "" << false;
        QTest::newRow("blank id") << QByteArray(R"({"id":"","name":"A"})") << "none" << "" << "" << false;
        QTest::newRow("not an object") << QByteArray(R"(["id"])") << "none" << "" << "" << false;
        // Region names are matched with their case, so "Europe" matches none; the row gets
        // "europe" from the fallback for unknown regions.
        QTest::newRow("wrong region case") << QByteArray(R"({"id":"1","name":"A","region":"Europe"})")
                                           << "1" << "europe" << "none" << false;
        // Stored records are read strictly: a coordinate given as text is dropped and a flag given
        // as 1 counts as false. The server itself is still restored.
        QTest::newRow("text coordinate") << QByteArray(R"({"id":"1","name":"A","region":"middleEast","lat":"52.1","wg":1})")
                                         << "1" << "middleEast" << "none" << false;
    }
    void storedServer() {
        QFETCH(QByteArray, stored);
        QFETCH(QString, id);
        const std::optional<VpnServer> s = VpnServer::fromJson(parse(stored));
        if (id == QLatin1String("none")) {
            QVERIFY(!s);
            return;
        }
        QVERIFY(s);
        QCOMPARE(s->id, id);
        QTEST(nameOf(s->region), "region");
        QTEST(optionalText(s->lat), "lat");
        QTEST(s->wireGuard, "wireGuard");
        // Neither the online state nor the ping is read from the stored form, so a restored server
        // starts with these values whatever the record holds.
        QVERIFY(s->online);
        QCOMPARE(s->pingMs, 0);
    }

    void storedServerRoundTrip() {
        VpnServer s;
        s.id = "7";
        s.name = "Dubai";
        s.country = "United Arab Emirates";
        s.countryCode = "ae";
        s.city = "Dubai";
        s.ip = "203.0.113.9";
        s.region = ServerRegion::middleEast;
        s.lat = 25.2;
        s.lon = 55.3;
        s.wireGuard = true;
        s.pingMs = 80;
        s.online = false;
        const QJsonObject stored = s.toJson();
        QVERIFY(!stored.contains("ping_ms") && !stored.contains("online"));
        // Ping 80 and online false are not written, so the copy to compare with needs ping 0 and
        // online true. Every other field must survive the trip.
        VpnServer expected = s.copyWith(0);
        expected.online = true;
        QCOMPARE(VpnServer::fromJsonText(s.toJsonText()), std::optional(expected));

        // Optional fields leave no key behind when unset: no "lat" without a latitude, and no "wg"
        // when the flag is false.
        VpnServer plain = expected;
        plain.lat.reset();
        plain.wireGuard = false;
        QVERIFY(!plain.toJson().contains("lat"));
        QVERIFY(!plain.toJson().contains("wg"));
    }

    void place_data() {
        QTest::addColumn<QString>("city");
        QTest::addColumn<QString>("country");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("place");
        QTest::addColumn<QString>("placeShort");
        QTest::newRow("city and country") << "Berlin" << "Germany" << "DE" << "Berlin, Germany" << "Berlin, DE";
        // Without a country name the code is not shown either, so both forms are just the city.
        QTest::newRow("no country") << "Berlin" << "" << "DE" << "Berlin" << "Berlin";
        // City and country are compared without regard to case, so a city state is named once, in
        // the city's spelling.
        QTest::newRow("same name") << "singapore" << "Singapore" << "SG" << "singapore" << "singapore";
    }
    void place() {
        VpnServer s;
        QFETCH(QString, city);
        QFETCH(QString, country);
        QFETCH(QString, code);
        s.city = city;
        s.country = country;
        // place() spells out the country name, so the lower-case code set here must not show in
        // its result. The code is put back as given before placeShort(), which shows it unchanged.
        s.countryCode = code.toLower();
        QTEST(s.place(), "place");
        s.countryCode = code;
        QTEST(s.placeShort(), "placeShort");
        QCOMPARE(s.flagEmoji(), code.toUpper());
    }

    // The rows give the two halves of the answer separately, and the test puts them together under
    // "interface" and "peer".
    void tunnelAnswer_data() {
        QTest::addColumn<QByteArray>("interface");
        QTest::addColumn<QByteArray>("peer");
        QTest::addColumn<QStringList>("dns");
        QTest::addColumn<int>("mtu");
        QTest::addColumn<QStringList>("allowedIps");
        QTest::addColumn<int>("keepalive");
        // The key is padded on purpose: the test checks that the parsed key no longer starts with
        // a space.
        const QByteArray peer = R"({"public_key":" PK ","endpoint":"1.2.3.4:51820"})";
        const QStringList everything{"0.0.0.0/0", "::/0"};
        // With only the required fields present, the MTU becomes 1420, the keepalive 25, and the
        // allowed addresses cover all of IPv4 and IPv6.
        QTest::newRow("defaults") << QByteArray(R"({"address":"10.8.0.5/32"})") << peer << QStringList() << 1420
                                  << everything << 25;
        QTest::newRow("mtu as text") << QByteArray(R"({"address":"a","mtu":" 1380 "})") << peer << QStringList() << 1380
                                     << everything << 25;
        // Text that is not a number counts as missing, so the default is used and the answer is
        // not rejected.
        QTest::newRow("mtu unreadable") << QByteArray(R"({"address":"a","mtu":"abc"})") << peer << QStringList() << 1420
                                        << everything << 25;
        // A fractional number is cut toward zero, not rounded: 1400.9 gives 1400.
        QTest::newRow("mtu real") << QByteArray(R"({"address":"a","mtu":1400.9})") << peer << QStringList() << 1400
                                  << everything << 25;
        // List elements are trimmed, blank ones dropped and the number 3 becomes "3". The
        // keepalive arrives as text and is still read as 15.
        QTest::newRow("lists cleaned")
            << QByteArray(R"({"address":"a","dns":[" 10.8.0.1 ","",3]})")
            << QByteArray(R"({"public_key":"PK","endpoint":"e:1","allowed_ips":["10.0.0.0/8"," "],"persistent_keepalive":"15"})")
            << QStringList{"10.8.0.1", "3"} << 1420 << QStringList{"10.0.0.0/8"} << 15;
        // A single text stands for a list of one element. An empty text gives an empty list, which
        // for the allowed addresses brings back the default routes.
        QTest::newRow("single texts") << QByteArray(R"({"address":"a","dns":" 1.1.1.1 "})")
                                      << QByteArray(R"({"public_key":"PK","endpoint":"e:1","allowed_ips":""})")
                                      << QStringList{"1.1.1.1"} << 1420 << everything << 25;
    }
    void tunnelAnswer() {
        QFETCH(QByteArray, interface);
        QFETCH(QByteArray, peer);
        const QJsonObject answer{{"interface", parse(interface)}, {"peer", parse(peer)}};
        const WgTunnelConfig c = WgTunnelConfig::fromJson(answer);
        QTEST(c.dns, "dns");
        QTEST(c.mtu, "mtu");
        QTEST(c.allowedIps, "allowedIps");
        QTEST(c.persistentKeepalive, "keepalive");
        QVERIFY(!c.peerPublicKey.startsWith(' '));
        const QVariantMap map = c.toMap();
        // QVariantMap sorts by key, so the expected names are in alphabetical order however they
        // were inserted. All of them must be present, even when the DNS list is empty.
        QCOMPARE(map.keys(), (QStringList{"address", "allowedIps", "dns", "endpoint", "mtu", "peerPublicKey",
                                          "persistentKeepalive"}));
    }

    void incompleteTunnelAnswers_data() {
        QTest::addColumn<QByteArray>("answer");
        // The endpoint is a single space, which is trimmed before the check for empty fields and
        // so counts as missing.
        QTest::newRow("blank endpoint") << QByteArray(R"({"interface":{"address":"a"},"peer":{"public_key":"k","endpoint":" "}})");
        QTest::newRow("no address") << QByteArray(R"({"interface":{},"peer":{"public_key":"k","endpoint":"e"}})");
        QTest::newRow("peer not an object") << QByteArray(R"({"interface":{"address":"a"},"peer":"k"})");
    }
    void incompleteTunnelAnswers() {
        QFETCH(QByteArray, answer);
        try {
            WgTunnelConfig::fromJson(QJsonDocument::fromJson(answer).object());
            // Reached only when parsing returned normally, which fails the row. All three kinds of
            // incomplete answer must give the same message.
            QFAIL("expected a FormatException");
        } catch (const FormatException& e) {
            QCOMPARE(e.message(), QString("WireGuard configuration is incomplete"));
        }
    }

    void interfaceIp() {
        WgTunnelConfig c;
        c.address = " 10.8.0.5 /32,fd00::5/128";
        QCOMPARE(c.interfaceIp(), QString("10.8.0.5"));
        c.address = "10.8.0.6";
        QCOMPARE(c.interfaceIp(), QString("10.8.0.6"));
    }

    void formatBytes_data() {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << qint64(0) << "0 B";
        QTest::newRow("negative") << qint64(-3) << "0 B";
        QTest::newRow("512") << qint64(512) << "512 B";
        // The last value before the unit changes. Plain bytes are shown without a decimal, larger
        // units with one: 1536 / 1024 gives "1.5 KB".
        QTest::newRow("1023") << qint64(1023) << "1023 B";
        QTest::newRow("1536") << qint64(1536) << "1.5 KB";
        QTest::newRow("1 MB") << qint64(1048576) << "1.0 MB";
        // There is no unit above TB, so 1024 to the fifth power stays at "1024.0 TB". Starting
        // with qint64(1) makes the whole product 64-bit, as it would overflow an int.
        QTest::newRow("1024 TB") << qint64(1) * 1024 * 1024 * 1024 * 1024 * 1024 << "1024.0 TB";
    }
    void formatBytes() {
        QFETCH(qint64, bytes);
        QTEST(VpnTraffic::formatBytes(bytes), "text");
    }

    void trafficFromEngine_data() {
        QTest::addColumn<QString>("received");
        QTest::addColumn<QString>("sent");
        QTest::addColumn<QString>("snapshot");  // "none" or "down|up"
        QTest::newRow("both integers") << "2048" << " 10 " << "2.0 KB|10 B";
        // One plain integer is enough for a snapshot; the other side is then kept as the text it
        // is.
        QTest::newRow("one integer") << "10" << "x" << "10 B|x";
        // Both texts could be shown, but neither is a plain integer, so there is no snapshot.
        QTest::newRow("arrows only") << QString::fromUtf8("↓ 3 MB") << QString::fromUtf8("↑ 1 MB") << "none";
        QTest::newRow("blank") << "10" << "  " << "none";
        // Once the arrow is removed nothing is left, which counts as a missing value even though
        // the other side is a number.
        QTest::newRow("arrow alone") << "10" << QString::fromUtf8(" ↑ ") << "none";
    }
    void trafficFromEngine() {
        QFETCH(QString, received);
        QFETCH(QString, sent);
        QFETCH(QString, snapshot);
        const auto t = VpnTraffic::fromEngine(received, sent);
        QCOMPARE(t ? t->downloaded + "|" + t->uploaded : QString("none"), snapshot);
        QVERIFY(!VpnTraffic::fromEngine(std::nullopt, QString("10")));
        // On its own the formatter accepts text with an arrow and removes it; it is fromEngine()
        // that asks for an integer on at least one side.
        QCOMPARE(VpnTraffic::formatEngineValue(QString::fromUtf8("↓ 3 MB")), std::optional<QString>("3 MB"));
    }

    void coordinates_data() {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QString>("parsed");
        QTest::newRow("number") << QByteArray("52.5") << "52.5";
        QTest::newRow("text") << QByteArray(R"(" 52.1 ")") << "52.1";
        QTest::newRow("bad text") << QByteArray(R"("north")") << "none";
        QTest::newRow("null") << QByteArray("null") << "none";
        // Such texts must never become coordinates: one that does not parse is dropped at once,
        // and one that parses to a non-finite number is dropped by the check that follows.
        QTest::newRow("infinite text") << QByteArray(R"("Infinity")") << "none";
        QTest::newRow("nan text") << QByteArray(R"("NaN")") << "none";
        QTest::newRow("bool") << QByteArray("true") << "none";
    }
    void coordinates() {
        QFETCH(QByteArray, value);
        QTEST(optionalText(GeoPosition::parseCoordinate(parse(value))), "parsed");
    }

    void validCoordinates() {
        const double nan = std::numeric_limits<double>::quiet_NaN();
        QVERIFY(GeoPosition::validCoordinates(52.5, 13.4));
        // The limits themselves are valid: 90 degrees for latitude and 180 for longitude, in
        // either direction.
        QVERIFY(GeoPosition::validCoordinates(-90, 180));
        // A zero latitude alone is a real place on the equator; only the pair 0, 0 on the next
        // line is refused.
        QVERIFY(GeoPosition::validCoordinates(0, 13.4));
        QVERIFY(!GeoPosition::validCoordinates(0, 0));
        QVERIFY(!GeoPosition::validCoordinates(90.5, 0));
        QVERIFY(!GeoPosition::validCoordinates(10, -180.1));
        QVERIFY(!GeoPosition::validCoordinates(nan, 10));
        QVERIFY(!GeoPosition::validCoordinates(std::nullopt, 10));
    }

    void position() {
        // A position can be known without having usable coordinates: the country code is there,
        // while latitude and longitude are both zero.
        const GeoPosition zero = GeoPosition::fromJson(parse(R"({"country_code":" de ","lat":0,"lon":0})"));
        QCOMPARE(zero.countryCode, std::optional<QString>("DE"));
        QVERIFY(zero.isKnown());
        QVERIFY(!zero.hasCoordinates());

        const GeoPosition nothing = GeoPosition::fromJson(parse(R"({"country_code":"  "})"));
        QVERIFY(!nothing.countryCode);
        QVERIFY(!nothing.isKnown());
        // Missing parts are written as explicit nulls, so the three keys are present even for an
        // empty position.
        QCOMPARE(nothing.toJson(), (QJsonObject{{"country_code", QJsonValue::Null}, {"lat", QJsonValue::Null},
                                                {"lon", QJsonValue::Null}}));
        QCOMPARE(GeoPosition::fromJson(parse("[1]")), GeoPosition{});
    }

    void accountStatus_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("status");
        QTest::newRow("padded capitals") << " ACTIVE " << "active";
        QTest::newRow("expired") << "expired" << "expired";
        QTest::newRow("suspended") << "Suspended" << "suspended";
        // Any word outside the known ones, and the empty text too, ends as unknown instead of an
        // error.
        QTest::newRow("other") << "banned" << "unknown";
        QTest::newRow("empty") << "" << "unknown";
    }
    void accountStatus() {
        QFETCH(QString, text);
        QTEST(nameOf(accountStatusFromString(text)), "status");
    }

    // Pins the wording of the failure messages. Some include their arguments, such as the reason
    // key or the stage and detail in brackets, while the reconnect failure leaves its "k" out of
    // the text.
    void failureTexts() {
        QCOMPARE(VpnNotAllowedException("accountExpiredMessage").message(),
                 QString("VPN not allowed: accountExpiredMessage"));
        QCOMPARE(NoVpnServerException(true).message(), QString("No VPN server to connect to"));
        QCOMPARE(VpnReconnectFailedException("k").message(), QString("The VPN could not reconnect"));
        QCOMPARE(QString(ApiException(api_failure::kNotFound, "HTTP 404", 404).what()), QString("HTTP 404"));
        QCOMPARE(ApiException(api_failure::kNotFound, "HTTP 404", 404).code(), api_failure::kNotFound);
        QCOMPARE(VpnConnectFailure("tunnel_start", "exit 3").message(), QString("the VPN could not connect (tunnel_start: exit 3)"));
    }
};

// The guiless main creates a QCoreApplication, so the tests run without a display.
QTEST_GUILESS_MAIN(VpnModelsTest)
#include "vpn_models_test.moc"
