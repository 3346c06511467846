// The tray: its menu and tooltip for each connection status and brand, the icon
// lookup lines, and what each click and menu item does.

#include <QTest>

#include "core/platform/testing/fake_tray_icon.h"
#include "services/system_tray_service.h"

using namespace halvex;
using Status = VpnConnectionStatus;

namespace {

// The menu as one line: "[label]" for a disabled line, "key:label" for an item, "-" for
// a separator.
QString describe(const QList<TrayMenuItem>& menu) {
    QStringList parts;
    for (const TrayMenuItem& item : menu) {
        // The kind is tested before the enabled flag, so a separator prints "-" whatever that flag
        // holds. A disabled line loses its key, which lets an expectation tell a line that only
        // shows the status from one that can be chosen.
        if (item.kind == TrayMenuItem::Kind::separator)
            parts << QStringLiteral("-");
        else if (!item.enabled)
            parts << QLatin1Char('[') + item.label + QLatin1Char(']');
        else
            parts << item.key + QLatin1Char(':') + item.label;
    }
    return parts.join(QLatin1Char(' '));
}

// The service takes the icon and two callbacks that capture this, so icon, brand and exits are
// declared before it: they exist when its constructor runs and are destroyed after it. A Tray must
// stay where it was built, since the callbacks point into it.
struct Tray {
    testing::FakeTrayIcon icon;
    QString brand = QStringLiteral("Halvex");
    // Exit codes passed to the service's last callback, in order. Empty means the service has not
    // asked the application to end.
    QList<int> exits;
    SystemTrayService service{icon, [this] { return brand; }, QStringLiteral("/opt/halvex/app_icon.ico"),
                              [this](int code) { exits << code; }};
};

}  // namespace

class TrayTest : public QObject {
    Q_OBJECT
private slots:
    void menuPerStatus_data() {
        QTest::addColumn<Status>("status");
        QTest::addColumn<QString>("tooltip");
        QTest::addColumn<QString>("menu");
        QTest::newRow("disconnected") << Status::disconnected << "Acme - Disconnected"
                                      << "[Acme - Disconnected] - toggle:Connect - open:Open - quit:Quit";
        QTest::newRow("connecting") << Status::connecting << "Acme - Connecting..."
                                    << "[Acme - Connecting...] - toggle:Disconnect - open:Open - quit:Quit";
        QTest::newRow("connected") << Status::connected << "Acme - Connected"
                                   << "[Acme - Connected] - toggle:Disconnect - open:Open - quit:Quit";
        // No toggle while disconnecting: two separators in a row.
        QTest::newRow("disconnecting") << Status::disconnecting << "Acme - Disconnecting..."
                                       << "[Acme - Disconnecting...] - - open:Open - quit:Quit";
    }
    void menuPerStatus() {
        QFETCH(Status, status);
        QFETCH(QString, tooltip);
        QFETCH(QString, menu);
        Tray tray;
        // Differs from the default "Halvex", so a brand name fixed in the service would show up in
        // both comparisons.
        tray.brand = QStringLiteral("Acme");
        tray.service.init();
        tray.service.updateStatus(status);
        QCOMPARE(tray.icon.toolTip, tooltip);
        QCOMPARE(describe(tray.icon.menu), menu);
    }

    void brandChangeRenamesTooltipAndStatusLine() {
        Tray tray;
        tray.service.init();
        tray.service.updateStatus(Status::connected);
        tray.brand = QStringLiteral("Acme VPN");
        // The brand is read through a callback and assigning the field signals nothing, so
        // refresh() is needed to make the service ask again.
        tray.service.refresh();
        QCOMPARE(tray.icon.toolTip, QStringLiteral("Acme VPN - Connected"));
        QCOMPARE(tray.icon.menu.first().label, QStringLiteral("Acme VPN - Connected"));
    }

    void missingIconOnlyLogs() {
        Tray tray;
        tray.icon.failIcon = true;
        // Both messages have to be registered before init() logs them. Qt Test also fails the test
        // when a registered message never arrives, so these lines check the log as well as silence
        // it.
        QTest::ignoreMessage(QtInfoMsg, "[TRAY] Looking for icon at: /opt/halvex/app_icon.ico (exists: false)");
        QTest::ignoreMessage(QtInfoMsg,
                             "[TRAY] Failed to set icon: cannot read an image from /opt/halvex/app_icon.ico");
        tray.service.init();
        QCOMPARE(describe(tray.icon.menu).count(QStringLiteral("open:Open")), 1);
    }

    void clicksAndItemsRunTheirActions() {
        Tray tray;
        QStringList ran;
        tray.service.setOpenAction([&] { ran << QStringLiteral("open"); });
        tray.service.setToggleAction([&] { ran << QStringLiteral("toggle"); });
        tray.service.setQuitAction([&] { ran << QStringLiteral("quit"); });
        tray.service.init();
        tray.icon.click();
        tray.icon.rightClick();
        tray.icon.choose(QStringLiteral("toggle"));
        tray.icon.choose(QStringLiteral("open"));
        tray.icon.choose(QStringLiteral("elsewhere"));
        tray.icon.choose(QStringLiteral("quit"));
        // The left click gives the first "open" and the two known keys give "toggle" and "open".
        // The right click only raises menuPopUps, and the key "elsewhere" matches no item, so
        // neither adds an entry.
        QCOMPARE(ran, (QStringList{"open", "toggle", "open", "quit"}));
        QCOMPARE(tray.icon.menuPopUps, 1);
        // With a quit action set, quitting is left to that action: the service neither calls the
        // exit callback nor destroys the icon.
        QVERIFY(tray.exits.isEmpty());
        QVERIFY(!tray.icon.destroyed);
    }

    void unsetActionsDoNothingButQuitStillEnds() {
        Tray tray;
        tray.service.init();
        tray.icon.click();
        tray.icon.choose(QStringLiteral("toggle"));
        tray.icon.choose(QStringLiteral("open"));
        QVERIFY(tray.exits.isEmpty());
        // Without a quit action the service ends the application itself: it destroys the icon and
        // passes exit code 0 to the callback.
        tray.icon.choose(QStringLiteral("quit"));
        QVERIFY(tray.icon.destroyed);
        QCOMPARE(tray.exits, QList<int>{0});
    }

    void removedIconIsNotRebuilt() {
        Tray tray;
        tray.service.init();
        tray.icon.failDestroy = true;
        tray.service.remove();  // the failure is swallowed
        // Emptied by hand after remove(), so that a menu rebuilt by the status change below could
        // not be mistaken for the one init() left behind.
        tray.icon.menu.clear();
        tray.service.updateStatus(Status::connected);
        QVERIFY(tray.icon.menu.isEmpty());
    }
};

QTEST_MAIN(TrayTest)
#include "tray_test.moc"
