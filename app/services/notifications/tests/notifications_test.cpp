// Connection notifications end to end on a real, private session bus: the delegate and
// the service over the freedesktop plug-in, against a recording notification server.

#include "recording_notification_server.h"
#include "core/platform/desktop_notifier_linux.h"
#include "services/notifications/vpn_notification_service.h"
#include "session_bus.h"
#include "task_runner.h"

#include <QDBusMessage>
#include <QTest>

using namespace halvex;
using namespace halvex::test;

namespace {

// The service with its delegate over the freedesktop plug-in on the client connection.
struct Notifications {
    // Wires the real service, delegate and plug-in together. The delegate keeps a pointer to the
    // service's tap actions, so actions set after its creation still take effect. They only append
    // to taps, which lets tests check both which actions ran and in what order. Notifications are
    // switched on last, once the delegate is in place.
    explicit Notifications(QDBusConnection clientBus) {
        plugin = std::make_shared<FreedesktopNotifier>(clientBus, std::chrono::milliseconds(2000));
        MobileNotificationDelegate::Dependencies deps;
        deps.plugin = plugin;
        deps.tapActions = &service.tapActions();
        deps.brandName = [] { return QStringLiteral("Example VPN"); };
        deps.iconPath = [] { return std::optional<QString>("/opt/example/app_icon.png"); };
        delegate = std::make_shared<MobileNotificationDelegate>(std::move(deps));
        service.setDelegate(delegate);
        service.setOpenWindowAction([this] { taps.append("window"); });
        service.setReconnectAction([this] { taps.append("reconnect"); });
        runTask(service.setEnabled(true));
    }

    std::shared_ptr<FreedesktopNotifier> plugin;
    std::shared_ptr<MobileNotificationDelegate> delegate;
    VpnNotificationService service;
    QStringList taps;
};

// The English title of the dropped-connection notification. Tests also look that notification up
// by it, since the connected one has the brand name as its title.
const QString kDropTitle = QStringLiteral("VPN disconnected unexpectedly");

}  // namespace

class NotificationsTest : public QObject {
    Q_OBJECT

private slots:
    // Each test gets a new bus and a new server, so recorded lists start empty and server ids
    // start at 1. The server has its own connection, separate from the client's, so calls and
    // signals really cross the bus. Without a dbus-daemon the test is skipped, not failed.
    void init() {
        bus = std::make_unique<PrivateSessionBus>();
        if (!bus->running()) QSKIP("dbus-daemon is not available");
        serverBus = bus->connect();
        server = std::make_unique<RecordingNotificationServer>();
        QVERIFY(server->serve(serverBus));
    }
    void cleanup() {
        // The server goes first, while the bus it is registered on still exists.
        server.reset();
        bus.reset();
    }

    void idsTextsAndTheCloseOnDismiss() {
        Notifications n(bus->connect());

        runTask(n.service.showConnected("Berlin 1", "10.8.0.5"));
        QCOMPARE(server->shown.size(), 1);
        const auto connected = server->shown.first();
        QCOMPARE(connected.appName, QString("Example VPN"));
        QCOMPARE(connected.summary, QString("Example VPN"));
        QCOMPARE(connected.body, QString("Connected to Berlin 1"));
        QCOMPARE(connected.icon, QString("/opt/example/app_icon.png"));
        QCOMPARE(connected.actions, (QStringList{"default", ""}));  // a click, no buttons
        QCOMPARE(connected.hints.value("suppress-sound").toBool(), true);

        runTask(n.service.showConnected("Berlin 1", "10.8.0.5"));  // the guard asking again
        QCOMPARE(server->shown.size(), 1);

        runTask(n.service.dismiss());
        // QTRY_COMPARE runs the event loop until the values match or time runs out, so the test
        // does not rely on the close being recorded by the time dismiss ends.
        QTRY_COMPARE(server->closed, QList<uint>{connected.id});

        runTask(n.service.showDisconnected());
        runTask(n.service.showVpnDisconnected());
        runTask(n.service.showAlert("Account suspended", "Your account is suspended."));
        runTask(n.service.showAlert("Nothing", ""));  // an empty alert shows nothing
        // One connected notification from before plus the disconnected, dropped and account ones
        // make four; the repeated connect and the empty alert add nothing.
        QCOMPARE(server->shown.size(), 4);
        QCOMPARE(server->shown.at(1).body, QString("Disconnected"));
        QCOMPARE(server->shown.at(2).summary, kDropTitle);
        QCOMPARE(server->shown.at(2).body, QString("Your connection is no longer secure. Tap to reconnect."));
        QCOMPARE(server->shown.at(3).summary, QString("Account suspended"));

        // Connected to another server: the disconnected and the dropped notifications go
        // first (the tunnel is up again: "no longer secure" would be wrong).
        runTask(n.service.showConnected("Oslo", "Connected"));
        QTRY_COMPARE(server->closed.size(), 3);
        // The first entry is the close from dismiss, so mid(1) leaves the two made by this
        // connect. The comparison also fixes their order: disconnected, then dropped.
        QCOMPARE(server->closed.mid(1), (QList<uint>{server->shown.at(1).id, server->shown.at(2).id}));
        QCOMPARE(server->shown.last().body, QString("Connected to Oslo"));
    }

    void showingAgainReplacesTheNotificationInPlace() {
        Notifications n(bus->connect());
        runTask(n.service.showVpnDisconnected());
        runTask(n.service.showVpnDisconnected());
        // The server records every Notify call, replacements included, so two entries here still
        // mean one notification on screen. The second call must carry the id the server gave the
        // first; a zero there would have opened another one.
        QCOMPARE(server->shown.size(), 2);
        QCOMPARE(server->shown.at(1).replaces, server->shown.at(0).id);
    }

    void switchedOffShowsNothingButStillDismisses() {
        Notifications n(bus->connect());
        runTask(n.service.showConnected("Berlin 1", "Connected"));
        runTask(n.service.setEnabled(false));
        QTRY_COMPARE(server->closed.size(), 1);  // switching off removed it
        runTask(n.service.showConnected("Oslo", "Connected"));
        runTask(n.service.showVpnDisconnected());
        // Only the Berlin notification from before the switch is counted; neither the new server
        // nor the drop got through.
        QCOMPARE(server->shown.size(), 1);
    }

    void aTapBringsTheWindowAndOnTheDropReconnects() {
        Notifications n(bus->connect());
        runTask(n.service.showConnected("Berlin 1", "Connected"));
        // The connected notification stays up beside this one because the two use different ids,
        // so both can be tapped below.
        runTask(n.service.showVpnDisconnected());

        emit server->ActionInvoked(server->find("Example VPN")->id, "default");
        QTRY_COMPARE(n.taps, QStringList{"window"});
        emit server->ActionInvoked(server->find(kDropTitle)->id, "default");
        // The list is cumulative: the first "window" comes from the connected notification, the
        // second together with "reconnect" from the drop, window first.
        QTRY_COMPARE(n.taps, (QStringList{"window", "window", "reconnect"}));
    }

    void aTapSentByAnotherProgramIsIgnored() {
        Notifications n(bus->connect());
        runTask(n.service.showVpnDisconnected());
        // Path, interface, signal name and notification id all match a genuine tap. Only the
        // sending connection differs, so the sender is what the plug-in has to tell them apart by.
        QDBusMessage fake = QDBusMessage::createSignal("/org/freedesktop/Notifications",
                                                       "org.freedesktop.Notifications", "ActionInvoked");
        fake << server->find(kDropTitle)->id << QString("default");
        QVERIFY(bus->connect().send(fake));
        emit server->ActionInvoked(999, "default");  // and a real one, as a marker that both arrived
        // A tap that must not happen cannot be polled for, so the test gives both signals a fixed
        // time to arrive and then checks that nothing was recorded.
        QTest::qWait(100);
        QCOMPARE(n.taps, QStringList{});
    }

    void aNotificationTheUserClosedIsNotClosedAgain() {
        Notifications n(bus->connect());
        runTask(n.service.showConnected("Berlin 1", "Connected"));
        emit server->NotificationClosed(server->shown.first().id, 2);  // dismissed by the user
        // Lets the client hear of the user's close before dismiss runs; otherwise it would still
        // believe the notification is open. The second wait gives an unwanted close call time to
        // show up.
        QTest::qWait(50);
        runTask(n.service.dismiss());
        QTest::qWait(50);
        // Emitting the signal by hand adds nothing to closed; only a CloseNotification call does,
        // so an empty list proves that none was sent.
        QCOMPARE(server->closed, QList<uint>{});
    }

    void withoutANotificationServiceNothingIsShownAndALaterOneIsUsed() {
        // Only the name is given up. The server object stays registered on its connection, so
        // taking the name back below is enough to make it reachable.
        QVERIFY(serverBus.unregisterService("org.freedesktop.Notifications"));
        Notifications n(bus->connect());

        runTask(n.service.showVpnDisconnected());  // nobody serves the name: logged, dropped
        QVERIFY(!n.delegate->initialized());

        QVERIFY(serverBus.registerService("org.freedesktop.Notifications"));
        runTask(n.service.showVpnDisconnected());
        QVERIFY(n.delegate->initialized());
        // One, not two: the notification dropped while the service was away is not kept and shown
        // later.
        QCOMPARE(server->shown.size(), 1);
    }

private:
    std::unique_ptr<PrivateSessionBus> bus;
    // QDBusConnection has no default constructor, so this starts as an unconnected placeholder
    // until init assigns the real connection.
    QDBusConnection serverBus{QString()};
    std::unique_ptr<RecordingNotificationServer> server;
};

// Supplies main with the application object whose event loop the D-Bus signals and waits need. The
// moc file is included below because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(NotificationsTest)
#include "notifications_test.moc"
