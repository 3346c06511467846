/*
 * Runs the whole tunnel service against fakes and checks it from outside: the states and exit
 * codes reported to the host, the log, and what is left in the driver, firewall and network. A
 * typical case writes a configuration, starts the service, waits for Running, disturbs something
 * and stops it; stop() joins the service thread, so checks after it see the final state. Start-up
 * failures run on the test's own thread instead, since the service then ends by itself. The last
 * two tests cover the tunnel name, which is taken from the path before the host is asked to run
 * anything.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <iterator>

#include "service/keys/base64.h"
#include "service/wgtunnel/service/tests/tunnel_fixture.h"
#include "service/wgtunnel/system/error_kinds.h"

namespace halvex::tunnel::testing {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using State = sys::ServiceState;

using TunnelService = TunnelFixture;

TEST_F(TunnelService, StartsStopsAndUndoesEverything) {
    writeConf(fullTunnelConf());
    start();
    ASSERT_TRUE(host->waitForState(State::Running));
    // Taken while the adapter exists: stopping removes it, and the clearDns check below still
    // needs the number.
    const std::uint64_t luid = adapterLuid();
    EXPECT_EQ(host->serviceName(), "WireGuardTunnel$Halvex");
    EXPECT_EQ(network->describe(luid),
              "v4 routes=[0.0.0.0/0] addrs=[10.7.0.5/32] mtu=1420 metric=0 dns=[10.7.0.1] search=[]\n"
              "v6 routes=[::/0] addrs=[fd00::5/128] mtu=1420 metric=0 dns=[2001:db8::53] search=[]\n");
    auto adapter = driver->adapter("Halvex");
    EXPECT_EQ(adapter.state, AdapterState::up);
    EXPECT_TRUE(adapter.logging);
    ASSERT_EQ(adapter.config.peers.size(), 1u);
    // The name resolved to both families; the IPv4 address is the one used.
    EXPECT_EQ(adapter.config.peers[0].endpoint.address.family, AddressFamily::ipv4);
    EXPECT_EQ(adapter.config.peers[0].endpoint.port, 51820);
    EXPECT_EQ(privileges->drops, 1);
    EXPECT_GT(engine->installedFilters().size(), 4u);  // strict: a full tunnel

    EXPECT_EQ(stop(), (ServiceExit{0, 0}));
    // No error is expected, and the value is readable only now that stop() has joined the thread
    // that writes it.
    EXPECT_FALSE(serviceResult);
    EXPECT_FALSE(driver->hasAdapter("Halvex"));
    EXPECT_EQ(engine->openSessionCount(), 0);
    EXPECT_EQ(network->interfaceWatchers(), 0);
    EXPECT_THAT(network->calls(), Contains("clearDns " + std::to_string(luid) + " v6"));

    // The steps in their order, as the log tells them.
    std::vector<std::string> expected = {
        "[Halvex] Starting WireGuard/1.0.0 (Testix 1.0; amd64)",
        "[Halvex] Watching network interfaces",
        "[Halvex] Resolving DNS names",
        "[Halvex] Creating network adapter",
        "[Halvex] Using WireGuardNT/1.2",
        "[Halvex] Enabling firewall rules",
        "[Halvex] Dropping privileges",
        "[Halvex] Setting interface configuration",
        "[Halvex] Setting device v4 addresses",
        "[Halvex] Setting device v6 addresses",
        "[Halvex] Startup complete",
        "[Halvex] Shutting down",
    };
    auto lines = logLines();
    auto at = lines.begin();
    for (const auto& line : expected) {
        // Each search starts at the previous match, so other lines may lie between the expected
        // ones, but an expected line that comes too early is not found.
        at = std::find(at, lines.end(), line);
        ASSERT_NE(at, lines.end()) << "missing or out of order: " << line;
    }
    // Start-pending, start-pending accepting Stop, Running, Stop-pending, Stopped.
    EXPECT_EQ(host->reports(), (std::vector<FakeServiceHost::Report>{{State::StartPending, false},
                                                                      {State::StartPending, true},
                                                                      {State::Running, true},
                                                                      {State::StopPending, false},
                                                                      {State::Stopped, false}}));
}

// Each start-up failure ends the service with its code and leaves nothing behind.
struct StartFailure {
    const char* name;
    std::function<void(TunnelFixture&)> arrange;
    // Win32 code, then the service's own code. 1066 is the Windows code that points to the second
    // number; an error that carries an OS number, such as 5, uses the first and leaves the second
    // 0.
    ServiceExit exit;
    const char* logged;  // the last word of the service about it
};

// gtest leaves TestBody() pure virtual; the empty override lets a test create fixtures as plain
// objects, several in one test, each with its own folder and fakes. The constructor and destructor
// do the set-up and clean-up, so nothing depends on gtest calling SetUp() and TearDown().
class TunnelServiceFailures : public TunnelFixture, public ::testing::WithParamInterface<StartFailure> {
    void TestBody() override {}
};

TEST(TunnelServiceStartFailures, EndWithTheirCodeAndLeaveNothingBehind) {
    const Error denied("denied by the test");
    const std::vector<StartFailure> cases = {
        {"configuration rejected",
         [](TunnelFixture& f) { f.writeConf("[Interface]\nPrivateKey = nonsense\n"); },
         {1066, 2}, "Unable to load configuration from path: "},  // before the name prefix is known
        {"adapter creation fails once",
         [&](TunnelFixture& f) { f.driver->failNext("createAdapter", denied); },
         {1066, 3}, "[Halvex] Unable to create network adapter: Error creating adapter: denied by the test"},
        {"endpoint does not resolve",
         [](TunnelFixture& f) { f.writeConf(fullTunnelConf("nowhere.example:51820")); },
         {1066, 4}, "[Halvex] Unable to resolve one or more DNS hostname endpoints: unable to resolve nowhere.example: no such host"},
        {"firewall fails",
         [&](TunnelFixture& f) { f.engine->failOpen(denied); },
         {1066, 5}, "[Halvex] Unable to enable firewall rules: denied by the test"},
        {"privileges cannot be dropped",
         [&](TunnelFixture& f) { f.privileges->failure = denied; },
         {1066, 14}, "[Halvex] Unable to drop privileges: denied by the test"},
        {"driver configuration fails",
         [&](TunnelFixture& f) { f.driver->failNext("setConfiguration", denied); },
         {1066, 6}, "[Halvex] Unable to set device configuration: denied by the test"},
        {"adapter up fails",
         [&](TunnelFixture& f) { f.driver->failNext("setState", denied); },
         {1066, 7}, "[Halvex] Unable to bring up adapter: denied by the test"},
        {"an OS error number becomes the Win32 exit code",
         [](TunnelFixture& f) { f.driver->failNext("setState", Error("Access is denied.", 5)); },
         {5, 0}, "[Halvex] Unable to bring up adapter: Access is denied."},
        {"no IP interface within the wait",
         [](TunnelFixture& f) { f.announceOnCreate = false; },
         {1066, 3}, "[Halvex] Unable to create network adapter: TCP/IP interface for adapter did not appear after one minute"},
        {"interface configuration fails",
         [](TunnelFixture& f) { f.network->failNext("setRoutes", 0); },
         {1066, 10}, "[Halvex] Unable to configure adapter network settings: unable to set routes: setRoutes failed"},
        {"gated PostUp exits non-zero",
         [](TunnelFixture& f) {
             // Replaces the full-tunnel configuration. The script gate being on and an exit status
             // of 1 make PostUp fail, and the generic command error becomes the Win32 code, with 0
             // as the service's own.
             f.writeConf(fullTunnelConf("vpn.example.com:51820", "PostUp = false\n"));
             f.settings->scripts = true;
             f.scripts->statuses["false"] = 1;
         },
         {os::kGenericCommandFailed, 0}, "[Halvex] An error occurred while running a configuration script command: "},
    };
    for (const StartFailure& c : cases) {
        SCOPED_TRACE(c.name);
        TunnelServiceFailures f;
        // Written before arrange(), which may replace it with a configuration of its own.
        f.writeConf(fullTunnelConf());
        c.arrange(f);
        // No error is returned even though start-up failed: the failure shows in the host's exit
        // codes and the log.
        ASSERT_FALSE(f.runToEnd());
        EXPECT_EQ(f.host->exit(), c.exit);
        auto lines = f.logLines();
        bool found = false;
        // Compared as a prefix, because some messages go on with text the table leaves out, such
        // as what follows "from path: ".
        for (const auto& line : lines) found = found || line.rfind(c.logged, 0) == 0;
        EXPECT_TRUE(found) << "no line starting with: " << c.logged;
        EXPECT_TRUE(lines.back().ends_with("Shutting down"));
        EXPECT_FALSE(f.driver->hasAdapter("Halvex"));
        EXPECT_EQ(f.engine->openSessionCount(), 0);
        EXPECT_EQ(f.network->interfaceWatchers(), 0);
        EXPECT_EQ(f.host->reports().back().state, State::Stopped);
    }
}

TEST_F(TunnelService, AdapterCreationIsRetriedAtBoot) {
    writeConf(fullTunnelConf());
    host->atBoot = true;
    // Two failures, then the third attempt succeeds. Without atBoot a single failure ends the
    // service with {1066, 3}, as the table above shows.
    driver->failNext("createAdapter", Error("not yet"), 2);
    start();
    ASSERT_TRUE(host->waitForState(State::Running));
    EXPECT_TRUE(logged("[Halvex] Retrying adapter creation after failure because system just booted (T+12.5s): not yet"));
    EXPECT_EQ(stop(), (ServiceExit{0, 0}));
}

TEST_F(TunnelService, AdapterCreationGivesUpAfterFifteenAttemptsAtBoot) {
    writeConf(fullTunnelConf());
    host->atBoot = true;
    // Exactly fifteen: a sixteenth attempt would succeed, and runToEnd() would then wait for a
    // Stop that nobody sends.
    driver->failNext("createAdapter", Error("not yet"), 15);
    ASSERT_FALSE(runToEnd());
    EXPECT_EQ(host->exit(), (ServiceExit{1066, 3}));
    int retries = 0;
    for (const auto& line : logLines()) retries += line.find("Retrying adapter creation") != std::string::npos;
    // Fifteen attempts have fourteen gaps; the last failure is final and logs no retry.
    EXPECT_EQ(retries, 14);
}

TEST_F(TunnelService, LockedDatabaseAtBootReportsRunningAtOnce) {
    writeConf(fullTunnelConf());
    host->atBoot = true;
    host->lock = ServiceDatabaseLock{std::chrono::seconds(75), "NT AUTHORITY\\SYSTEM"};
    // Holds start-up at the wait for the IP interfaces, so the early reports can be seen before it
    // completes.
    announceOnCreate = false;
    start();
    ASSERT_TRUE(host->waitForReport({State::Running, true}));  // the wait has begun
    // The second report is Running already, where an ordinary start has StartPending, and it does
    // not accept Stop yet; that comes with the later Running report waited for above.
    EXPECT_EQ(host->reports().at(1), (FakeServiceHost::Report{State::Running, false}));
    EXPECT_TRUE(logged("[Halvex] Starting at boot WireGuard/1.0.0 (Testix 1.0; amd64)"));
    EXPECT_TRUE(logged("[Halvex] SCM locked for 1m15s by NT AUTHORITY\\SYSTEM, marking service as started"));
    arrive(adapterLuid());
    EXPECT_EQ(stop(), (ServiceExit{0, 0}));
    EXPECT_TRUE(logged("[Halvex] Startup complete"));
    EXPECT_THAT(host->reports(), Contains(FakeServiceHost::Report{State::Running, true}));
}

TEST_F(TunnelService, StopBeforeAnyInterfaceEndsNormally) {
    writeConf(fullTunnelConf());
    announceOnCreate = false;
    // The fixture's 50 ms could run out first and end the service with {1066, 3}; a minute leaves
    // time for the Stop to come during the wait.
    start([](SystemSeams&, TunnelServiceOptions& o) { o.timings.interfaceWait = std::chrono::minutes(1); });
    ASSERT_TRUE(host->waitForReport({State::StartPending, true}));  // the wait has begun
    const std::uint64_t luid = adapterLuid();
    EXPECT_EQ(stop(), (ServiceExit{0, 0}));
    EXPECT_FALSE(driver->hasAdapter("Halvex"));
    EXPECT_EQ(engine->openSessionCount(), 0);
    EXPECT_EQ(network->interfaceWatchers(), 0);
    EXPECT_THAT(network->calls(), Contains("setRoutes " + std::to_string(luid) + " v4"));  // the flush
    EXPECT_FALSE(logged("[Halvex] Startup complete"));
}

TEST_F(TunnelService, UnexpectedControlIsLoggedAndIgnored) {
    writeConf(fullTunnelConf());
    start();
    ASSERT_TRUE(host->waitForState(State::Running));
    host->sendControl(128);
    // The ordinary exit codes show that the unknown request left the service running and able to
    // take a Stop.
    EXPECT_EQ(stop(), (ServiceExit{0, 0}));
    EXPECT_TRUE(logged("[Halvex] Unexpected service control request #128"));
}

TEST_F(TunnelService, ScriptsAreSkippedWhileTheGateIsOff) {
    // The two commands show both ways of quoting in the log: backticks around a plain command,
    // double quotes around one that contains a backtick itself.
    writeConf(fullTunnelConf("vpn.example.com:51820", "PreUp = echo `pre`\nPostUp = echo post\n"));
    start();
    ASSERT_TRUE(host->waitForState(State::Running));
    EXPECT_EQ(stop(), (ServiceExit{0, 0}));
    EXPECT_TRUE(scripts->runs().empty());
    EXPECT_TRUE(logged("[Halvex] Skipping execution of script, because dangerous script execution is safely "
                       "disabled: \"echo `pre`\""));
    EXPECT_TRUE(logged("[Halvex] Skipping execution of script, because dangerous script execution is safely "
                       "disabled: `echo post`"));
}

TEST_F(TunnelService, ScriptsRunInOrderWhenTheGateIsOn) {
    writeConf(fullTunnelConf("vpn.example.com:51820", "PreUp = pre\nPostUp = post\nPreDown = predown\nPostDown = postdown\n"));
    settings->scripts = true;
    scripts->outputs["post"] = {"hello from post"};
    start();
    ASSERT_TRUE(host->waitForState(State::Running));
    EXPECT_EQ(stop(), (ServiceExit{0, 0}));
    // Two of the four commands run on the way down, so the list is complete only after stop().
    std::vector<std::string> commands;
    for (const auto& run : scripts->runs()) {
        commands.push_back(run.command);
        EXPECT_EQ(run.tunnelName, "Halvex");
    }
    EXPECT_EQ(commands, (std::vector<std::string>{"pre", "post", "predown", "postdown"}));
    EXPECT_TRUE(logged("[Halvex] Executing: `post`"));
    EXPECT_TRUE(logged("[Halvex] cmd> hello from post"));
}

// PreDown blocks the shutdown until the limit of 20 ms passes and the service calls abortProcess.
// The callback does not end the process but frees the script, so that the service thread can
// finish and be joined.
TEST_F(TunnelService, HungShutdownEndsTheProcessWith777) {
    writeConf(fullTunnelConf("vpn.example.com:51820", "PreDown = hang\n"));
    settings->scripts = true;
    // A PreDown that never ends, until the process is "ended".
    class HangingRunner : public ScriptRunner {
    public:
        Result<int> run(const std::string& command, const std::string&,
                        const std::function<void(const std::string&)>&) override {
            // get_future() may be called once per promise, so this runner takes a single hang.
            if (command == "hang") released.get_future().wait();
            return 0;
        }
        std::promise<void> released;
    };
    auto hanging = std::make_shared<HangingRunner>();
    std::promise<void> abortCalled;
    start([&](SystemSeams& s, TunnelServiceOptions& o) {
        s.scripts = hanging;
        o.timings.shutdownLimit = std::chrono::milliseconds(20);
        o.abortProcess = [&] {
            abortCalled.set_value();
            hanging->released.set_value();
        };
    });
    ASSERT_TRUE(host->waitForState(State::Running));
    host->sendControl(ServiceControlCode::Stop);
    abortCalled.get_future().wait();
    service.join();
    // The wording is fixed: it says 30 seconds although the limit here is 20 ms.
    EXPECT_TRUE(logged("[Halvex] Failed to shutdown after 30 seconds. Probably dead locked. Printing stack and killing."));
    // One space belongs to the prefix, the other four to the dump line, whose indentation is kept.
    EXPECT_TRUE(logged("[Halvex]     waits in futex"));
    EXPECT_FALSE(logged("[Halvex]    "));  // blank lines of the dump are left out
}

TEST_F(TunnelService, ReinitializesAnAdapterFoundDown) {
    writeConf(fullTunnelConf());
    start();
    ASSERT_TRUE(host->waitForState(State::Running));
    driver->forceState("Halvex", AdapterState::down);
    network->fireInterface({adapterLuid(), net::Family::v4, InterfaceChange::added});
    // Checked without waiting, so the adapter has to be up again by the time fireInterface()
    // returns.
    EXPECT_EQ(driver->adapter("Halvex").state, AdapterState::up);
    EXPECT_TRUE(logged("[Halvex] Reinitializing adapter configuration"));
    EXPECT_EQ(stop(), (ServiceExit{0, 0}));
}

// While it runs, a route change of another interface sends keepalives from the new path
// (the peers keep their session and allowed addresses); once stopped, nothing follows
// the routes any more.
TEST_F(TunnelService, NudgesThePeersWhenAnotherInterfacesRoutesChange) {
    writeConf(fullTunnelConf());
    start([](SystemSeams&, TunnelServiceOptions& o) { o.timings.session.pathSettle = std::chrono::milliseconds(0); });
    ASSERT_TRUE(host->waitForState(State::Running));
    const std::size_t before = driver->adapter("Halvex").changes.size();
    // 100 is the Ethernet interface from the fixture; a route of the tunnel's own would cause no
    // nudge.
    network->fireRoute(net::Family::v4, {100, *net::IpPrefix::parse("0.0.0.0/0")});
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Polls because the nudge may arrive after fireRoute() has returned; the time limit turns a
    // missing nudge into a failed check instead of an endless loop.
    while (driver->adapter("Halvex").changes.size() == before && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const FakeDriver::AdapterRecord adapter = driver->adapter("Halvex");
    ASSERT_EQ(adapter.changes.size(), before + 1);
    EXPECT_FALSE(adapter.changes.back().replacePeers);
    ASSERT_EQ(adapter.config.peers.size(), 1u);
    EXPECT_EQ(adapter.config.peers[0].allowedIps.size(), 2u);
    // The nudge sets the keepalive to 0 and back, so 25 here shows that its last step was applied
    // too.
    EXPECT_EQ(adapter.config.peers[0].persistentKeepalive, 25);
    EXPECT_TRUE(logged("[Halvex] Network path changed: sending keepalives from the new path"));
    EXPECT_EQ(stop(), (ServiceExit{0, 0}));
    EXPECT_EQ(network->routeWatchers(), 0);
}

// The private key must not reach the log, an error text or the service's arguments.
TEST_F(TunnelService, PrivateKeyAppearsNowhere) {
    writeConf(fullTunnelConf("vpn.example.com:51820", "PostUp = post\n"));
    settings->scripts = true;
    start();
    ASSERT_TRUE(host->waitForState(State::Running));
    stop();
    // A configuration the reader rejects must not quote the key back either.
    TunnelServiceFailures broken;
    // The extra character spoils the key while leaving its whole text in the rejected line.
    broken.writeConf("[Interface]\nPrivateKey = " + kPrivateKey + "x\n");
    broken.runToEnd();

    auto raw = keys::base64Decode(kPrivateKey);
    ASSERT_TRUE(raw);
    std::string rawKey(raw->begin(), raw->end());
    for (const auto& folder : {dir, broken.dir}) {
        // Read as raw bytes rather than through RingLog::read(), so parts of the file the reader
        // would not return are covered too.
        std::ifstream in(folder / "log.bin", std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // An empty or missing file would let the two searches pass without testing anything.
        ASSERT_FALSE(bytes.empty());
        // Twenty characters are enough to spot a key that was cut off in a log line.
        EXPECT_EQ(bytes.find(kPrivateKey.substr(0, 20)), std::string::npos);
        EXPECT_EQ(bytes.find(rawKey), std::string::npos);
    }
    for (const auto& run : scripts->runs()) EXPECT_THAT(run.command + run.tunnelName, ::testing::Not(HasSubstr(kPrivateKey)));
}

TEST(TunnelName, FromThePath) {
    struct Case {
        const char* path;
        const char* result;
    };
    // The refused names are, in turn, empty, with a space, a reserved Windows device name, and 33
    // characters long.
    const Case cases[] = {
        {"/var/lib/halvex/Halvex.conf", "Halvex"},
        {"/x/Work_1.conf.dpapi", "Work_1"},
        {"/x/Halvex.txt", "Path must end in either .conf.dpapi or .conf"},
        {"/x/Halvex", "Path must end in either .conf.dpapi or .conf"},
        {"/x/.conf", "Tunnel name is not valid"},
        {"/x/bad name.conf", "Tunnel name is not valid"},
        {"/x/NUL.conf", "Tunnel name is not valid"},
        {"/x/abcdefghijabcdefghijabcdefghijabc.conf", "Tunnel name is not valid"},
    };
    for (const Case& c : cases) {
        auto name = tunnelNameFromPath(c.path);
        EXPECT_EQ(name ? *name : name.error().message(), c.result) << c.path;
    }
}

TEST(TunnelName, BadPathFailsBeforeTheDispatcher) {
    FakeServiceHost host;
    SystemSeams seams;
    // The host lives on the stack, so the deleter does nothing. The other seams stay unset: the
    // path has to be refused before any of them is needed.
    seams.host = std::shared_ptr<ServiceHost>(&host, [](ServiceHost*) {});
    TunnelServiceOptions options;
    options.path = "/x/Halvex.txt";
    auto err = runTunnelService(seams, options);
    ASSERT_TRUE(err);
    EXPECT_EQ(err->message(), "Path must end in either .conf.dpapi or .conf");
    // The name is still empty because the host was not asked to run a service, so the error comes
    // back as the return value; the start-up failures above are reported through the host instead.
    EXPECT_EQ(host.serviceName(), "");
}

}  // namespace
}  // namespace halvex::tunnel::testing
