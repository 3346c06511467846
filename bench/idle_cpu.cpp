// Idle CPU of the app's screens: each screen is shown in a window, left alone until its
// entrance animations are over, and the process's CPU time is measured over a quiet
// stretch. Prints one line per screen with the share of one core.
//
//   halvex-idle-bench [seconds per screen, default 10]
//
// The platform is whatever Qt picks (QT_QPA_PLATFORM); the software scene graph is used
// unless QT_QUICK_BACKEND says otherwise, as on machines without a GPU.

#include <sys/resource.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQuickWindow>
#include <QTest>
#include <cstdio>

#include "core/l10n/app_localizations.h"
#include "fake_vpn_screen_port.h"
#include "qml_harness.h"
#include "widgets/motion.h"

using namespace halvex;

namespace {

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

void idle(int ms) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
}

// Shows the QML, waits out the entrance, then measures.
void measure(const char* name, const QByteArray& qml, const QVariantMap& properties,
             const std::function<void(test::QmlHarness&)>& prepare, int seconds) {
    test::QmlHarness harness;
    prepare(harness);
    if (!harness.load(qml, QSize(1100, 760), properties)) {
        std::printf("%-34s could not load\n", name);
        return;
    }
    idle(3000);
    const double before = cpuSeconds();
    QElapsedTimer wall;
    wall.start();
    idle(seconds * 1000);
    const double used = cpuSeconds() - before;
    std::printf("%-34s %6.2f %% of one core\n", name, 100.0 * used / (double(wall.elapsed()) / 1000.0));
    std::fflush(stdout);
}

}  // namespace

// The account holder and router the login screen needs, idle.
class IdleAuth : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool busy READ busy CONSTANT)
    Q_PROPERTY(QString errorMessage READ errorMessage CONSTANT)
    Q_PROPERTY(bool signedIn READ signedIn CONSTANT)
public:
    bool busy() const { return false; }
    QString errorMessage() const { return {}; }
    bool signedIn() const { return false; }
};

class IdleServers : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool loading READ loading CONSTANT)
    Q_PROPERTY(QVariantList servers MEMBER servers CONSTANT)
    Q_PROPERTY(QVariantList sections MEMBER sections CONSTANT)
    Q_PROPERTY(QString region MEMBER region)
    Q_PROPERTY(QString searchText MEMBER searchText)
public:
    bool loading() const { return false; }
    QVariantList servers, sections;
    QString region, searchText;
    Q_INVOKABLE void reload() {}
};

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    AppLocalizations::setLocale(QLocale(QLocale::English));

    IdleAuth auth;
    IdleServers servers;
    QVariantList europe;
    for (int i = 0; i < 12; ++i) {
        VpnServer s = test::server(QString::number(i), QStringLiteral("City %1").arg(i), QStringLiteral("DE"),
                                   ServerRegion::europe, true, 20 + i);
        servers.servers.append(QVariant::fromValue(s));
        europe.append(QVariant::fromValue(s));
    }
    servers.sections = {QVariantMap{{"region", "europe"}, {"label", "Europe"}, {"servers", europe}}};
    const QVariantMap loginProperties{{"auth", QVariant::fromValue<QObject*>(&auth)},
                                      {"router", QVariant::fromValue<QObject*>(&auth)}};
    const QVariantMap vpnProperties{{"servers", QVariant::fromValue<QObject*>(&servers)}};
    auto port = [](VpnConnectionStatus status) {
        return [status](test::QmlHarness& harness) {
            auto fake = std::make_shared<test::FakeVpnScreenPort>();
            fake->statusValue = status;
            if (status == VpnConnectionStatus::connected) {
                fake->connected = test::server("1", "Frankfurt", "DE", ServerRegion::europe);
                fake->trafficValue = VpnTraffic{QStringLiteral("1.2 MB"), QStringLiteral("300 KB")};
            }
            harness.scope.scope->put(vpnScreenPortProvider, std::static_pointer_cast<VpnScreenPort>(fake));
        };
    };

    Motion::instance().setReduced(false);
    measure("login screen (animated map)", "LoginScreen {}", loginProperties, [](auto&) {}, seconds);
    Motion::instance().setReduced(true);
    measure("login screen (reduced motion)", "LoginScreen {}", loginProperties, [](auto&) {}, seconds);
    Motion::instance().setReduced(false);
    measure("VPN screen, disconnected", "VpnScreen {}", vpnProperties, port(VpnConnectionStatus::disconnected),
            seconds);
    measure("VPN screen, connected", "VpnScreen {}", vpnProperties, port(VpnConnectionStatus::connected), seconds);
    return 0;
}

#include "idle_cpu.moc"
