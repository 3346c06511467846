/*
 * Drives TunnelManager through connect, disconnect, stats, start-up and shutdown with fakes for
 * the service control, driver, app processes and clock. A test scripts the tunnel service through
 * its status, onStart and onStop, calls make() to build the manager, and then checks the reply,
 * the service, the configuration file and the log. Waits inside an operation use the virtual clock
 * and take no real time. The watch that prepare() starts runs beside the test, so tests that rely
 * on it poll with a real deadline, while the others call checkOwner() or checkTunnel() themselves.
 */
#include "service/manager/tunnel_manager.h"

#include <gtest/gtest.h>

#include "service/manager/tests/temp_dir.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>

#include "sys/testing/fake_service_control.h"
#include "service/manager/exit_reason.h"
#include "service/wgtunnel/driver/tests/fake_driver.h"

namespace halvex::svc {
namespace {

namespace fs = std::filesystem;
using sys::ServiceState;
using sys::ServiceStatus;
using sys::testing::FakeService;
using sys::testing::FakeServiceControl;
using tunnel::testing::FakeDriver;
using namespace std::chrono_literals;

const std::string kTunnelService = "WireGuardTunnel$Halvex";
const std::string kConfText = "[Interface]\nPrivateKey = secret\n";

// Waits run on a clock that only moves when the code under test sleeps.
struct VirtualClock {
    // Atomic because operations may run on other threads than the test's.
    std::atomic<std::int64_t> ms{0};
    WaitClock waitClock() {
        WaitClock c;
        c.now = [this] { return std::chrono::steady_clock::time_point(std::chrono::milliseconds(ms.load())); };
        // A sleep returns at once and only adds its length, so a loop that pauses 10 ms reaches a
        // limit of 1000 ms after 100 rounds. Both functions hold a pointer to this object, which
        // must therefore outlive the manager.
        c.sleep = [this](std::chrono::milliseconds d) { ms += d.count(); };
        return c;
    }
};

// App processes the test can end.
struct FakeProcesses {
    std::mutex mutex;
    // Each flag is shared between this map and the handles given out, so end() is seen by a handle
    // that was opened earlier.
    std::map<std::uint32_t, std::shared_ptr<std::atomic<bool>>> alive;

    void start(std::uint32_t pid) {
        std::lock_guard lock(mutex);
        // A pid started again gets a new flag instead of having the old one set back, so a handle
        // to the ended process keeps reporting the end.
        alive[pid] = std::make_shared<std::atomic<bool>>(true);
    }
    void end(std::uint32_t pid) {
        std::lock_guard lock(mutex);
        *alive.at(pid) = false;
    }
    std::unique_ptr<OwnerProcess> open(std::uint32_t pid) {
        struct Process : OwnerProcess {
            std::shared_ptr<std::atomic<bool>> alive;
            // Reads the atomic flag without the map's mutex, so polling a handle never waits for
            // start(), end() or open().
            bool hasExited() override { return !*alive; }
        };
        std::lock_guard lock(mutex);
        auto it = alive.find(pid);
        // An unknown pid and an ended process both give null, as the real openOwnerProcess does.
        if (it == alive.end() || !*it->second) return nullptr;
        auto p = std::make_unique<Process>();
        p->alive = it->second;
        return p;
    }
};

// With 1066 as the first number the reason is in the second, the service's own code; otherwise the
// first number is itself the system error. So (1066, 3) is an adapter failure and (5, 0) is
// "Access is denied."
ServiceStatus stoppedWith(std::uint32_t win32, std::uint32_t specific) {
    return {.state = ServiceState::Stopped, .win32ExitCode = win32, .serviceSpecificExitCode = specific};
}
const ServiceStatus kRunning{.state = ServiceState::Running, .controlsAccepted = sys::ServiceAccepts::Stop};

class TunnelManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = testing::freshTempDir("halvex-manager");
        logPath = (dir / "log.txt").string();
        logFile = std::fopen(logPath.c_str(), "w");
        log = std::make_unique<Logger>(logFile);
        // The two apps that are alive in every test. Any other pid, such as 4242, cannot be
        // opened.
        processes.start(100);
        processes.start(200);
    }
    void TearDown() override {
        // The manager goes first, since it was built on the log and the log writes to the file
        // closed below.
        manager.reset();
        log.reset();
        std::fclose(logFile);
        fs::remove_all(dir);
    }

    // Builds the manager on the fakes; adjust runs last, so it can override any default set here.
    // When a manager already exists, the new one is built before the old one is destroyed, so a
    // test that needs the old one gone first must reset it.
    TunnelManager& make(std::function<void(TunnelManager::Dependencies&)> adjust = {}) {
        TunnelManager::Dependencies deps;
        deps.connectScm = scm.connector();
        deps.tunnelFile = [](const Caller&, const Request& r) -> Result<std::string> {
            // The one input that fails validation; all other requests get the same text.
            if (r.address == "bad") return Error("bad tunnel address");
            return kConfText;
        };
        deps.ensureDataDir = [this]() -> Status {
            fs::create_directories(dir);
            return {};
        };
        deps.openProcess = [this](std::uint32_t pid) { return processes.open(pid); };
        // Handed over here, so a test that replaces driver has to do it before make(), or call
        // make() again.
        deps.driver = driver;
        deps.confPath = confPath();
        deps.executablePath = "/opt/halvex/halvex-service";
        // Counts the calls instead of touching the machine's settings, so tests can check exactly
        // when the manager puts the system back.
        deps.recoverSystem = [this]() -> Status {
            ++systemRecoveries;
            return {};
        };
        deps.timings.ownerPoll = 5ms;
        deps.clock = clock.waitClock();
        // Reads the member at each call, so a test can change the date after the manager is built.
        deps.systemNow = [this] { return systemNow; };
        if (adjust) adjust(deps);
        manager = std::make_unique<TunnelManager>(std::move(deps), *log);
        return *manager;
    }

    std::string confPath() const { return (dir / "Halvex.conf").string(); }
    bool confExists() const { return fs::exists(confPath()); }

    std::vector<std::string> logLines() {
        std::ifstream in(logPath);
        std::vector<std::string> lines;
        // Relies on every line carrying the 20-character time, since substr() throws for a line
        // shorter than that.
        for (std::string line; std::getline(in, line);) lines.push_back(line.substr(20));  // after the time
        return lines;
    }
    int countLines(const std::string& start) {
        int n = 0;
        // rfind with position 0 can match only at the very start of the line, which makes this a
        // prefix test.
        for (const std::string& l : logLines()) n += l.rfind(start, 0) == 0;
        return n;
    }

    // The tunnel service stops during start-up with these statuses, then runs.
    void scriptStarts(std::vector<ServiceStatus> stops) {
        FakeService& s = scm.add(kTunnelService);
        // The list is captured by value because the handler runs long after this function has
        // returned.
        s.onStart = [stops](FakeService& svc) {
            // starts already includes the current start, so the first one reads index 0. With two
            // stops given, starts 1 and 2 stop and start 3 runs, as does every later one, because
            // the count is not reset between connects.
            std::size_t i = static_cast<std::size_t>(svc.starts) - 1;
            svc.status = i < stops.size() ? stops[i] : kRunning;
        };
    }

    Response connectAs(std::uint32_t pid, std::string endpoint = "198.51.100.7:51820") {
        Request r;
        r.op = "connect";
        r.address = "10.7.0.2/32";
        r.endpoint = std::move(endpoint);
        return manager->connect(Caller{.pid = pid}, r);
    }

    fs::path dir;
    std::string logPath;
    std::FILE* logFile = nullptr;
    std::unique_ptr<Logger> log;
    FakeServiceControl scm;
    std::shared_ptr<FakeDriver> driver = std::make_shared<FakeDriver>();
    FakeProcesses processes;
    VirtualClock clock;
    // The system's date and time as the manager reads it: a plausible day unless a test sets one.
    std::chrono::system_clock::time_point systemNow = std::chrono::sys_days{std::chrono::year{2026} / 6 / 1};
    // Atomic because the watch's thread raises it while the test reads it.
    std::atomic<int> systemRecoveries{0};
    // Declared last and so destroyed first: its callbacks point to the members above.
    std::unique_ptr<TunnelManager> manager;
};

TEST(TunnelExitReason, CoversTheServiceCodesAndSystemErrors) {
    struct Case {
        std::uint32_t win32, specific;
        std::string text;
    } cases[] = {
        {1066, 1, "Unable to open log file"},
        {1066, 2, "Unable to load configuration from path"},
        {1066, 3, "Unable to create network adapter"},
        {1066, 4, "Unable to resolve one or more DNS hostname endpoints"},
        {1066, 10, "Unable to configure adapter network settings"},
        {1066, 15, "An error occurred while running a configuration script command"},
        {1066, 16, "An internal Windows error has occurred"},
        {1066, 17, "An unknown error has occurred"},
        {1066, 777, "An unknown error has occurred"},
        {5, 0, "Access is denied."},
        {1066, 0, "the VPN stopped while starting"},
        {0, 0, "the VPN stopped while starting"},
    };
    // The table covers three rules: a known service code has its own text, an unknown one such as
    // 777 shares the general text, and a zero code, with 1066 or with 0, says only that the VPN
    // stopped while starting.
    for (const Case& c : cases)
        EXPECT_EQ(tunnelExitReason(stoppedWith(c.win32, c.specific)), c.text) << c.win32 << "/" << c.specific;
}

TEST_F(TunnelManagerTest, ConnectRetriesATunnelThatStopsWhileStarting) {
    // Two stops use up two of the three attempts, so the last one allowed is the one that runs.
    scriptStarts({stoppedWith(1066, 3), stoppedWith(1, 0)});
    make();
    Response reply = connectAs(100);

    EXPECT_EQ(reply, okResponse());
    EXPECT_EQ(scm.service(kTunnelService).starts, 3);
    EXPECT_EQ(manager->owner(), 100u);
    EXPECT_TRUE(confExists());
    std::ifstream conf(confPath());
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(conf), {}), kConfText);
    // The file is written under this name and then renamed, so a leftover would mean the rename
    // did not happen.
    EXPECT_FALSE(fs::exists(confPath() + ".tmp"));

    std::vector<std::string> retries;
    for (const std::string& l : logLines())
        if (l.rfind("tunnel stopped while starting", 0) == 0) retries.push_back(l);
    EXPECT_EQ(retries, (std::vector<std::string>{
                           "tunnel stopped while starting (Unable to create network adapter), starting it again "
                           "(attempt 2 of 3)",
                           "tunnel stopped while starting (Incorrect function.), starting it again (attempt 3 of 3)",
                       }));
    EXPECT_EQ(countLines("tunnel up (198.51.100.7:51820, for process 100)"), 1);
    // The pauses between the starts ran on the injected clock.
    EXPECT_GE(clock.ms.load(), 3000);
}

// The connect's answer waits for Running, so the start is looked at every 10 ms, not at
// the clock's usual 100.
TEST_F(TunnelManagerTest, TheStartIsWatchedClosely) {
    scm.add(kTunnelService).onStart = [](FakeService& s) { s.status = {.state = ServiceState::StartPending}; };
    std::vector<std::chrono::milliseconds> pauses;
    make([&](TunnelManager::Dependencies& deps) {
        deps.clock.sleep = [&](std::chrono::milliseconds d) {
            pauses.push_back(d);
            // The first two pauses leave the service starting and the third sets it running, so
            // exactly three pauses of 10 ms are expected.
            if (pauses.size() < 3) return;
            // The fake's services are shared with the manager's calls, so a change made from
            // inside a callback takes the fake's mutex.
            std::lock_guard lock(scm.mutex());
            scm.services().at(kTunnelService).status = kRunning;
        };
    });
    EXPECT_EQ(connectAs(100), okResponse());
    EXPECT_EQ(pauses, std::vector<std::chrono::milliseconds>(3, 10ms));
}

TEST_F(TunnelManagerTest, FailedStartsReportTheReasonAndLeaveNothingBehind) {
    struct Case {
        const char* name;
        std::vector<ServiceStatus> stops;  // one per start; absent: stays starting
        bool neverRuns;
        std::string error;
        const char* code = code::kTunnelStart;
    } cases[] = {
        {"three adapter failures", {stoppedWith(1066, 3), stoppedWith(1066, 3), stoppedWith(1066, 3)}, false,
         "Unable to create network adapter"},
        {"system error 5", {stoppedWith(5, 0), stoppedWith(5, 0), stoppedWith(5, 0)}, false, "Access is denied."},
        {"never running", {}, true, "the VPN did not start in time", code::kTunnelTimeout},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Added anew for each case, so the service's start count begins at zero again, which the
        // check on starts below relies on.
        FakeService& s = scm.add(kTunnelService);
        if (c.neverRuns)
            s.onStart = [](FakeService& svc) { svc.status = {.state = ServiceState::StartPending}; };
        else
            s.onStart = [stops = c.stops](FakeService& svc) { svc.status = stops.at(svc.starts - 1); };
        make();

        Response reply = connectAs(100);
        EXPECT_EQ(reply, errorResponse(c.code, c.error));
        EXPECT_FALSE(confExists());
        EXPECT_EQ(manager->owner(), 0u);
        // This matters most for the case that never runs: the service was still starting at the
        // time-out, and the manager has to stop it.
        EXPECT_EQ(scm.service(kTunnelService).status.state, ServiceState::Stopped);
        // The log is shared by all the cases, but their error texts differ, so each is expected
        // once.
        EXPECT_EQ(countLines("tunnel did not come up: " + c.error), 1);
        // A start that stops is repeated up to three attempts. One that times out is not repeated,
        // so the caller waits for a single time-out only.
        EXPECT_EQ(scm.service(kTunnelService).starts, c.neverRuns ? 1 : 3);
        // Ends this case's manager before the next case puts a new service into the fake.
        manager.reset();
    }
}

// A system clock wildly off is refused before anything is touched: the peer would refuse
// the handshakes it stamps. Either side of the plausible dates, and the edges.
TEST_F(TunnelManagerTest, ConnectIsRefusedWhileTheSystemClockIsWildlyOff) {
    using namespace std::chrono;
    // Both edges are tested from either side: the last refused day before 2026 and the first
    // accepted one, then the last accepted day of 2099 and the first refused one.
    struct Case {
        sys_days date;
        bool refused;
    } cases[] = {
        {sys_days{year{1970} / 1 / 1}, true},    // a clock that lost its battery
        {sys_days{year{2025} / 12 / 31}, true},
        {sys_days{year{2026} / 1 / 1}, false},
        {sys_days{year{2099} / 12 / 31}, false},
        {sys_days{year{2100} / 1 / 1}, true},
    };
    scriptStarts({});
    make();
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(year_month_day(c.date).year()));
        systemNow = c.date;
        Response reply = connectAs(100);
        if (c.refused) {
            EXPECT_EQ(reply, errorResponse(code::kClockWrong, "the system clock is wildly off"));
            // No recorded call at all means the date is checked before the service manager is even
            // contacted.
            EXPECT_TRUE(scm.calls().empty());
            EXPECT_FALSE(confExists());
        } else {
            EXPECT_EQ(reply, okResponse());
            // Takes the configuration file away again; otherwise the refused case at the end would
            // find it and fail.
            EXPECT_EQ(manager->disconnect(), okResponse());
        }
        // An accepted case records calls, and a refused one after it expects an empty list.
        scm.clearCalls();
    }
}

// Breaks one step of the connect at a time, in the order the steps run: validation, service
// manager, stopping the old tunnel, service settings, start. Each fault is cleared before the next
// is set, because an earlier one would end the connect first and hide it.
TEST_F(TunnelManagerTest, ConnectErrorsBeforeAndAtTheStart) {
    make();
    // Validation fails before any service is touched.
    Request bad;
    bad.address = "bad";
    EXPECT_EQ(manager->connect(Caller{.pid = 100}, bad), errorResponse(code::kBadRequest, "bad tunnel address"));
    EXPECT_EQ(countLines("connect: bad tunnel address"), 1);
    EXPECT_TRUE(scm.calls().empty());

    // No service manager.
    scm.connectError = Error("access denied", 5);
    EXPECT_EQ(connectAs(100), errorResponse(code::kTunnelSetup, "access denied"));
    scm.connectError.reset();

    // The running tunnel cannot be stopped.
    scm.add(kTunnelService, {.status = kRunning}).controlError = Error("no way", 5);
    EXPECT_EQ(connectAs(100), errorResponse(code::kTunnelStop, "the previous connection did not stop: no way"));
    scm.service(kTunnelService).controlError.reset();
    // Back to a service that does not run, so the next connect has no old tunnel to stop and gets
    // as far as the settings.
    scm.service(kTunnelService).status = {};

    // The tunnel service cannot be brought up to date.
    scm.service(kTunnelService).updateConfigError = Error("read-only", 5);
    EXPECT_EQ(connectAs(100), errorResponse(code::kTunnelSetup, "could not set up the VPN: read-only"));
    EXPECT_EQ(countLines("tunnel service: read-only"), 1);
    scm.service(kTunnelService).updateConfigError.reset();

    // The start call itself fails: the owner is cleared, the file stays for a later try.
    scm.service(kTunnelService).startError = Error("disabled", 1058);
    EXPECT_EQ(connectAs(100), errorResponse(code::kTunnelSetup, "could not start the VPN: disabled"));
    EXPECT_EQ(countLines("tunnel start: disabled"), 1);
    EXPECT_EQ(manager->owner(), 0u);
    // Unlike a tunnel that started and then failed, where the file is deleted.
    EXPECT_TRUE(confExists());
}

TEST_F(TunnelManagerTest, ConfigurationThatCannotBeMovedIntoPlaceLeavesNoTemporaryFile) {
    scriptStarts({});
    make();
    // A file cannot be renamed over a folder, and the entry inside keeps the folder from being
    // removed as if it were an empty one.
    fs::create_directories(fs::path(confPath()) / "occupied");  // a folder where the file belongs
    Response reply = connectAs(100);
    EXPECT_FALSE(reply["ok"].get<bool>());
    EXPECT_NE(reply["error"].get<std::string>().find("rename"), std::string::npos);
    EXPECT_FALSE(fs::exists(confPath() + ".tmp"));
    // The tunnel must not be started without its configuration in place.
    EXPECT_EQ(scm.service(kTunnelService).starts, 0);
}

TEST_F(TunnelManagerTest, TunnelServiceIsCreatedOrBroughtUpToDate) {
    make();
    auto conn = scm.connect();
    ASSERT_TRUE(conn.ok());

    // The fake has no tunnel service yet, so this call takes the path that creates one.
    ASSERT_TRUE(manager->ensureTunnelService(**conn).ok());
    sys::ServiceConfig created = scm.service(kTunnelService).config;
    EXPECT_EQ(created.serviceType, 0x10u);
    EXPECT_EQ(created.startType, 3u);
    EXPECT_EQ(created.errorControl, 1u);
    EXPECT_EQ(created.displayName, "Halvex tunnel");
    EXPECT_EQ(created.description, "The VPN connection of Halvex while it is on.");
    EXPECT_EQ(created.dependencies, (std::vector<std::string>{"Nsi", "TcpIp"}));
    EXPECT_EQ(created.sidType, 1u);
    EXPECT_EQ(created.commandLine, "/opt/halvex/halvex-service tunnel " + confPath());

    // An existing service from an older install gets the current command line and settings,
    // and keeps what is not ours to set.
    scm.service(kTunnelService).config = {.serviceType = 0x10, .startType = 4, .errorControl = 0,
                                          .commandLine = "old.exe tunnel x", .account = "LocalSystem"};
    ASSERT_TRUE(manager->ensureTunnelService(**conn).ok());
    sys::ServiceConfig updated = scm.service(kTunnelService).config;
    // An update puts quotes around both paths, while the command line of a newly created service
    // has none here, so the two checks expect different strings.
    EXPECT_EQ(updated.commandLine, "\"/opt/halvex/halvex-service\" tunnel \"" + confPath() + "\"");
    // The start type goes from 4 back to 3. Error control and account keep the values of the old
    // install, even though a new service would get error control 1.
    EXPECT_EQ(updated.startType, 3u);
    EXPECT_EQ(updated.errorControl, 0u);
    EXPECT_EQ(updated.account, "LocalSystem");
    EXPECT_EQ(updated.sidType, 1u);
    EXPECT_EQ(updated.dependencies, (std::vector<std::string>{"Nsi", "TcpIp"}));

    // A configuration that cannot be read: the service is used as it is.
    scm.service(kTunnelService).queryConfigError = Error("denied", 5);
    // Failing here would block every connect over settings that may well be fine already.
    EXPECT_TRUE(manager->ensureTunnelService(**conn).ok());
    // Other open errors are returned.
    scm.service(kTunnelService).openError = Error("denied", 5);
    EXPECT_FALSE(manager->ensureTunnelService(**conn).ok());
}

TEST_F(TunnelManagerTest, SecondConnectStopsTheOldTunnelFirstAndTakesOverTheOwner) {
    scriptStarts({});
    make();
    ASSERT_EQ(connectAs(100), okResponse());
    // Drops the start made by the first connect, so the search below can find only the calls of
    // the second.
    scm.clearCalls();

    ASSERT_EQ(connectAs(200, "vpn.example.net:443"), okResponse());
    EXPECT_EQ(manager->owner(), 200u);
    std::vector<std::string> calls = scm.calls();
    auto stop = std::find(calls.begin(), calls.end(), "control 1 " + kTunnelService);
    auto start = std::find(calls.begin(), calls.end(), "start " + kTunnelService);
    // Both calls must be present before their order means anything: a missing stop would equal
    // end() and compare as later than the start.
    ASSERT_NE(stop, calls.end());
    ASSERT_NE(start, calls.end());
    EXPECT_LT(stop, start);
    EXPECT_EQ(scm.service(kTunnelService).starts, 2);

    // The first app ending no longer matters; the second one's does.
    processes.end(100);
    manager->checkOwner();
    EXPECT_EQ(scm.service(kTunnelService).status.state, ServiceState::Running);
    processes.end(200);
    manager->checkOwner();
    EXPECT_EQ(scm.service(kTunnelService).status.state, ServiceState::Stopped);
}

TEST_F(TunnelManagerTest, OwnerWatchSwitchesTheTunnelOffWhenTheAppEnds) {
    scriptStarts({});
    make();
    manager->prepare();  // starts the watch
    ASSERT_EQ(connectAs(100), okResponse());
    ASSERT_TRUE(confExists());

    processes.end(100);
    auto deadline = std::chrono::steady_clock::now() + 5s;
    while ((confExists() || manager->owner() != 0) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(2ms);

    EXPECT_FALSE(confExists());
    EXPECT_EQ(scm.service(kTunnelService).status.state, ServiceState::Stopped);
    EXPECT_EQ(manager->owner(), 0u);
    EXPECT_EQ(countLines("the app (process 100) is gone: switching the VPN off"), 1);
}

TEST_F(TunnelManagerTest, ConnectFromAProcessThatCannotBeOpenedLeavesTheTunnelUntied) {
    scriptStarts({});
    make();
    // This pid was never started, so no handle can be opened. The connect still succeeds, but
    // there is no owner whose end could switch the tunnel off.
    EXPECT_EQ(connectAs(4242), okResponse());
    EXPECT_EQ(manager->owner(), 0u);
    manager->checkOwner();
    EXPECT_EQ(scm.service(kTunnelService).status.state, ServiceState::Running);
}

TEST_F(TunnelManagerTest, DisconnectSentDuringAConnectWaitsForIt) {
    // The tunnel comes up only when the test lets it.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<void> waiting;
    std::atomic<bool> signalled{false};
    scm.add(kTunnelService).onStart = [](FakeService& s) { s.status = {.state = ServiceState::StartPending}; };
    // The first pause of the connect's wait blocks until released, then the tunnel runs.
    make([&](TunnelManager::Dependencies& deps) {
        deps.clock.sleep = [&](std::chrono::milliseconds) {
            // set_value() throws when called twice, and the connect may pause more than once, so
            // only the first pause signals.
            if (!signalled.exchange(true)) waiting.set_value();
            released.wait();
            // Locked only after the wait. Holding the fake's mutex while blocked would stall the
            // disconnect inside the fake and hide whether the manager itself makes it wait.
            std::lock_guard lock(scm.mutex());
            scm.services().at(kTunnelService).status = kRunning;
        };
    });

    auto connecting = std::async(std::launch::async, [&] { return connectAs(100); });
    waiting.get_future().wait();
    auto disconnecting = std::async(std::launch::async, [&] { return manager->disconnect(); });
    // A time-out is the expected result: the disconnect is still held back while the connect is
    // under way.
    EXPECT_EQ(disconnecting.wait_for(50ms), std::future_status::timeout);

    release.set_value();
    EXPECT_EQ(connecting.get(), okResponse());
    EXPECT_EQ(disconnecting.get(), okResponse());
    EXPECT_FALSE(confExists());
    EXPECT_EQ(scm.service(kTunnelService).status.state, ServiceState::Stopped);
    // The connect reached its end before the disconnect took the tunnel down, so it still logged
    // success.
    EXPECT_EQ(countLines("tunnel up"), 1);
}

TEST_F(TunnelManagerTest, DisconnectAndForgetStopTheTunnelAndDeleteTheFile) {
    scriptStarts({});
    make();
    Operations ops = manager->operations();
    // Both operations must have the same effect, and neither needs to know the caller: an empty
    // Caller is enough.
    for (Operation* op : {&ops.disconnect, &ops.forget}) {
        ASSERT_EQ(connectAs(100), okResponse());
        EXPECT_EQ((*op)(Caller{}, Request{}), okResponse());
        EXPECT_FALSE(confExists());
        EXPECT_EQ(manager->owner(), 0u);
        EXPECT_EQ(scm.service(kTunnelService).status.state, ServiceState::Stopped);
    }

    // A tunnel that does not stop: the error is reported and logged, the file still goes.
    ASSERT_EQ(connectAs(100), okResponse());
    // The service stays in StopPending, state 3, so the wait for the stop runs out on the virtual
    // clock and that state appears in the error.
    scm.service(kTunnelService).onStop = [](FakeService& s) { s.status = {.state = ServiceState::StopPending}; };
    Response reply = manager->disconnect();
    EXPECT_FALSE(reply["ok"].get<bool>());
    EXPECT_EQ(reply["error"], "timed out (state 3)");
    EXPECT_EQ(countLines("disconnect: timed out (state 3)"), 1);
    EXPECT_FALSE(confExists());

    scm.connectError = Error("no service manager");
    EXPECT_EQ(manager->disconnect(), errorResponse(code::kTunnelStop, "no service manager"));
}

TEST_F(TunnelManagerTest, StartStopsALeftoverTunnelAndDeletesTheFile) {
    // Sets up what an earlier run can leave behind, a running service and its file, before any
    // manager exists.
    scm.add(kTunnelService, {.status = kRunning});
    { std::ofstream(confPath()) << kConfText; }
    make();
    manager->prepare();
    EXPECT_EQ(scm.service(kTunnelService).status.state, ServiceState::Stopped);
    EXPECT_FALSE(confExists());
    EXPECT_EQ(countLines("a tunnel was still running from before: stopping it"), 1);

    // Nothing running: nothing to say.
    manager.reset();
    make();
    manager->prepare();
    // Both managers write to the same log, so the count staying at 1 shows that the second start
    // added no such line.
    EXPECT_EQ(countLines("a tunnel was still running from before: stopping it"), 1);
}

TEST_F(TunnelManagerTest, ShutdownStopsTheTunnel) {
    scriptStarts({});
    make();
    manager->prepare();
    ASSERT_EQ(connectAs(100), okResponse());
    manager->shutdown();
    EXPECT_EQ(scm.service(kTunnelService).status.state, ServiceState::Stopped);
    EXPECT_FALSE(confExists());
    EXPECT_EQ(manager->owner(), 0u);
}

// A killed tunnel service cannot put the system back (DNS, routing rules): the manager does,
// each time it knows the tunnel has stopped, and never while one still runs.
TEST_F(TunnelManagerTest, TheSystemIsPutBackWheneverTheTunnelHasStopped) {
    // The counter is followed through the whole test: 1 after prepare(), 2 after the disconnect, 3
    // after the owner's end, 4 after the shutdown and 5 after the last shutdown. A connect by
    // itself never raises it.
    scriptStarts({});
    make();
    manager->prepare();
    EXPECT_EQ(systemRecoveries, 1) << "at the manager's start";
    ASSERT_EQ(connectAs(100), okResponse());
    EXPECT_EQ(systemRecoveries, 1) << "not for a tunnel that runs";
    ASSERT_EQ(manager->disconnect(), okResponse());
    EXPECT_EQ(systemRecoveries, 2) << "on a disconnect";
    ASSERT_EQ(connectAs(200), okResponse());
    processes.end(200);
    auto deadline = std::chrono::steady_clock::now() + 5s;
    while (systemRecoveries < 3 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(2ms);
    EXPECT_EQ(systemRecoveries, 3) << "on the owner's loss";

    ASSERT_EQ(connectAs(100), okResponse());
    manager->shutdown();  // (no watch from here on)
    EXPECT_EQ(systemRecoveries, 4) << "at the manager's stop";
    // Operations still work after shutdown(). With no watch running, nothing but the calls below
    // can raise the counter.
    ASSERT_EQ(connectAs(100), okResponse());
    scm.service(kTunnelService).onStop = [](FakeService& svc) { svc.status = {.state = ServiceState::StopPending}; };
    EXPECT_FALSE(manager->disconnect()["ok"].get<bool>());
    EXPECT_EQ(systemRecoveries, 4) << "not while the tunnel service still stops";
    scm.service(kTunnelService).onStop = {};
    // The service has now really stopped, so the next shutdown() may put the system back, which
    // the failed disconnect could not.
    scm.service(kTunnelService).status = stoppedWith(0, 0);
    manager->shutdown();
    EXPECT_EQ(systemRecoveries, 5);
}

// The tunnel service ends without being asked (killed, or its driver gone): the watch
// finds it and cleans up as a disconnect would — configuration file, DNS, owner — once.
TEST_F(TunnelManagerTest, ATunnelThatEndsOnItsOwnIsCleanedUpAfter) {
    scriptStarts({});
    make();
    manager->checkTunnel();  // no tunnel yet: nothing to do
    ASSERT_EQ(connectAs(100), okResponse());
    manager->checkTunnel();
    EXPECT_TRUE(confExists()) << "the tunnel still runs";

    // Changes the status directly, without a stop call, as when the process dies by itself.
    scm.service(kTunnelService).status = stoppedWith(sys::ServiceError::ProcessAborted, 0);
    manager->checkTunnel();
    EXPECT_FALSE(confExists());
    EXPECT_EQ(manager->owner(), 0u);
    // One only, because prepare() has not been called yet and its own recovery is not counted in.
    EXPECT_EQ(systemRecoveries, 1);
    EXPECT_EQ(countLines("the tunnel ended on its own ("), 1);
    // The first check also cleared the manager's record of the tunnel, so a stopped service is no
    // longer news.
    manager->checkTunnel();
    EXPECT_EQ(systemRecoveries, 1) << "once";

    // The watch does it by itself.
    manager->prepare();
    ASSERT_EQ(connectAs(100), okResponse());
    {
        // The watch now reads the fake from its own thread, so this change needs the mutex that
        // the direct one above could do without.
        std::lock_guard lock(scm.mutex());
        scm.services().at(kTunnelService).status = stoppedWith(sys::ServiceError::ProcessAborted, 0);
    }
    auto deadline = std::chrono::steady_clock::now() + 5s;
    while (confExists() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(2ms);
    EXPECT_FALSE(confExists());
    // Includes the line from the first half of the test, so the watch added exactly one.
    EXPECT_EQ(countLines("the tunnel ended on its own ("), 2);
}

// The handshake time counts steps of 100 nanoseconds from the start of 1601, the Windows file
// time, with 0 for a peer that has had none.
tunnel::PeerConfig peer(std::uint64_t rx, std::uint64_t tx, std::uint64_t handshake) {
    tunnel::PeerConfig p;
    p.rxBytes = rx;
    p.txBytes = tx;
    p.lastHandshake = handshake;
    return p;
}

TEST_F(TunnelManagerTest, StatsReportsStateAndCounters) {
    make();
    // No tunnel service at all, or a stopped one.
    EXPECT_EQ(manager->stats(), (Response{{"ok", true}, {"up", false}}));
    scm.add(kTunnelService);
    EXPECT_EQ(manager->stats(), (Response{{"ok", true}, {"up", false}}));

    // Running, and the adapter answers: sums over peers, latest handshake in Unix ms.
    scm.service(kTunnelService).status = kRunning;
    tunnel::InterfaceConfig config;
    // Received bytes add up to 1000 + 500 + 1 = 1501 and sent bytes to 10 + 5 + 1 = 16. The second
    // peer's handshake is 10000 steps, or 1 ms, later than the first's, so the result ends in 001.
    // For the conversion, 116444736000000000 is subtracted and the rest divided by 10000.
    config.peers = {peer(1000, 10, 133485408000000000ULL), peer(500, 5, 133485408000010000ULL), peer(1, 1, 0)};
    driver->addAdapter("Halvex", config);
    EXPECT_EQ(manager->stats(),
              (Response{{"ok", true}, {"up", true}, {"rx", 1501}, {"tx", 16}, {"handshakeMs", 1704067200001ULL}}));
    // stats() opens the adapter at each call, so a handle left open would add up over time.
    EXPECT_EQ(driver->openHandles(), 0);

    // A peer that never completed a handshake.
    config.peers = {peer(0, 148, 0)};
    driver->addAdapter("Halvex", config);
    // Zero stays zero: converting it like a real time would give a moment long before 1970.
    EXPECT_EQ(manager->stats(), (Response{{"ok", true}, {"up", true}, {"rx", 0}, {"tx", 148}, {"handshakeMs", 0}}));

    // The driver cannot read the configuration: up, without counters.
    driver->failConfigurationReads("Halvex", 31);
    // Missing counters are not an error, and the reply leaves the fields out instead of sending
    // zeros that would look like real values.
    EXPECT_EQ(manager->stats(), (Response{{"ok", true}, {"up", true}}));

    // Starting, but no adapter yet.
    scm.service(kTunnelService).status = {.state = ServiceState::StartPending};
    // The new driver knows no adapter. The manager still holds the old one until make() builds
    // another.
    driver = std::make_shared<FakeDriver>();
    make();
    EXPECT_EQ(manager->stats(), (Response{{"ok", true}, {"up", false}}));

    scm.connectError = Error("no service manager");
    EXPECT_EQ(manager->stats(), errorResponse(code::kTunnelSetup, "no service manager"));
}

TEST_F(TunnelManagerTest, StatsWithoutADriverSaysUpWithoutCounters) {
    // Set before make(), which passes it on; the state then comes from the service alone.
    driver = nullptr;
    scm.add(kTunnelService, {.status = kRunning});
    make();
    EXPECT_EQ(manager->stats(), (Response{{"ok", true}, {"up", true}}));
}

}  // namespace
}  // namespace halvex::svc
