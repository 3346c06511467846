// The two channels as the app reaches them: through MethodChannel, answered on the UI
// thread, with the service link aimed at a stand-in socket.
#include "host/shell/channels.h"

#include <sys/stat.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <fstream>

#include "task_runner.h"
#include "fake_socket_server.h"
#include "models/vpn_models.h"
#include "services/vpn_engines.h"

using namespace halvex;
using namespace halvex::host;

namespace {

// Handlers are found in a registry by channel name, so these two strings must equal the names the
// host registers under.
const QString kWireGuard = QStringLiteral("app.halvex.client/wireguard");
const QString kUpdateChannel = QStringLiteral("app.halvex.client/update");

// A failed call reduced to the two parts the tests compare. Anything else the exception may carry
// is dropped.
struct Failure {
    QString code;
    QString message;
};

// The call's error, or an empty code when it succeeded.
Failure failureOf(MethodChannel& channel, const QString& method, const QVariant& args = {}) {
    try {
        // Runs the event loop until the answer is in, which the wireguard channel needs because
        // its answers arrive as queued UI tasks.
        halvex::test::runTask(channel.invokeMethod(method, args));
    } catch (const PlatformException& e) {
        return {e.code(), e.message()};
    }
    // An unexpected success gives an empty code, so a test that expects an error fails on its code
    // comparison.
    return {};
}

// Stands in for the platform launcher: it starts nothing, answers with whatever outcome the test
// set last and keeps the arguments of the latest launch. Tests hold it by shared pointer, so they
// can change it after the channel is registered.
class FakeLauncher : public SetupLauncher {
public:
    std::optional<std::string> dir = std::string("/tmp/HalvexUpdate");
    LaunchOutcome outcome = LaunchOutcome::Started;
    std::string launchedPath;
    void* launchedOwner = nullptr;
    std::optional<std::string> cacheDir() override { return dir; }
    LaunchResult launch(const std::string& path, void* owner) override {
        launchedPath = path;
        launchedOwner = owner;
        // No error detail is given, even for Cancelled or Failed, so the message the tests see for
        // those outcomes comes from the channel itself.
        return {outcome, std::nullopt};
    }
};

class FakePackageInstaller : public PackageInstaller {
public:
    PackageOutcome outcome = PackageOutcome::Started;
    std::string path;
    std::string version;
    PackageResult install(const std::string& p, const std::string& v) override {
        path = p;
        version = v;
        // Every outcome but Started carries an error. Its text "test" is in none of the expected
        // messages, which shows that the channel answers with its own wording.
        return {outcome, outcome == PackageOutcome::Started ? std::nullopt : std::optional<Error>(Error("test"))};
    }
};

}  // namespace

// Each test builds its own registry, so handlers do not carry over between tests. The folder, the
// socket path, the service script and the UI queue are shared by the whole run, and a test that
// listens on the socket path must free it again for the next one.
class ChannelsTest : public QObject {
    Q_OBJECT

    halvex::host::test::TempDir _dir;
    // Both paths are built from _dir while the object is constructed, so _dir has to stay declared
    // above them.
    std::string _socket = _dir / "service.sock";
    std::string _serviceProgram = _dir / "halvex-service";
    UiTaskQueue _queue;

    // Registers the wireguard handlers in `registry` and returns the app's end of the channel. The
    // channel and the registration refer to the registry and to _queue, so both must outlive any
    // call in progress. A socket path or service program the caller has set is kept, while the
    // systemctl and elevation programs are overwritten in every case.
    MethodChannel wireguardChannel(ChannelRegistry& registry, ServicePlatformOptions options = {}) {
        if (options.pipeName.empty()) options.pipeName = _socket;
        if (options.serviceProgram.empty()) options.serviceProgram = _serviceProgram;
        options.systemctlProgram = "";
        options.elevationProgram = "";
        BridgeTimings fast{std::chrono::milliseconds(1), std::chrono::milliseconds(1),
                           std::chrono::seconds(1), std::chrono::seconds(20)};
        // A new bridge and a new throttle for each channel keep one test's failed service starts
        // from influencing the next test.
        auto bridge = std::make_shared<ServiceBridge>(MakeServicePlatform(options), fast,
                                                      std::make_shared<InstallThrottle>());
        RegisterWireGuardChannel(registry, bridge, _queue);
        return MethodChannel(kWireGuard, &registry);
    }

private slots:
    void initTestCase() {
        // The service program exists and can be run but exits at once with status 1, so starting
        // it never yields a service. The temporary stream closes at the end of this statement, so
        // the script is complete before its mode is changed.
        std::ofstream(_serviceProgram) << "#!/bin/sh\nexit 1\n";
        ::chmod(_serviceProgram.c_str(), 0755);
        // Worker threads post their answers to _queue, which then calls this wake function. The
        // queued connection moves the run to this object's thread, where the event loop inside
        // runTask picks it up; without a wake, posted answers would stay in the queue.
        _queue.setWake([this] {
            QMetaObject::invokeMethod(
                this, [this] { _queue.runUiTasks(); }, Qt::QueuedConnection);
        });
    }

    void isSupportedAndConnectReachTheService() {
        halvex::host::test::FakeSocketServer server(_socket);
        QVERIFY(server.start());
        ChannelRegistry registry;
        MethodChannel channel = wireguardChannel(registry);

        // With the service reachable the answer is the boolean true. With no service it is a
        // string naming the reason, as serviceFailures checks.
        QCOMPARE(halvex::test::runTask(channel.invokeMethod(QStringLiteral("isSupported"))), QVariant(true));

        // This reply has no "code" field, so the error takes the channel's general code
        // "wireguard" while the service's text passes through as the message.
        server.setReply(R"({"ok":false,"error":"bad tunnel address"})");
        // A connect call without arguments is still sent, with every field at its default; it
        // becomes requests[1] below.
        Failure f = failureOf(channel, QStringLiteral("connect"));
        QCOMPARE(f.code, QStringLiteral("wireguard"));
        QCOMPARE(f.message, QStringLiteral("bad tunnel address"));

        server.setReply(R"({"ok":true})");
        // One map covers several conversions: the number and the null in "dns" are dropped,
        // leaving two addresses, the 64-bit MTU is accepted, and the quote in the key must be
        // escaped in the JSON. "name", "serverId" and "label" do not appear in the service's
        // request.
        QVariantMap args{{"address", "10.1.0.2/32"},
                         {"dns", QVariantList{1, "1.1.1.1", QVariant(), "9.9.9.9"}},
                         {"mtu", QVariant::fromValue<qint64>(1380)},
                         {"peerPublicKey", "a\"b"},
                         {"endpoint", 51820},  // wrong type: default
                         {"allowedIps", QStringList{"0.0.0.0/0"}},
                         {"persistentKeepalive", 15},
                         {"name", "Zürich"},
                         {"serverId", 7},
                         {"label", "Halvex"}};
        QCOMPARE(halvex::test::runTask(channel.invokeMethod(QStringLiteral("connect"), args)), QVariant());

        // Three calls make three requests: isSupported sends the hello, then come the two
        // connects. The refused connect is not sent a second time.
        auto requests = server.requests();
        QCOMPARE(requests.size(), std::size_t(3));
        QCOMPARE(requests[0], std::string("{\"op\":\"hello\"}\n"));
        QCOMPARE(
            requests[1],
            std::string("{\"op\":\"connect\",\"address\":\"\",\"dns\":[],\"mtu\":1420,\"peerPublicKey\":\"\","
                        "\"endpoint\":\"\",\"allowedIps\":[],\"persistentKeepalive\":25}\n"));
        // The endpoint given as the number 51820 arrives as an empty string, while the valid
        // fields around it keep their values: one bad field does not reset the others.
        QCOMPARE(
            requests[2],
            std::string("{\"op\":\"connect\",\"address\":\"10.1.0.2/32\",\"dns\":[\"1.1.1.1\",\"9.9.9.9\"],"
                        "\"mtu\":1380,\"peerPublicKey\":\"a\\\"b\",\"endpoint\":\"\","
                        "\"allowedIps\":[\"0.0.0.0/0\"],\"persistentKeepalive\":15}\n"));
    }

    // Both ends of the contract together: the provider's tunnel as the app reads it (no
    // MTU or keep-alive given: the contract's defaults), sent by the app's engine, is the
    // service's connect request.
    void theAppsConnectCallIsTheServicesRequest() {
        halvex::host::test::FakeSocketServer server(_socket);
        QVERIFY(server.start());
        server.setReply(R"({"ok":true})");
        ChannelRegistry registry;
        // Called only for the registration. The returned channel is dropped, as the engine below
        // reaches the same handlers through the registry.
        wireguardChannel(registry);
        MethodChannelWireGuardEngine engine(&registry, [] { return QStringLiteral("Halvex"); });

        // The JSON names no allowed addresses, yet the request below holds both full ranges. The
        // host alone would send an empty list, as the connect without arguments shows, so that
        // default is filled in on the app's side.
        const WgTunnelConfig tunnel = WgTunnelConfig::fromJson(QJsonDocument::fromJson(R"({
            "interface": {"address": "10.8.0.5/32", "dns": ["10.8.0.1"]},
            "peer": {"public_key": "xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=", "endpoint": "192.0.2.1:51820"}
        })").object());
        halvex::test::runTask(engine.connect(tunnel, QStringLiteral("Zürich"), QStringLiteral("7")));

        auto requests = server.requests();
        // Exactly one request: connecting through the engine sends no hello first.
        QCOMPARE(requests.size(), std::size_t(1));
        QCOMPARE(requests[0],
                 std::string("{\"op\":\"connect\",\"address\":\"10.8.0.5/32\",\"dns\":[\"10.8.0.1\"],\"mtu\":1420,"
                             "\"peerPublicKey\":\"xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=\","
                             "\"endpoint\":\"192.0.2.1:51820\",\"allowedIps\":[\"0.0.0.0/0\",\"::/0\"],"
                             "\"persistentKeepalive\":25}\n"));
    }

    void resultsHaveTheChannelTypes() {
        halvex::host::test::FakeSocketServer server(
            _socket, R"({"ok":true,"up":true,"rx":10,"tx":5,"handshakeMs":1700000000123})");
        QVERIFY(server.start());
        ChannelRegistry registry;
        MethodChannel channel = wireguardChannel(registry);

        QVariantMap stats = halvex::test::runTask(channel.invokeMethod(QStringLiteral("stats"))).toMap();
        QCOMPARE(stats.value("up"), QVariant(true));
        // The type is checked apart from the value, because toLongLong would also turn a double or
        // a string into 10.
        QCOMPARE(stats.value("rx").typeId(), int(QMetaType::LongLong));
        QCOMPARE(stats.value("rx").toLongLong(), 10);
        QCOMPARE(stats.value("tx").toLongLong(), 5);
        // This value does not fit in 32 bits, so a conversion through int anywhere on the way
        // would show here.
        QCOMPARE(stats.value("handshakeMs").toLongLong(), 1700000000123LL);

        server.setReply(R"({"ok":true,"publicKey":"pk="})");
        QCOMPARE(halvex::test::runTask(channel.invokeMethod(QStringLiteral("publicKey"))),
                 QVariant(QStringLiteral("pk=")));
        // When the service names a code of its own, that code replaces the general "wireguard"
        // one.
        server.setReply(R"({"ok":false,"code":"not_allowed","error":"not allowed"})");
        Failure f = failureOf(channel, QStringLiteral("forget"));
        QCOMPARE(f.code, QStringLiteral("not_allowed"));
        QCOMPARE(f.message, QStringLiteral("not allowed"));
    }

    // No server listens here, so the outcome depends on the service program. If it exists but
    // brings up no service, the code is "vpn_service"; if the file is missing, it is
    // "vpn_service_blocked". The message is the same for both, so callers must tell them apart by
    // code.
    void serviceFailures() {
        ChannelRegistry registry;
        MethodChannel channel = wireguardChannel(registry);
        Failure f = failureOf(channel, QStringLiteral("disconnect"));
        QCOMPARE(f.code, QStringLiteral("vpn_service"));
        QCOMPARE(f.message, QStringLiteral("The VPN service on this computer could not be reached."));
        // isSupported reports an unreachable service as an ordinary result and does not throw,
        // unlike the other methods.
        QCOMPARE(halvex::test::runTask(channel.invokeMethod(QStringLiteral("isSupported"))),
                 QVariant(QStringLiteral("service")));

        // A second registry, because both channels register under the same name.
        ChannelRegistry blockedRegistry;
        ServicePlatformOptions missing;
        missing.serviceProgram = _dir / "no-such-program";
        MethodChannel blocked = wireguardChannel(blockedRegistry, missing);
        f = failureOf(blocked, QStringLiteral("publicKey"));
        QCOMPARE(f.code, QStringLiteral("vpn_service_blocked"));
        QCOMPARE(f.message, QStringLiteral("The VPN service on this computer could not be reached."));
        QCOMPARE(halvex::test::runTask(blocked.invokeMethod(QStringLiteral("isSupported"))),
                 QVariant(QStringLiteral("service_blocked")));
    }

    void unknownMethodsAreNotImplemented() {
        ChannelRegistry registry;
        MethodChannel channel = wireguardChannel(registry);
        // An unknown method must surface as MissingPluginException, not as a PlatformException
        // with an error code. It is checked without a server, so the answer does not depend on the
        // service.
        QVERIFY_THROWS_EXCEPTION(MissingPluginException,
                                 halvex::test::runTask(channel.invokeMethod(QStringLiteral("reboot"))));
    }

    void theUiThreadRunsWhileAnExchangeWaits() {
        // The service side never answers until released: the call must not block the
        // event loop, and its answer must arrive on this (the UI) thread.
        ::unlink(_socket.c_str());
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        // Copies at most one byte less than the field holds. The address was zeroed above, so the
        // path stays terminated.
        std::strncpy(addr.sun_path, _socket.c_str(), sizeof addr.sun_path - 1);
        QVERIFY(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0);
        // Listening is enough for the worker's connect to succeed, since the kernel queues the
        // connection. The worker then waits for a reply until the timer below accepts it.
        QVERIFY(::listen(fd, 4) == 0);

        ChannelRegistry registry;
        MethodChannel channel = wireguardChannel(registry);
        QElapsedTimer clock;
        clock.start();
        auto task = channel.invokeMethod(QStringLiteral("stats"));
        // The reply is held back for 150 ms, so returning in under 100 ms shows that the call did
        // not wait for it.
        QVERIFY(clock.elapsed() < 100);
        QVERIFY(!task.isReady());

        int ticks = 0;
        QTimer ticker;
        QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
        ticker.start(5);
        QTimer::singleShot(150, [fd] {
            int c = ::accept(fd, nullptr, nullptr);
            char buf[256];
            // The request is read before the socket is closed, because closing a Unix socket with
            // unread data can reset the other end and lose the reply.
            ssize_t n = ::recv(c, buf, sizeof buf, 0);
            (void)n;
            const char reply[] = "{\"ok\":true,\"up\":false}\n";
            // The length leaves out the string's closing zero byte, so the reply ends with its
            // newline. MSG_NOSIGNAL turns a closed peer into an error return where SIGPIPE would
            // end the test program.
            ssize_t w = ::send(c, reply, sizeof reply - 1, MSG_NOSIGNAL);
            (void)w;
            ::close(c);
        });
        QVariantMap stats = halvex::test::runTask(std::move(task)).toMap();
        QCOMPARE(stats.value("up"), QVariant(false));
        // About 30 ticks fit into 150 ms at 5 ms each. Asking for only 5 leaves room for a slow
        // machine and still proves that the loop kept running.
        QVERIFY2(ticks >= 5, qPrintable(QString::number(ticks)));
        ::close(fd);
        ::unlink(_socket.c_str());
    }

    void updateChannelTable() {
        auto launcher = std::make_shared<FakeLauncher>();
        // Only the address of this variable matters: it serves as a recognisable window handle.
        int owner = 0;
        ChannelRegistry registry;
        RegisterUpdateChannel(registry, launcher, [&owner] { return static_cast<void*>(&owner); });
        MethodChannel channel(kUpdateChannel, &registry);

        QCOMPARE(halvex::test::runTask(channel.invokeMethod(QStringLiteral("cacheDir"))),
                 QVariant(QStringLiteral("/tmp/HalvexUpdate")));
        // True even though no package installer was passed in, so this answer does not tell
        // whether "installPackage" exists.
        QCOMPARE(halvex::test::runTask(channel.invokeMethod(QStringLiteral("canInstallPackages"))),
                 QVariant(true));
        QVERIFY_THROWS_EXCEPTION(
            MissingPluginException,
            halvex::test::runTask(channel.invokeMethod(QStringLiteral("requestInstallPermission"))));

        struct Case {
            const char* name;
            QVariant args;
            LaunchOutcome outcome;
            QString code;
            QString message;
        };
        // The first four rows set the outcome to Started, so their error can only come from the
        // argument check. The last two pass a valid path and differ in the launcher's outcome
        // alone.
        const Case cases[] = {
            {"no arguments", QVariant(), LaunchOutcome::Started, "INVALID_SETUP", "no file"},
            {"no path", QVariantMap{{"file", "/x"}}, LaunchOutcome::Started, "INVALID_SETUP", "no file"},
            {"empty path", QVariantMap{{"path", ""}}, LaunchOutcome::Started, "INVALID_SETUP", "no file"},
            {"path not a string", QVariantMap{{"path", 3}}, LaunchOutcome::Started, "INVALID_SETUP", "no file"},
            {"declined", QVariantMap{{"path", "/d/setup.exe"}}, LaunchOutcome::Cancelled, "CANCELLED",
             "the setup did not start"},
            {"failed", QVariantMap{{"path", "/d/setup.exe"}}, LaunchOutcome::Failed, "LAUNCH_FAILED",
             "the setup did not start"},
        };
        for (const auto& c : cases) {
            launcher->outcome = c.outcome;
            Failure f = failureOf(channel, QStringLiteral("installSetup"), c.args);
            QVERIFY2(f.code == c.code, c.name);
            QVERIFY2(f.message == c.message, c.name);
        }

        launcher->outcome = LaunchOutcome::Started;
        // The accented letters check that the path reaches the launcher as UTF-8.
        QCOMPARE(halvex::test::runTask(channel.invokeMethod(QStringLiteral("installSetup"),
                                                            QVariantMap{{"path", "/d/Ünï setup.exe"}})),
                 QVariant(true));
        QCOMPARE(launcher->launchedPath, std::string("/d/Ünï setup.exe"));
        // The owner function's result is handed to the launcher unchanged.
        QCOMPARE(launcher->launchedOwner, static_cast<void*>(&owner));

        // The registered handler uses the same launcher object, so clearing the folder affects the
        // next call without registering again.
        launcher->dir.reset();
        Failure f = failureOf(channel, QStringLiteral("cacheDir"));
        QCOMPARE(f.code, QStringLiteral("NO_CACHE_DIR"));
        QCOMPARE(f.message, QStringLiteral("no temp folder"));
    }

    // The Linux host starts no downloaded program: the real launcher refuses, the script
    // never runs.
    void updateChannelStartsNoProgramOnLinux() {
        ChannelRegistry registry;
        RegisterUpdateChannel(registry, MakeSetupLauncher(), [] { return nullptr; });
        MethodChannel channel(kUpdateChannel, &registry);

        std::string setup = _dir / "setup.sh";
        std::string out = _dir / "setup.ran";
        // If it ever ran, the script would write its arguments to `out`, so the existence of that
        // file is the proof of a start.
        std::ofstream(setup) << "#!/bin/sh\necho \"$@\" > '" << out << "'\n";
        ::chmod(setup.c_str(), 0755);
        Failure f = failureOf(channel, QStringLiteral("installSetup"), QVariantMap{{"path", QString::fromStdString(setup)}});
        QCOMPARE(f.code, QStringLiteral("LAUNCH_FAILED"));
        QVERIFY(!QFile::exists(QString::fromStdString(out)));
    }

    // "installPackage" passes the path and the announced version to the package installer
    // and answers by its outcome; without a package installer (Windows) it does not exist.
    void updateChannelInstallsPackages() {
        auto packages = std::make_shared<FakePackageInstaller>();
        ChannelRegistry registry;
        RegisterUpdateChannel(registry, std::make_shared<FakeLauncher>(), [] { return nullptr; }, packages);
        MethodChannel channel(kUpdateChannel, &registry);

        QCOMPARE(halvex::test::runTask(channel.invokeMethod(
                     QStringLiteral("installPackage"),
                     QVariantMap{{"path", "/run/user/1000/HalvexUpdate/update-20.deb"}, {"version", "1.5.0"}})),
                 QVariant(true));
        QCOMPARE(packages->path, std::string("/run/user/1000/HalvexUpdate/update-20.deb"));
        QCOMPARE(packages->version, std::string("1.5.0"));

        struct Case {
            const char* name;
            QVariant args;
            PackageOutcome outcome;
            QString code;
            QString message;
        };
        // Valid arguments shared by the rows that test outcomes and by the last check, so that the
        // arguments cannot be the reason for a failure there.
        const QVariantMap good{{"path", "/d/update-20.deb"}, {"version", "1.5.0"}};
        // A missing or mistyped version gives the same answer as a missing path, "no file". A
        // rejected package shares the code INVALID_PACKAGE with these and is told apart only by
        // its message.
        const Case cases[] = {
            {"no arguments", QVariant(), PackageOutcome::Started, "INVALID_PACKAGE", "no file"},
            {"no version", QVariantMap{{"path", "/d/update-20.deb"}}, PackageOutcome::Started, "INVALID_PACKAGE",
             "no file"},
            {"version not a string", QVariantMap{{"path", "/d/update-20.deb"}, {"version", 2}},
             PackageOutcome::Started, "INVALID_PACKAGE", "no file"},
            {"rejected", good, PackageOutcome::Rejected, "INVALID_PACKAGE", "the package was not installed"},
            {"failed", good, PackageOutcome::Failed, "LAUNCH_FAILED", "the package installer did not start"},
        };
        for (const auto& c : cases) {
            packages->outcome = c.outcome;
            Failure f = failureOf(channel, QStringLiteral("installPackage"), c.args);
            QVERIFY2(f.code == c.code, c.name);
            QVERIFY2(f.message == c.message, c.name);
        }

        ChannelRegistry withoutPackages;
        // The installer argument is left out and defaults to null, which removes the method
        // altogether: the call ends in MissingPluginException, not in an error code.
        RegisterUpdateChannel(withoutPackages, std::make_shared<FakeLauncher>(), [] { return nullptr; });
        MethodChannel windowsLike(kUpdateChannel, &withoutPackages);
        QVERIFY_THROWS_EXCEPTION(MissingPluginException,
                                 halvex::test::runTask(windowsLike.invokeMethod(QStringLiteral("installPackage"), good)));
    }
};

// Supplies main with an application object, which the timers and queued calls above need, and runs
// the private slots in the order they are declared.
QTEST_MAIN(ChannelsTest)
#include "channels_test.moc"
