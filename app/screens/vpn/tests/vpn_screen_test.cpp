// The VPN screen as a user meets it: its two arrangements, the list with its section
// headers, region chips and empty states, the status card's texts in every state, and
// keyboard use — Tab reaches the connect button, the search, the chips and every server,
// each showing its focus ring.

#include <QSignalSpy>
#include <QTest>

#include "core/l10n/app_localizations.h"
#include "fake_vpn_screen_port.h"
#include "providers/screen_context_source.h"
#include "qml_harness.h"
#include "widgets/keyboard_navigation.h"

using namespace halvex;
using halvex::test::server;

// The server list holder as the screen binds to it: region and search already applied.
class FakeServers : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool loading MEMBER loading NOTIFY changed)
    Q_PROPERTY(QVariantList servers READ servers NOTIFY changed)
    Q_PROPERTY(QVariantList sections READ sections NOTIFY changed)
    Q_PROPERTY(QString region MEMBER region NOTIFY changed)
    Q_PROPERTY(QString searchText MEMBER searchText NOTIFY changed)
public:
    bool loading = false;
    QString region;
    QString searchText;
    QList<VpnServer> all;
    // Counts the calls to reload(), so a test can prove that Retry reached the holder.
    int reloads = 0;

    Q_INVOKABLE void reload() { ++reloads; }

    // An empty region or an empty search text lets every server through, so with both unset the
    // whole list comes back. The order of `all` is kept. The search looks at the city alone and
    // ignores case.
    QList<VpnServer> shown() const {
        QList<VpnServer> out;
        for (const VpnServer& s : all)
            if ((region.isEmpty() || s.regionName() == region) &&
                (searchText.isEmpty() || s.city.contains(searchText, Qt::CaseInsensitive)))
                out.append(s);
        return out;
    }
    QVariantList servers() const {
        QVariantList out;
        for (const VpnServer& s : shown()) out.append(QVariant::fromValue(s));
        return out;
    }
    // Walks the regions in a fixed order and leaves out those with no match. The servers from
    // init() give americas (New York), europe (Frankfurt, Paris) and asia (Tokyo), and no entry
    // for middleEast or africa. The label is the raw name, such as "asia", while the list test
    // expects "Asia-Pacific" in the header.
    QVariantList sections() const {
        QVariantList out;
        for (const QString name : {"americas", "europe", "asia", "middleEast", "africa"}) {
            QVariantList members;
            for (const VpnServer& s : shown())
                if (s.regionName() == name) members.append(QVariant::fromValue(s));
            if (!members.isEmpty())
                out.append(QVariantMap{{"region", name}, {"label", name}, {"servers", members}});
        }
        return out;
    }
    // Assigning to the fields from C++ emits nothing, so a test calls this afterwards to make the
    // bindings read the new values.
    void update() { emit changed(); }

signals:
    void changed();
};

class VpnScreenTest : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<test::QmlHarness> qml;
    std::shared_ptr<test::FakeVpnScreenPort> port;
    // QML gets this as a bare pointer and the test keeps ownership, so it has to outlive the
    // loaded screen.
    std::unique_ptr<FakeServers> servers;

    // Varies the width alone; the height stays 760. Set up the port and the servers before calling
    // it, so that the screen starts from them.
    QQuickItem* load(int width) {
        return qml->load("VpnScreen {}", QSize(width, 760),
                         {{"servers", QVariant::fromValue<QObject*>(servers.get())}});
    }
    // The list's section headers ("# Europe") and server places, top to bottom.
    QStringList listTexts() {
        QQuickItem* list = qml->find("vpn_server_list");
        // Headers and places come from two separate searches, so joined they are all headers first
        // and then all places.
        QList<QQuickItem*> items = test::QmlHarness::collect(list, "vpn_section_header", true) +
                                   test::QmlHarness::collect(list, "vpn_server_place", true);
        // Sorts by scene position, because y values inside different parents can't be compared
        // with each other. This restores the order the user sees.
        std::sort(items.begin(), items.end(), [](QQuickItem* a, QQuickItem* b) {
            return a->mapToScene({0, 0}).y() < b->mapToScene({0, 0}).y();
        });
        QStringList out;
        for (QQuickItem* item : items)
            out.append((item->objectName() == "vpn_section_header" ? "# " : "") + item->property("text").toString());
        return out;
    }

private slots:
    // Runs before each test and each data row. The language and the keyboard mode are shared by
    // the whole process, and a failed check leaves a test before its last lines, so both are set
    // back here.
    void init() {
        AppLocalizations::setLocale(QLocale(QLocale::English));
        KeyboardNavigation::instance().setActive(false);
        qml = std::make_unique<test::QmlHarness>();
        port = std::make_shared<test::FakeVpnScreenPort>();
        // Has to happen before a screen is loaded: the model looks up its port in the app scope
        // when QML completes it.
        qml->scope.scope->put(vpnScreenPortProvider, std::static_pointer_cast<VpnScreenPort>(port));
        servers = std::make_unique<FakeServers>();
        // The cases differ on purpose: Frankfurt has a measured ping, New York has 0, Tokyo is
        // offline and Paris uses the helper's defaults. Two servers share Europe, so grouping
        // shows.
        servers->all = {server("1", "Frankfurt", "DE", ServerRegion::europe, true, 24),
                        server("2", "New York", "US", ServerRegion::americas, true, 0),
                        server("3", "Tokyo", "JP", ServerRegion::asia, false),
                        server("4", "Paris", "FR", ServerRegion::europe)};
        // The port has its own list beside the holder's; a test that adds servers sets both.
        port->filtered = servers->all;
    }
    void cleanup() {
        // The screen goes first, since it still points at the servers freed on the next line.
        qml.reset();
        servers.reset();
    }

    void twoPanesFrom720Pixels() {
        QVERIFY(load(720));
        QVERIFY(qml->root->property("twoPane").toBool());
        QVERIFY(qml->find("vpn_tv_connect_button")->isVisible());
        // 720 and 719 are the two sides of the limit. The new size reaches the layout through
        // events, so the check after it waits.
        qml->window->resize(719, 760);
        QTRY_VERIFY(!qml->root->property("twoPane").toBool());
    }

    void listGroupsByRegionInFixedOrderAndOneRegionIsFlat() {
        QVERIFY(load(1000));
        // The servers were added as Frankfurt, New York, Tokyo, Paris, so this order can come only
        // from the grouping.
        QTRY_COMPARE(listTexts(),
                     (QStringList{"# Americas", "New York, US", "# Europe", "Frankfurt, DE", "Paris, FR",
                                  "# Asia-Pacific", "Tokyo, JP"}));
        qml->click(qml->find("vpn_region_europe"));
        // The chip writes its region into the holder.
        QCOMPARE(servers->region, QStringLiteral("europe"));
        servers->update();
        QTRY_COMPARE(listTexts(), (QStringList{"Frankfurt, DE", "Paris, FR"}));
        // Ping shows only when measured; an offline server says so.
        QStringList pings;
        // With Europe picked, Frankfurt and Paris are listed; a single text means Paris shows no
        // ping at all, not "0 ms".
        for (QQuickItem* ping : qml->findAll("vpn_server_ping")) pings.append(ping->property("text").toString());
        QCOMPARE(pings, QStringList{"24 ms"});
    }

    void emptyResultsByFilter() {
        QVERIFY(load(1000));
        // No city contains "zzz", so the list is empty because of the search while no region is
        // picked. The region message must then stay hidden. It appears once a region is set too,
        // even with the search text still there.
        servers->searchText = "zzz";
        servers->update();
        QTRY_VERIFY(listTexts().isEmpty());
        QVERIFY(!qml->find("vpn_no_servers_in_region")->isVisible());
        servers->region = "africa";
        servers->update();
        QTRY_VERIFY(qml->find("vpn_no_servers_in_region")->isVisible());
    }

    void emptyListOffersRetry() {
        // Emptied before loading, with no region, no search and loading false, so no filter can
        // explain the empty list and the error with its retry button is expected.
        servers->all.clear();
        QVERIFY(load(1000));
        auto* error = qml->find("vpn_servers_error");
        QTRY_VERIFY(error->isVisible());
        qml->click(qml->find("error_retry_button"));
        QCOMPARE(servers->reloads, 1);
    }

    void statusCardTexts_data() {
        // The status travels as an int and is cast back to the enum in the test.
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("button");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("disconnected") << int(VpnConnectionStatus::disconnected) << "Not connected" << "Connect" << true;
        // The port reports connecting although this screen started nothing, so the model is
        // cancellable and the button offers Cancel.
        QTest::newRow("auto-connect connecting")
            << int(VpnConnectionStatus::connecting) << "Connecting..." << "Cancel" << true;
        QTest::newRow("connected") << int(VpnConnectionStatus::connected) << "Connected" << "Disconnect" << true;
        // The button is disabled here, and the model's toggle ignores this status as well.
        QTest::newRow("disconnecting")
            << int(VpnConnectionStatus::disconnecting) << "Disconnecting..." << "Disconnecting..." << false;
    }
    void statusCardTexts() {
        QFETCH(int, status);
        QFETCH(QString, state);
        QFETCH(QString, button);
        QFETCH(bool, enabled);
        // Set before loading, so the screen starts in this state and no change signal is needed.
        port->statusValue = VpnConnectionStatus(status);
        QVERIFY(load(1000));
        QTRY_COMPARE(qml->find("vpn_tv_state")->property("text").toString(), state);
        auto* action = qml->find("vpn_tv_connect_button");
        QCOMPARE(action->property("text").toString(), button);
        QCOMPARE(action->isEnabled(), enabled);
    }

    void connectedCardShowsTheDetails() {
        port->statusValue = VpnConnectionStatus::connected;
        port->connected = servers->all.first();
        // 3725 s is 1 h (3600) + 2 min (120) + 5 s, shown as 01:02:05.
        port->duration = std::chrono::seconds(3725);
        // The first text is the download and the second the upload, as the two checks below show.
        port->trafficValue = VpnTraffic{QStringLiteral("2.0 MB"), QStringLiteral("512 B")};
        QVERIFY(load(1000));
        auto value = [&](const char* name) { return qml->find(name)->property("value").toString(); };
        QTRY_COMPARE(value("vpn_detail_duration"), QStringLiteral("01:02:05"));
        QCOMPARE(value("vpn_detail_location"), QStringLiteral("Frankfurt, DE"));
        QCOMPARE(value("vpn_detail_vpn_ip"), QStringLiteral("--"));
        // The address and the protocol are not set in this test; they are the fake port's starting
        // values.
        QCOMPARE(value("vpn_detail_real_ip"), QStringLiteral("203.0.113.7"));
        QCOMPARE(value("vpn_detail_protocol"), QStringLiteral("WireGuard"));
        QCOMPARE(value("vpn_detail_uploaded"), QStringLiteral("512 B"));
        QCOMPARE(value("vpn_detail_downloaded"), QStringLiteral("2.0 MB"));
        QCOMPARE(qml->findAll("vpn_server_connected_mark").size(), 1);
        port->protocolValue = VpnProtocol::openVpn;
        port->vpnIpValue = QStringLiteral("10.8.0.5");
        // The model passes this signal straight on as its own, so the bindings have run when emit
        // returns and plain compares are enough.
        emit port->changed();
        QCOMPARE(value("vpn_detail_protocol"), QStringLiteral("OpenVPN"));
        QCOMPARE(value("vpn_detail_vpn_ip"), QStringLiteral("10.8.0.5"));
    }

    void tabReachesEveryControlWithAFocusRing() {
        QVERIFY(load(1000));
        QTRY_VERIFY(qml->focused());
        // The connect button takes focus on arrival.
        QCOMPARE(qml->focused()->objectName(), QStringLiteral("vpn_tv_connect_button"));
        QStringList reached;
        // Pass i looks at the control reached after i presses of Tab. Server tiles share one
        // object name, so `reached` holds that name once.
        for (int i = 0; i < 14; ++i) {
            QQuickItem* item = qml->focused();
            // The search input is accepted by name when it has no showsFocus property; any other
            // control without one counts as having no ring.
            const bool ring = item->property("showsFocus").isValid() ? item->property("showsFocus").toBool()
                              : item->objectName() == "vpn_search_input";
            if (!reached.contains(item->objectName())) reached.append(item->objectName());
            // The first control got its focus on arrival, before any key was pressed, so no ring
            // is demanded of it.
            if (i > 0) QVERIFY2(ring, qPrintable(item->objectName()));
            qml->press(Qt::Key_Tab);
        }
        for (const char* name : {"vpn_tv_connect_button", "vpn_auto_connect", "vpn_launch_on_startup",
                                 "vpn_search_input", "vpn_region_all", "vpn_region_africa", "vpn_server_tile_card"})
            QVERIFY2(reached.contains(name), name);
        // Enter on the connect button connects.
        while (qml->focused()->objectName() != "vpn_tv_connect_button") qml->press(Qt::Key_Tab);
        // The loop above needs Tab to run in a circle: it goes on until the focus comes round to
        // the button again.
        qml->press(Qt::Key_Return);
        // value(0) gives an empty string while no call is recorded, so polling can't read past the
        // end. Comparing 7 characters leaves the server out of the check.
        QTRY_COMPARE(port->calls.value(0).left(7), QStringLiteral("connect"));
    }

    void mouseUseShowsNoRing() {
        QVERIFY(load(1000));
        auto* chip = qml->find("vpn_region_asia");
        qml->click(chip);
        QVERIFY(!KeyboardNavigation::instance().active());
        QVERIFY(!chip->property("showsFocus").toBool());
    }

    // At the smallest window in Arabic the region strip opens at "All" (its right end), a
    // chip that takes the focus is fully shown, and the switches' labels are not cut.
    void arabicAtTheSmallestWindowShowsWhereReadingStarts() {
        // With these three, all five regions have at least one server.
        servers->all.append(server("5", "Toronto", "CA", ServerRegion::americas));
        servers->all.append(server("6", "Nairobi", "KE", ServerRegion::africa));
        servers->all.append(server("7", "Dubai", "AE", ServerRegion::middleEast));
        port->filtered = servers->all;
        AppLocalizations::setLocale(QLocale(QLocale::Arabic));
        // Calls the harness directly because load() fixes the height at 760 and this case needs
        // 600.
        qml->load("VpnScreen {}", QSize(800, 600), {{"servers", QVariant::fromValue<QObject*>(servers.get())}});
        QVERIFY(qml->root);
        QQuickItem* strip = qml->find("vpn_region_strip");
        QVERIFY(strip);
        // Compares the chip's edges in the strip's coordinates. Half a pixel of slack absorbs
        // fractional positions: in a strip 300 wide, a right edge at 300.4 passes and one at 301
        // fails.
        const auto fullyShown = [strip](QQuickItem* chip) {
            const QRectF shown = chip->mapRectToItem(strip, QRectF(0, 0, chip->width(), chip->height()));
            return shown.left() >= -0.5 && shown.right() <= strip->width() + 0.5;
        };
        QTRY_VERIFY(fullyShown(qml->find("vpn_region_all")));

        // Switched on by hand, so the ring is due even if "All" already has the focus and no Tab
        // is pressed.
        KeyboardNavigation::instance().setActive(true);
        // The limit of 20 keeps a broken focus order from hanging the test; the compare after the
        // loop then reports it.
        for (int i = 0; i < 20 && qml->focused() && qml->focused()->objectName() != "vpn_region_all"; ++i)
            qml->press(Qt::Key_Tab);
        QCOMPARE(qml->focused()->objectName(), QStringLiteral("vpn_region_all"));
        QVERIFY(fullyShown(qml->focused()));
        QVERIFY(qml->focused()->property("showsFocus").toBool());
        // Ends as soon as the focus leaves the chips, so it need not know how many there are.
        for (int i = 0; i < 6; ++i) {
            qml->press(Qt::Key_Tab);
            if (!qml->focused()->objectName().startsWith("vpn_region_")) break;
            QVERIFY2(fullyShown(qml->focused()), qPrintable(qml->focused()->objectName()));
        }

        for (const char* name : {"vpn_auto_connect_label", "vpn_launch_on_startup_label"})
            QVERIFY2(!qml->find(name)->property("truncated").toBool(), name);
        AppLocalizations::setLocale(QLocale(QLocale::English));
    }

    void arabicMirrorsTheScreen() {
        AppLocalizations::setLocale(QLocale(QLocale::Arabic));
        QVERIFY(load(1000));
        // One control from each pane is enough: their left edges in the scene tell which pane is
        // on which side.
        auto* button = qml->find("vpn_tv_connect_button");
        auto* list = qml->find("vpn_server_list");
        // The status pane sits on the right, the list on the left.
        QVERIFY(button->mapToScene({0, 0}).x() > list->mapToScene({0, 0}).x());
        AppLocalizations::setLocale(QLocale(QLocale::English));
    }
};

// Supplies main() and runs the private slots as tests. The .moc include is needed because classes
// with Q_OBJECT are defined in a .cpp.
QTEST_MAIN(VpnScreenTest)
#include "vpn_screen_test.moc"
