/*
 * Runs installManagerService, removeServices and stopServices against an in-memory service control
 * manager, with waits measured by a clock that moves only when the code sleeps. A test seeds fake
 * services with a starting state and the errors they should raise, makes the call, then reads the
 * configuration, state and start and stop counts back from the same fake. A returned Status that
 * tests false means success; otherwise it holds the error.
 */
#include <gtest/gtest.h>

#include "fake_clock.h"
#include "sys/testing/fake_service_control.h"
#include "service/install.h"

using namespace halvex;
using namespace halvex::svc;
using sys::ServiceConfig;
using sys::ServiceState;
using sys::ServiceStatus;
using sys::testing::FakeService;
using sys::testing::FakeServiceControl;

namespace {

const std::string kExe = "C:\\Program Files\\Halvex\\halvex-service.exe";

// Holds the fake manager and clock for one test. The clock handed out in a timing captures the
// address of fake, so the fixture must stay in place and outlive every call that uses that timing.
struct Fixture {
    FakeServiceControl scm;
    FakeWaitClock fake;

    Status install(const std::string& exe = kExe) {
        auto connection = scm.connect();
        InstallTiming timing;
        timing.clock = fake.clock();
        return installManagerService(**connection, exe, timing);
    }
    InstallTiming timing() {
        InstallTiming t;
        t.clock = fake.clock();
        return t;
    }
};

// Sets only the state and leaves the other status fields at their defaults, which is enough to
// seed a fake service.
ServiceStatus state(ServiceState s) { return ServiceStatus{.state = s}; }

}  // namespace

TEST(Install, CreatesConfiguresAndStartsAMissingService) {
    Fixture f;
    EXPECT_FALSE(f.install());

    const FakeService& service = f.scm.service("Halvex");
    // The path contains a space, so it is quoted; the service argument stays outside the quotes.
    EXPECT_EQ(service.config.commandLine, "\"C:\\Program Files\\Halvex\\halvex-service.exe\" service");
    EXPECT_EQ(service.config.serviceType, 0x10u);
    EXPECT_EQ(service.config.startType, 2u);
    EXPECT_EQ(service.config.errorControl, 1u);
    EXPECT_EQ(service.config.displayName, "Halvex");
    EXPECT_EQ(service.config.description, "Lets the Halvex app turn the VPN on and off.");
    EXPECT_EQ(service.config.dependencies, (std::vector<std::string>{"Nsi", "TcpIp"}));
    EXPECT_EQ(service.config.account, "");
    EXPECT_EQ(service.config.sidType, 0u);
    // Compared as text, so even reordering entries or rights within the access list fails here.
    EXPECT_EQ(service.sddl,
              "D:(A;;CCLCSWRPWPDTLOCRRC;;;SY)(A;;CCDCLCSWRPWPDTLOCRSDRCWDWO;;;BA)(A;;CCLCSWRPLOCRRC;;;IU)"
              "(A;;CCLCSWLOCRRC;;;SU)");
    // Stops the test on a wrong count, because the lines below index three entries.
    ASSERT_EQ(service.recovery.actions.size(), 3u);
    EXPECT_EQ(service.recovery.actions[0].delayMs, 2000u);
    EXPECT_EQ(service.recovery.actions[1].delayMs, 5000u);
    EXPECT_EQ(service.recovery.actions[2].delayMs, 30000u);
    // 86400 seconds is 24 hours; the delays above are in milliseconds, so the two units must not
    // be mixed.
    EXPECT_EQ(service.recovery.resetPeriodSeconds, 86400u);
    EXPECT_EQ(service.status.state, ServiceState::Running);
}

TEST(Install, ReconfiguresARunningServiceAndStartsItAgain) {
    Fixture f;
    // Each field set here differs from what a new installation gets, so the checks below can tell
    // replaced values from kept ones. Command line, start type and dependencies are replaced;
    // error control, account and SID type survive.
    ServiceConfig old;
    old.commandLine = "C:\\Old\\halvex-service.exe service";
    old.startType = 4;        // disabled
    old.errorControl = 0;     // kept
    old.account = "LocalSystem";
    old.sidType = 1;          // kept
    old.dependencies = {"Tcpip6"};
    f.scm.add("Halvex", {.config = old, .status = state(ServiceState::Running)});

    EXPECT_FALSE(f.install());
    const FakeService& service = f.scm.service("Halvex");
    // One stop and one start: a running process keeps the command line it was launched with, so
    // the new one takes effect only after a restart.
    EXPECT_EQ(service.stops, 1);
    EXPECT_EQ(service.starts, 1);
    EXPECT_EQ(service.config.commandLine, "\"" + kExe + "\" service");
    EXPECT_EQ(service.config.startType, 2u);
    // The list is replaced, not merged: Tcpip6 must be gone.
    EXPECT_EQ(service.config.dependencies, (std::vector<std::string>{"Nsi", "TcpIp"}));
    EXPECT_EQ(service.config.errorControl, 0u);
    EXPECT_EQ(service.config.account, "LocalSystem");
    EXPECT_EQ(service.config.sidType, 1u);
    EXPECT_EQ(service.status.state, ServiceState::Running);
}

// A new service's command line is quoted only where needed; an existing one's always.
TEST(Install, CommandLineOfANewAndAnExistingService) {
    // Without a space in the path the first call, which creates the service, adds no quotes. The
    // second call finds that service and takes the update route, which does.
    const std::string plain = "C:\\Halvex\\halvex-service.exe";
    Fixture f;
    EXPECT_FALSE(f.install(plain));
    EXPECT_EQ(f.scm.service("Halvex").config.commandLine, plain + " service");
    EXPECT_FALSE(f.install(plain));
    EXPECT_EQ(f.scm.service("Halvex").config.commandLine, "\"" + plain + "\" service");
}

TEST(Install, StartOutcomes) {
    // The service field is what exists before the install; a null wantError means the install must
    // succeed.
    struct Case {
        const char* name;
        FakeService service;
        const char* wantError;
    };
    // Every case updates an existing service. In the second, onStart leaves it at StartPending,
    // whose number is the 2 in the message, and the wait can end only because its sleeps advance
    // the fake clock. In the third both the stop and the start are refused, yet error 1056 says
    // the service runs, so the install succeeds. Failing to set recovery or the access list is
    // tolerated, while a failed configuration update is not.
    Case cases[] = {
        {"stops at once", {.onStart = [](FakeService& s) { s.status = state(ServiceState::Stopped); }},
         "the service did not start"},
        {"never reaches running",
         {.onStart = [](FakeService& s) { s.status = state(ServiceState::StartPending); }},
         "timed out (state 2)"},
        {"already running counts as started",
         {.status = state(ServiceState::Running),
          .startError = Error("An instance of the service is already running.", 1056),
          .controlError = Error("cannot stop now", 1061)},
         nullptr},
        {"start refused", {.startError = Error("The service is disabled.", 1058)}, "The service is disabled."},
        {"access list and recovery failures are ignored",
         {.recoveryError = Error("no", 5), .securityError = Error("no", 5)},
         nullptr},
        {"configuration update fails", {.updateConfigError = Error("Access is denied.", 5)}, "Access is denied."},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new fixture per case keeps services and clock time from leaking into the next.
        Fixture f;
        f.scm.add("Halvex", c.service);
        Status err = f.install();
        if (c.wantError) {
            ASSERT_TRUE(err);
            EXPECT_EQ(err->message(), c.wantError);
        } else {
            EXPECT_FALSE(err) << err->message();
        }
    }
}

TEST(Install, CreateErrorIsReturned) {
    Fixture f;
    // No service is seeded, so the install has to create one and meets this error; its code must
    // still be found in what is returned.
    f.scm.createError = Error("Access is denied.", 5);
    auto err = f.install();
    ASSERT_TRUE(err);
    EXPECT_TRUE(err->has(5));
}

TEST(RemoveServices, NothingInstalledIsFine) {
    Fixture f;
    auto connection = f.scm.connect();
    EXPECT_FALSE(removeServices(**connection, f.timing()));
}

TEST(RemoveServices, StopsAndDeletesBothAndReportsTheTunnelErrorFirst) {
    Fixture f;
    // Both deletions are set to fail, so the message shows which error is preferred. The stop
    // counts then prove that the tunnel's failure does not keep the manager from being handled.
    f.scm.add("WireGuardTunnel$Halvex",
              {.status = state(ServiceState::Running), .removeError = Error("tunnel delete failed", 5)});
    f.scm.add("Halvex", {.status = state(ServiceState::Running), .removeError = Error("manager delete failed", 5)});
    auto connection = f.scm.connect();
    auto err = removeServices(**connection, f.timing());
    ASSERT_TRUE(err);
    EXPECT_EQ(err->message(), "tunnel delete failed");
    EXPECT_EQ(f.scm.service("WireGuardTunnel$Halvex").stops, 1);
    EXPECT_EQ(f.scm.service("Halvex").stops, 1);

    // With the tunnel's error cleared, the manager's own is no longer hidden and must be reported.
    f.scm.service("WireGuardTunnel$Halvex").removeError.reset();
    EXPECT_EQ(removeServices(**connection, f.timing())->message(), "manager delete failed");
}

TEST(StopServices, OnlyTheManagerRuns) {
    Fixture f;
    // The tunnel service is absent, which must not count as a failure or prevent the manager's
    // stop.
    f.scm.add("Halvex", {.status = state(ServiceState::Running)});
    auto connection = f.scm.connect();
    EXPECT_FALSE(stopServices(**connection, f.timing()));
    EXPECT_EQ(f.scm.service("Halvex").status.state, ServiceState::Stopped);
}

TEST(StopServices, BothAreAttemptedAndTheTunnelErrorWins) {
    Fixture f;
    // The control error makes the tunnel refuse to stop; the manager must still end up stopped.
    f.scm.add("WireGuardTunnel$Halvex",
              {.status = state(ServiceState::Running), .controlError = Error("tunnel refused", 5)});
    f.scm.add("Halvex", {.status = state(ServiceState::Running)});
    auto connection = f.scm.connect();
    auto err = stopServices(**connection, f.timing());
    ASSERT_TRUE(err);
    EXPECT_EQ(err->message(), "tunnel refused");
    EXPECT_EQ(f.scm.service("Halvex").status.state, ServiceState::Stopped);
}
