/*
 * Runs the pitfall checks against in-memory readers and compares the exact log lines. A Fixture
 * puts the fakes into a SystemState and collects what the checks log; each test fills the fakes
 * first, then calls a check or an evaluate function and inspects the lines. Most cases call the
 * check directly on the test's thread. The last test covers the scheduling, first with a starter
 * that only stores the jobs and then with the default one, which uses a real thread.
 */
#include <gtest/gtest.h>

#include <future>
#include <map>
#include <mutex>
#include <set>

#include "service/wgtunnel/pitfalls/pitfalls.h"

namespace halvex::pitfalls {
namespace {

using net::Family;
using net::IpAddress;
using net::IpPrefix;

// For literals known to be valid; value() is taken without a check, so a typing error in a test
// address fails here and not in the check under test.
IpAddress ip(const char* text) { return IpAddress::parse(text).value(); }
IpPrefix prefix(const char* text) { return IpPrefix::parse(text).value(); }
// The offset is the position after the last backslash. Without a backslash, rfind gives npos and
// adding 1 wraps to 0, so the whole string is the file name.
KernelModule module(const std::string& path) { return KernelModule{path, path.rfind('\\') + 1}; }

class FakeServices : public ServiceConfigReader {
public:
    std::map<std::string, ServiceConfig> services;
    Result<ServiceConfig> query(const std::string& name) override {
        auto it = services.find(name);
        // A missing service is an error, not a default ServiceConfig, so the test can tell it
        // apart from a service that is present and enabled.
        if (it == services.end()) return Error("The specified service does not exist as an installed service.", 1060);
        return it->second;
    }
};

class FakeModules : public KernelModuleReader {
public:
    std::vector<KernelModule> modules;
    std::map<std::string, FileVersion> versions;  // by the path asked for
    Result<std::vector<KernelModule>> loadedModules() override { return modules; }
    Result<FileVersion> fileVersion(const std::string& path) override {
        auto it = versions.find(path);
        // An exact match on the path is required, so a version is found only if the check builds
        // the full path with its prefix.
        if (it == versions.end()) return Error("The system cannot find the file specified.", 2);
        return it->second;
    }
};

struct FakeInterface {
    std::string alias;
    bool up = true;
    IpInterfaceSettings settings;
};

class FakeRoutes : public RouteReader {
public:
    std::vector<Route> table;
    bool tableFails = false;
    std::map<std::uint64_t, FakeInterface> interfaces;
    // Counts ipInterface calls, which lets a test see whether the check reuses the settings within
    // one route.
    int settingsLookups = 0;

    Result<std::vector<Route>> routes(Family family) override {
        if (tableFails) return Error("Access is denied.", 5);
        std::vector<Route> ofFamily;
        // Filters by family as the real table query does, while keeping the order of the table,
        // which the check walks from front to back.
        for (const Route& r : table)
            if (r.destination.family() == family) ofFamily.push_back(r);
        return ofFamily;
    }
    bool interfaceUp(std::uint64_t luid) override {
        auto it = interfaces.find(luid);
        return it != interfaces.end() && it->second.up;
    }
    Result<IpInterfaceSettings> ipInterface(std::uint64_t luid, Family) override {
        // Counted before the lookup, so failed reads are included.
        ++settingsLookups;
        auto it = interfaces.find(luid);
        if (it == interfaces.end()) return Error("Element not found.", 1168);
        return it->second.settings;
    }
    std::string interfaceAlias(std::uint64_t luid) override {
        auto it = interfaces.find(luid);
        return it == interfaces.end() ? std::string() : it->second.alias;
    }
};

struct Fixture {
    std::shared_ptr<SystemState> state = std::make_shared<SystemState>();
    // The state owns the fakes once the constructor has run; these raw pointers only give tests
    // access to the concrete types and are valid as long as the state is.
    FakeServices* services = new FakeServices;
    FakeModules* modules = new FakeModules;
    FakeRoutes* routes = new FakeRoutes;
    std::mutex mutex;
    std::vector<std::string> lines;
    // Captures this, so the fixture must outlive every job that logs through it. The lock is
    // needed because a job may log from another thread.
    LogLine log = [this](const std::string& line) {
        std::lock_guard lock(mutex);
        lines.push_back(line);
    };

    Fixture() {
        state->services.reset(services);
        state->modules.reset(modules);
        state->routes.reset(routes);
    }
};

const char* const kDnsCacheWarning =
    "Warning: the \"DNS Client\" (dnscache) service is disabled; please re-enable it";
const char* const kNetKvmWarning =
    "Warning: the VirtIO network driver (NetKVM) is out of date and may cause known problems; please update to "
    "v100.85.104.20800 or later";
std::string weakHostWarning(const std::string& name) {
    return "Warning: the \"" + name + "\" interface has Forwarding/WeakHostSend enabled, which will cause routing loops";
}

TEST(Pitfalls, DnsCacheWarnsOnlyWhenDisabled) {
    struct Case {
        std::optional<std::uint32_t> startType;  // none: the service is missing
        bool warns;
    };
    // The value 4 is the only one that may warn. The empty case leaves the service out of the
    // fake, so query fails and the check has to stay quiet.
    for (const Case& c : {Case{2, false}, Case{3, false}, Case{4, true}, Case{std::nullopt, false}}) {
        SCOPED_TRACE(c.startType.value_or(0));
        Fixture f;
        if (c.startType) f.services->services["dnscache"] = ServiceConfig{*c.startType, "DNS Client"};
        pitfallDnsCacheDisabled(*f.state, f.log);
        EXPECT_EQ(f.lines, c.warns ? std::vector<std::string>{kDnsCacheWarning} : std::vector<std::string>{});
    }
}

TEST(Pitfalls, NetKvmWarnsInsideTheAffectedVersionWindow) {
    const std::string driver = "\\SystemRoot\\System32\\drivers\\NETKVM.SYS";
    struct Case {
        const char* what;
        std::optional<FileVersion> version;  // none: the version cannot be read
        bool warns;
    };
    const Case cases[] = {
        {"last affected", FileVersion{100, 85, 104, 20799}, true},
        {"first fixed", FileVersion{100, 85, 104, 20800}, false},
        {"older series", FileVersion{39, 9, 0, 0}, false},
        {"first affected", FileVersion{40, 0, 0, 0}, true},
        {"newer", FileVersion{101, 0, 0, 0}, false},
        {"unreadable version", std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f;
        // The first module only ends in the driver's name. A check that compared endings would
        // stop there and find no version under the prefixed path, so the affected cases would lose
        // their warning. The real driver is in capitals to exercise the case-insensitive
        // comparison.
        f.modules->modules = {module("\\SystemRoot\\System32\\drivers\\notnetkvm.sys"),
                              module("\\SystemRoot\\System32\\drivers\\vioscsi.sys"),
                              module(driver)};
        f.modules->versions["\\SystemRoot\\System32\\drivers\\notnetkvm.sys"] = FileVersion{50, 0, 0, 0};
        // Stored under the prefixed path, because that is the one the check asks for.
        if (c.version) f.modules->versions["\\\\?\\GLOBALROOT" + driver] = *c.version;
        pitfallVirtioNetworkDriver(*f.state, f.log);
        EXPECT_EQ(f.lines, c.warns ? std::vector<std::string>{kNetKvmWarning} : std::vector<std::string>{});
    }

    // Without the driver in the list there is no version to ask for and nothing to log.
    Fixture none;
    none.modules->modules = {module("\\SystemRoot\\System32\\drivers\\e1i68x64.sys")};
    pitfallVirtioNetworkDriver(*none.state, none.log);
    EXPECT_TRUE(none.lines.empty());
}

constexpr std::uint64_t kTunnel = 90, kEthernet = 10, kWifi = 20;

// A full tunnel: the default route stays on the physical interfaces, the two halves of the
// address space go into the tunnel.
void fullTunnel(Fixture& f, bool ethernetForwards, bool ethernetUp = true) {
    // The inner braces are interface metric, forwarding and weak-host send, in that order.
    f.routes->interfaces[kEthernet] = FakeInterface{"Ethernet", ethernetUp, {25, ethernetForwards, false}};
    f.routes->interfaces[kTunnel] = FakeInterface{"Halvex", true, {0, false, false}};
    // The default route stands before the tunnel's halves, so the check records Ethernet first and
    // then lets the longer /1 prefix take over.
    f.routes->table = {
        {prefix("0.0.0.0/0"), kEthernet, 0},
        {prefix("0.0.0.0/1"), kTunnel, 0},
        {prefix("128.0.0.0/1"), kTunnel, 0},
        {prefix("::/0"), kEthernet, 0},
    };
}

TEST(Pitfalls, WeakHostSendWarnsWhenTheEndpointRoutesIntoTheTunnel) {
    Fixture f;
    fullTunnel(f, true);
    pitfallWeakHostSend(*f.state, f.log, Family::v4, {ip("203.0.113.5"), ip("198.51.100.9"), ip("2001:db8::1")},
                        kTunnel);
    EXPECT_EQ(f.lines, std::vector<std::string>{weakHostWarning("Ethernet")}) << "one line per interface";
    // Two routes match, so two reads are expected. Reading once per endpoint would take four,
    // which is over the limit.
    EXPECT_LE(f.routes->settingsLookups, 3) << "settings are read once per route, not per endpoint";
}

TEST(Pitfalls, WeakHostSendStaysQuietWhenNothingLoops) {
    struct Case {
        const char* what;
        void (*setUp)(Fixture&);
        Family family;
        const char* endpoint;
    };
    const Case cases[] = {
        {"forwarding and weak-host send off", [](Fixture& f) { fullTunnel(f, false); }, Family::v4, "203.0.113.5"},
        {"the physical interface is down", [](Fixture& f) { fullTunnel(f, true, false); }, Family::v4, "203.0.113.5"},
        {"endpoint of the other family", [](Fixture& f) { fullTunnel(f, true); }, Family::v6, "203.0.113.5"},
        {"a host route keeps the endpoint outside the tunnel",
         [](Fixture& f) {
             fullTunnel(f, true);
             // A /32 is longer than the tunnel's /1, so Ethernet wins last and finalIsOurs goes
             // back to false although forwarding is on.
             f.routes->table.push_back({prefix("203.0.113.5/32"), kEthernet, 0});
         },
         Family::v4, "203.0.113.5"},
        {"the route table cannot be read",
         [](Fixture& f) {
             fullTunnel(f, true);
             f.routes->tableFails = true;
         },
         Family::v4, "203.0.113.5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f;
        c.setUp(f);
        // In the case of the other family the record list is empty, so the check returns before it
        // looks at a route.
        pitfallWeakHostSend(*f.state, f.log, c.family, {ip(c.endpoint)}, kTunnel);
        EXPECT_TRUE(f.lines.empty()) << (f.lines.empty() ? "" : f.lines.front());
    }
}

// Of two default routes the one with the lower route + interface metric carries the endpoint.
TEST(Pitfalls, WeakHostSendNamesTheInterfaceWithTheLowestCombinedMetric) {
    for (bool ethernetCheaper : {true, false}) {
        SCOPED_TRACE(ethernetCheaper);
        Fixture f;
        // Supplies the tunnel and a forwarding Ethernet; the metrics and the table are replaced
        // below.
        fullTunnel(f, true);
        // Route metrics favour Wi-Fi; interface metrics decide.
        f.routes->interfaces[kWifi] = FakeInterface{"Wi-Fi", true, {ethernetCheaper ? 50u : 5u, false, false}};
        f.routes->interfaces[kEthernet].settings.metric = ethernetCheaper ? 5 : 50;
        // When Ethernet is cheaper, the sums are 0 + 50 for Wi-Fi and 10 + 5 for Ethernet, so
        // Ethernet is remembered. Otherwise they are 0 + 5 and 10 + 50, and Wi-Fi stays. The
        // tunnel's /1 then takes the endpoint in both runs.
        f.routes->table = {{prefix("0.0.0.0/0"), kWifi, 0},
                           {prefix("0.0.0.0/0"), kEthernet, 10},
                           {prefix("0.0.0.0/1"), kTunnel, 0}};
        pitfallWeakHostSend(*f.state, f.log, Family::v4, {ip("1.2.3.4")}, kTunnel);
        // Wi-Fi has forwarding and weak-host send off, so no line is expected when it is the
        // remembered interface.
        EXPECT_EQ(f.lines, ethernetCheaper ? std::vector<std::string>{weakHostWarning("Ethernet")}
                                           : std::vector<std::string>{});
    }
}

TEST(Pitfalls, EvaluateRunsTheChecksOnTheirOwnTasks) {
    Fixture f;
    fullTunnel(f, true);
    f.services->services["dnscache"] = ServiceConfig{4, "DNS Client"};
    f.modules->modules = {module("\\SystemRoot\\System32\\drivers\\netkvm.sys")};
    f.modules->versions["\\\\?\\GLOBALROOT\\SystemRoot\\System32\\drivers\\netkvm.sys"] = FileVersion{62, 0, 0, 0};

    std::vector<std::function<void()>> started;
    // Stores the jobs without running them, which separates what evaluate does itself from what
    // the job does.
    const StartTask collect = [&](std::function<void()> job) { started.push_back(std::move(job)); };
    evaluateStaticPitfalls(f.state, f.log, collect);
    evaluateDynamicPitfalls(f.state, f.log, Family::v4, {ip("203.0.113.5")}, kTunnel, collect);
    // The DNS and VirtIO checks share one job and the weak-host check has its own, so three checks
    // give two jobs.
    ASSERT_EQ(started.size(), 2u);
    EXPECT_TRUE(f.lines.empty()) << "nothing runs on the caller's thread";
    for (auto& job : started) job();
    // The order is fixed because the jobs run here one after another, in the order in which they
    // were handed over.
    EXPECT_EQ(f.lines, (std::vector<std::string>{kDnsCacheWarning, kNetKvmWarning, weakHostWarning("Ethernet")}));

    // The default starter really runs the job elsewhere.
    std::promise<void> done;
    Fixture g;
    g.services->services["dnscache"] = ServiceConfig{4, "DNS Client"};
    // No starter is passed, so runOnOwnThread is used. The promise can be set only once; that
    // holds because this fixture has no kernel modules and therefore only the DNS warning is
    // logged.
    evaluateStaticPitfalls(g.state, [&](const std::string& line) {
        g.log(line);
        done.set_value();
    });
    // The wait is bounded so that a job that never logs fails the test instead of hanging it.
    ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
    // The line was added on another thread, so it is read under the same mutex the log uses.
    std::lock_guard lock(g.mutex);
    EXPECT_EQ(g.lines, std::vector<std::string>{kDnsCacheWarning});
}

}  // namespace
}  // namespace halvex::pitfalls
