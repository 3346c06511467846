// Idle CPU of the app's screens: each screen is shown in a window, left alone until its
// entrance animations are over, and the process's CPU time is measured over a quiet
// stretch. Prints one line per screen with the share of one core, against a blank window
// measured the same way (the floor), and what woke the process meanwhile.
//
//   halvex-idle-bench [seconds per screen, default 10]
//   halvex-idle-bench --map-frames DIR      the sign-in map at eight clock phases, landscape
//                                           and portrait, as PNG files in DIR
//   halvex-idle-bench --compare DIR1 DIR2   the largest difference of a colour channel
//                                           between the same files of two such folders
//
// The platform is whatever Qt picks (QT_QPA_PLATFORM); the software scene graph is used
// unless QT_QUICK_BACKEND says otherwise, as on machines without a GPU.

#include <sys/resource.h>

#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHash>
#include <QTimer>
#include <QGuiApplication>
#include <QQuickWindow>
#include <QTest>
#include <algorithm>
#include <cstdio>

#include "core/l10n/app_localizations.h"
#include "providers/screen_context_source.h"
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

// Runs the event loop for `ms` without waking it more than the screen does.
void idle(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Counts the events delivered while it is installed, by kind and receiver: what wakes a
// screen that should be still.
class WakeCounter : public QObject {
public:
    WakeCounter() { QCoreApplication::instance()->installEventFilter(this); }
    ~WakeCounter() override { QCoreApplication::instance()->removeEventFilter(this); }

    bool eventFilter(QObject* receiver, QEvent* event) override {
        const QEvent::Type type = event->type();
        if (type == QEvent::Timer || type == QEvent::UpdateRequest || type == QEvent::MetaCall) {
            const char* kind = type == QEvent::Timer ? "timer" : type == QEvent::UpdateRequest ? "frame" : "call";
            ++_counts[QStringLiteral("%1 %2").arg(QLatin1String(kind), QLatin1String(receiver->metaObject()->className()))];
            ++_total;
        }
        return false;
    }

    // "N/s: the three most frequent sources".
    QString summary(double seconds) const {
        QList<std::pair<int, QString>> sorted;
        for (auto it = _counts.cbegin(); it != _counts.cend(); ++it) sorted.append({it.value(), it.key()});
        std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
        QStringList top;
        for (qsizetype i = 0; i < std::min<qsizetype>(3, sorted.size()); ++i)
            top << QStringLiteral("%1 %2").arg(sorted[i].second).arg(sorted[i].first);
        return QStringLiteral("%1 wake-ups/s").arg(double(_total) / seconds, 0, 'f', 1) +
               (top.isEmpty() ? QString() : QStringLiteral(" (") + top.join(QStringLiteral(", ")) + QLatin1Char(')'));
    }

private:
    QHash<QString, int> _counts;
    int _total = 0;
};

// Shows the QML, waits out the entrance, then measures. Answers the share of one core in
// percent, or a negative number when the screen could not be shown.
double measure(const char* name, const QByteArray& qml, const QVariantMap& properties,
               const std::function<void(test::QmlHarness&)>& prepare, int seconds, double floor,
               bool hidden = false) {
    test::QmlHarness harness;
    prepare(harness);
    if (!harness.load(qml, QSize(1100, 760), properties)) {
        std::printf("%-34s could not load\n", name);
        return -1;
    }
    idle(3000);
    if (hidden) harness.window->hide();  // closed to the tray
    const double before = cpuSeconds();
    QElapsedTimer wall;
    wall.start();
    WakeCounter wakes;
    idle(seconds * 1000);
    const double elapsed = double(wall.elapsed()) / 1000.0;
    const double share = 100.0 * (cpuSeconds() - before) / elapsed;
    std::printf("%-34s %6.2f %% of one core", name, share);
    if (floor > 0) std::printf("  (%.1fx the blank window, %+.2f points)", share / floor, share - floor);
    std::printf("\n%-34s %s\n", "", qPrintable(wakes.summary(elapsed)));
    std::fflush(stdout);
    return share;
}

// The map still at fixed clock phases, for comparing two builds' pictures.
int writeMapFrames(const QString& folder) {
    QDir().mkpath(folder);
    Motion::instance().setReduced(true);  // no clock of its own: the phases below hold
    for (const QSize size : {QSize(1100, 760), QSize(600, 900)}) {
        test::QmlHarness harness;
        if (!harness.load("WorldMapBackground { accent: \"#ff3d8bfd\" }", size)) return 1;
        QQuickItem* cities = harness.find(QStringLiteral("world_map_cities"));
        for (int phase = 0; phase < 8; ++phase) {
            cities->setProperty("clock", 0.05 + phase / 8.0);
            idle(100);
            const QString name = QStringLiteral("%1/map-%2x%3-%4.png").arg(folder).arg(size.width()).arg(size.height()).arg(phase);
            if (!harness.window->grabWindow().save(name)) return 1;
        }
    }
    return 0;
}

// Prints, per file of the first folder, the largest channel difference to its namesake in
// the second and how many pixels differ at all.
int compareFrames(const QString& first, const QString& second) {
    int worst = 0;
    for (const QString& name : QDir(first).entryList({QStringLiteral("*.png")}, QDir::Files, QDir::Name)) {
        const QImage a = QImage(first + QLatin1Char('/') + name).convertToFormat(QImage::Format_ARGB32);
        const QImage b = QImage(second + QLatin1Char('/') + name).convertToFormat(QImage::Format_ARGB32);
        if (a.size() != b.size()) {
            std::printf("%s: sizes differ\n", qPrintable(name));
            return 1;
        }
        int largest = 0;
        qint64 differing = 0;
        for (int y = 0; y < a.height(); ++y) {
            const QRgb* ra = reinterpret_cast<const QRgb*>(a.constScanLine(y));
            const QRgb* rb = reinterpret_cast<const QRgb*>(b.constScanLine(y));
            for (int x = 0; x < a.width(); ++x) {
                const int d = std::max({std::abs(qRed(ra[x]) - qRed(rb[x])), std::abs(qGreen(ra[x]) - qGreen(rb[x])),
                                        std::abs(qBlue(ra[x]) - qBlue(rb[x]))});
                largest = std::max(largest, d);
                differing += d > 0;
            }
        }
        worst = std::max(worst, largest);
        std::printf("%-24s largest channel difference %3d, %lld pixels differ\n", qPrintable(name), largest, differing);
    }
    std::printf("largest over all: %d of 255\n", worst);
    return 0;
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
    Q_PROPERTY(QString region MEMBER region NOTIFY filterChanged)
    Q_PROPERTY(QString searchText MEMBER searchText NOTIFY filterChanged)
public:
    bool loading() const { return false; }
    QVariantList servers, sections;
    QString region, searchText;
    Q_INVOKABLE void reload() {}
signals:
    void filterChanged();
};

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc == 3 && QByteArray(argv[1]) == "--map-frames") return writeMapFrames(QString::fromLocal8Bit(argv[2]));
    if (argc == 4 && QByteArray(argv[1]) == "--compare")
        return compareFrames(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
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

    auto nothing = [](test::QmlHarness&) {};
    const double floor = measure("blank window (floor)", "Item {}", {}, nothing, seconds, 0);
    Motion::instance().setReduced(false);
    measure("login screen (animated map)", "LoginScreen {}", loginProperties, nothing, seconds, floor);
    measure("login screen, window hidden", "LoginScreen {}", loginProperties, nothing, seconds, floor, true);
    Motion::instance().setReduced(true);
    measure("login screen (reduced motion)", "LoginScreen {}", loginProperties, nothing, seconds, floor);
    Motion::instance().setReduced(false);
    measure("VPN screen, disconnected", "VpnScreen {}", vpnProperties, port(VpnConnectionStatus::disconnected),
            seconds, floor);
    measure("VPN screen, connected", "VpnScreen {}", vpnProperties, port(VpnConnectionStatus::connected), seconds,
            floor);
    return 0;
}

#include "idle_cpu.moc"
