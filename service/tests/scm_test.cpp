/*
 * Exercises waiting for, stopping and deleting a service against a fake service control manager.
 * Each test registers a FakeService whose fields script the states and errors to meet, opens it
 * through a connection and passes in a FakeWaitClock, whose sleeps counter shows how often the
 * code under test polled. The checks look at the returned error and at what was left behind: the
 * last status, the number of Stop controls or the delete mark.
 */
#include <gtest/gtest.h>

#include "fake_clock.h"
#include "sys/testing/fake_service_control.h"
#include "service/scm.h"

using namespace halvex;
using namespace halvex::svc;
using namespace std::chrono_literals;
using sys::ServiceState;
using sys::ServiceStatus;
using sys::testing::FakeService;
using sys::testing::FakeServiceControl;

namespace {

ServiceStatus state(ServiceState s) { return ServiceStatus{.state = s}; }

// The connection goes out of scope on return, so the tests use the service without it. The result
// of open() is taken unchecked, so this is for services that were added and can be opened.
std::unique_ptr<sys::Service> openService(FakeServiceControl& scm, const std::string& name) {
    auto connection = scm.connect();
    auto service = (*connection)->open(name);
    return std::move(service.value());
}

}  // namespace

TEST(TunnelServiceName, IsFixed) { EXPECT_EQ(tunnelServiceName(), "WireGuardTunnel$Halvex"); }

TEST(WaitFor, ReturnsWhenTheWantedStateArrives) {
    FakeServiceControl scm;
    // Each query takes the next scripted state: the two StartPending entries cost one sleep each
    // and the third query finds Running, hence two sleeps.
    scm.add("svc", {.statusScript = {state(ServiceState::StartPending), state(ServiceState::StartPending),
                                     state(ServiceState::Running)}});
    FakeWaitClock fake;
    auto result = waitFor(*openService(scm, "svc"), ServiceState::Running, 20s, fake.clock());
    EXPECT_FALSE(result.error);
    EXPECT_EQ(result.status.state, ServiceState::Running);
    EXPECT_EQ(fake.sleeps, 2);
}

// A service that stops will not reach Running, so the wait ends without an error and the caller
// must look at status.state. The exit codes have to survive, since they tell why the start failed.
TEST(WaitFor, EndsEarlyWhenTheServiceStops) {
    FakeServiceControl scm;
    ServiceStatus stopped{.state = ServiceState::Stopped, .win32ExitCode = 1066, .serviceSpecificExitCode = 3};
    scm.add("svc", {.statusScript = {state(ServiceState::StartPending), stopped}});
    FakeWaitClock fake;
    auto result = waitFor(*openService(scm, "svc"), ServiceState::Running, 40s, fake.clock());
    EXPECT_FALSE(result.error);
    EXPECT_EQ(result.status.state, ServiceState::Stopped);
    EXPECT_EQ(result.status.serviceSpecificExitCode, 3u);
}

TEST(WaitFor, TimesOutWithTheCurrentState) {
    FakeServiceControl scm;
    scm.add("svc", {.status = state(ServiceState::StartPending)});
    FakeWaitClock fake;
    auto result = waitFor(*openService(scm, "svc"), ServiceState::Running, 1s, fake.clock());
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->message(), "timed out (state 2)");
    EXPECT_EQ(result.status.state, ServiceState::StartPending);
    // Ten sleeps bring the clock exactly to the 1 s deadline, which does not yet count as past it,
    // so an eleventh follows.
    EXPECT_EQ(fake.sleeps, 11);  // 100 ms polls until the clock is past the deadline
}

// A failed query is returned at once instead of being retried, and has(5) checks that the code
// survives along with the text.
TEST(WaitFor, QueryErrorEndsTheWait) {
    FakeServiceControl scm;
    scm.add("svc", {.status = state(ServiceState::StartPending), .queryError = Error("access denied", 5)});
    FakeWaitClock fake;
    auto result = waitFor(*openService(scm, "svc"), ServiceState::Running, 1s, fake.clock());
    ASSERT_TRUE(result.error);
    EXPECT_TRUE(result.error->has(5));
    EXPECT_EQ(fake.sleeps, 0);
}

TEST(StopService, Cases) {
    struct Case {
        const char* name;
        FakeService service;
        bool exists;
        const char* wantError;  // nullptr: success
        int wantStops;          // Stop controls sent
    };
    // The first query already reports StopPending, so stopService only waits and sends no control
    // of its own.
    FakeService stopPendingThenStopped{.statusScript = {state(ServiceState::StopPending),
                                                        state(ServiceState::StopPending),
                                                        state(ServiceState::Stopped)}};
    // The first query reports Running, so a Stop is tried and refused; the second reports Stopped.
    // The case passes only if the refusal leads on to the wait instead of ending the call.
    FakeService refusesControl{.status = state(ServiceState::Running),
                               .statusScript = {state(ServiceState::Running), state(ServiceState::Stopped)},
                               .controlError = Error("cannot accept control", 1061)};
    FakeService notActive = refusesControl;
    notActive.controlError = Error("not active", 1062);
    FakeService deniedControl{.status = state(ServiceState::Running), .controlError = Error("Access is denied.", 5)};
    // The control is accepted but the state never moves beyond StopPending, so the wait runs into
    // its 30 s limit and reports state 3.
    FakeService hangs{.status = state(ServiceState::Running), .onStop = [](FakeService& s) {
                          s.status = state(ServiceState::StopPending);
                      }};
    FakeService cannotOpen{.openError = Error("Access is denied.", 5)};

    Case cases[] = {
        {"missing service is stopped", {}, false, nullptr, 0},
        {"already stopped", {.status = state(ServiceState::Stopped)}, true, nullptr, 0},
        {"running", {.status = state(ServiceState::Running)}, true, nullptr, 1},
        {"stop pending: no new control", stopPendingThenStopped, true, nullptr, 0},
        {"1061 ignored", refusesControl, true, nullptr, 0},
        {"1062 ignored", notActive, true, nullptr, 0},
        {"other control error", deniedControl, true, "Access is denied.", 0},
        {"never stops", hangs, true, "timed out (state 3)", 1},
        {"open error", cannotOpen, true, "Access is denied.", 0},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh manager and clock for each row keep the states and counts of one case out of the
        // next.
        FakeServiceControl scm;
        if (c.exists) scm.add("svc", c.service);
        auto connection = scm.connect();
        FakeWaitClock fake;
        Status err = stopService(**connection, "svc", 30s, fake.clock());
        if (c.wantError) {
            ASSERT_TRUE(err);
            EXPECT_EQ(err->message(), c.wantError);
        } else {
            // The streamed message is evaluated only when the expectation fails, so an empty err
            // is not dereferenced.
            EXPECT_FALSE(err) << err->message();
        }
        // A refused control is not counted as a stop, which is why the 1061, 1062 and denied rows
        // expect 0. The count is read only where a service was registered and could be opened.
        if (c.exists && !c.service.openError) {
            EXPECT_EQ(scm.service("svc").stops, c.wantStops);
        }
    }
}

// An absent service and one already marked both count as deleted, since the wanted end is reached.
// Other errors come back with their code.
TEST(DeleteService, ToleratesMissingAndAlreadyMarked) {
    FakeServiceControl scm;
    scm.add("marked", {.markedForDelete = true});
    scm.add("plain");
    scm.add("locked", {.removeError = Error("Access is denied.", 5)});
    auto connection = scm.connect();
    EXPECT_FALSE(deleteService(**connection, "absent"));
    EXPECT_FALSE(deleteService(**connection, "marked"));
    EXPECT_FALSE(deleteService(**connection, "plain"));
    EXPECT_TRUE(scm.service("plain").markedForDelete);
    auto err = deleteService(**connection, "locked");
    ASSERT_TRUE(err);
    EXPECT_TRUE(err->has(5));
}
