// The Linux supervisor with tiny shell scripts as services.

#include <gtest/gtest.h>

#include <chrono>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "sys/command_line.h"
#include "sys/service_control.h"

using namespace halvex::sys;
using namespace std::chrono_literals;

namespace {

std::unique_ptr<Service> createScript(const std::string& name, const std::string& script) {
    auto scm = connectServiceManager();
    EXPECT_TRUE(scm.ok());
    ServiceConfig config;
    config.commandLine = joinCommandLine({"/bin/sh", "-c", script});
    auto service = (*scm)->create(name, config);
    EXPECT_TRUE(service.ok()) << (service ? "" : service.error().message());
    return std::move(*service);
}

ServiceStatus waitForState(Service& service, ServiceState wanted) {
    auto deadline = std::chrono::steady_clock::now() + 5s;
    ServiceStatus status;
    while (std::chrono::steady_clock::now() < deadline) {
        auto queried = service.queryStatus();
        EXPECT_TRUE(queried.ok());
        status = *queried;
        if (status.state == wanted) break;
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(static_cast<int>(status.state), static_cast<int>(wanted));
    return status;
}

const char* kReportsAndTrapsStop =
    "trap 'echo stopping >&3; echo \"exit 0 0\" >&3; exit 0' TERM; echo running >&3; "
    "while true; do sleep 0.02; done";

}  // namespace

TEST(ServiceSupervisor, ChildReachesRunningAndStopsOnStopControl) {
    auto service = createScript("sup-run-stop", kReportsAndTrapsStop);
    ASSERT_FALSE(service->start());
    auto running = waitForState(*service, ServiceState::Running);
    EXPECT_NE(running.processId, 0u);
    EXPECT_TRUE(running.controlsAccepted & ServiceAccepts::Stop);

    auto err = service->start();
    ASSERT_TRUE(err);
    EXPECT_TRUE(err->has(ServiceError::AlreadyRunning));

    auto stopping = service->control(ServiceControl::Stop);
    ASSERT_TRUE(stopping.ok());
    EXPECT_EQ(stopping->state, ServiceState::StopPending);
    auto stopped = waitForState(*service, ServiceState::Stopped);
    EXPECT_EQ(stopped.win32ExitCode, 0u);
    EXPECT_EQ(stopped.processId, 0u);

    auto again = service->control(ServiceControl::Stop);
    ASSERT_FALSE(again.ok());
    EXPECT_TRUE(again.error().has(ServiceError::NotActive));

    // A stopped service starts again.
    ASSERT_FALSE(service->start());
    waitForState(*service, ServiceState::Running);
    service->control(ServiceControl::Stop);
    waitForState(*service, ServiceState::Stopped);
}

TEST(ServiceSupervisor, ExitCodesOfAChildThatEnds) {
    struct Case {
        const char* script;
        std::uint32_t win32;
        std::uint32_t specific;
    } cases[] = {
        {"echo 'exit 1066 3' >&3; exit 1", 1066, 3},      // reported codes win
        {"echo 'exit 5 0' >&3; exit 1", 5, 0},            // an operating-system error
        {"exit 4", ServiceError::ProcessAborted, 0},      // no report: never a service code
        {"exit 1", ServiceError::ProcessAborted, 0},      // e.g. a program that cannot start
        {"echo running >&3; exit 2", ServiceError::ProcessAborted, 0},
        {"exit 0", 0, 0},
        {"kill -KILL $$", ServiceError::ProcessAborted, 0},
    };
    int n = 0;
    for (const auto& c : cases) {
        auto service = createScript("sup-exit-" + std::to_string(n++), c.script);
        ASSERT_FALSE(service->start());
        auto stopped = waitForState(*service, ServiceState::Stopped);
        EXPECT_EQ(stopped.win32ExitCode, c.win32) << c.script;
        EXPECT_EQ(stopped.serviceSpecificExitCode, c.specific) << c.script;
    }
}

TEST(ServiceSupervisor, StopWithoutReportEndsAsAbortedProcess) {
    auto service = createScript("sup-killed", "echo running >&3; exec sleep 10");
    ASSERT_FALSE(service->start());
    waitForState(*service, ServiceState::Running);
    ASSERT_TRUE(service->control(ServiceControl::Stop).ok());
    auto stopped = waitForState(*service, ServiceState::Stopped);
    EXPECT_EQ(stopped.win32ExitCode, ServiceError::ProcessAborted);
}

TEST(ServiceSupervisor, StopWhileStartingIsAccepted) {
    auto service = createScript("sup-slow-start", "exec sleep 10");
    ASSERT_FALSE(service->start());
    EXPECT_EQ(service->queryStatus()->state, ServiceState::StartPending);
    ASSERT_TRUE(service->control(ServiceControl::Stop).ok());
    waitForState(*service, ServiceState::Stopped);
}

TEST(ServiceSupervisor, RegistryErrorsUseServiceCodes) {
    auto scm = connectServiceManager();
    ASSERT_TRUE(scm.ok());
    auto missing = (*scm)->open("sup-never-created");
    ASSERT_FALSE(missing.ok());
    EXPECT_TRUE(missing.error().has(ServiceError::DoesNotExist));

    auto service = createScript("sup-registry", kReportsAndTrapsStop);
    auto duplicate = (*scm)->create("sup-registry", ServiceConfig{});
    ASSERT_FALSE(duplicate.ok());
    EXPECT_TRUE(duplicate.error().has(ServiceError::Exists));

    // Another connection sees the same service and its configuration.
    auto other = connectServiceManager();
    auto opened = (*other)->open("sup-registry");
    ASSERT_TRUE(opened.ok());
    EXPECT_EQ((*opened)->queryConfig()->commandLine, service->queryConfig()->commandLine);

    // Deleting a running service takes effect once it stops.
    ASSERT_FALSE(service->start());
    waitForState(*service, ServiceState::Running);
    ASSERT_FALSE(service->remove());
    EXPECT_TRUE(service->remove()->has(ServiceError::MarkedForDelete));
    EXPECT_TRUE((*scm)->open("sup-registry").ok());
    service->control(ServiceControl::Stop);
    waitForState(*service, ServiceState::Stopped);
    EXPECT_TRUE((*scm)->open("sup-registry").error().has(ServiceError::DoesNotExist));
}

TEST(ServiceSupervisor, StartOfAMissingProgramFails) {
    auto scm = connectServiceManager();
    ServiceConfig config;
    config.commandLine = "/nonexistent/halvex-service tunnel x";
    auto service = (*scm)->create("sup-missing-program", config);
    ASSERT_TRUE(service.ok());
    auto err = (*service)->start();
    ASSERT_TRUE(err);
    EXPECT_NE(err->message().find("/nonexistent/halvex-service"), std::string::npos);
    EXPECT_EQ((*service)->queryStatus()->state, ServiceState::Stopped);
}

TEST(ServiceSupervisor, ChildIsStoppedWhenTheSupervisingProcessEnds) {
    char pattern[] = "/tmp/halvex-sup-XXXXXX";
    ASSERT_TRUE(::mkdtemp(pattern));
    const std::string marker = std::string(pattern) + "/stopped";

    // A supervising process that starts a service and then dies without stopping it.
    pid_t supervisor = ::fork();
    if (supervisor == 0) {
        auto scm = connectServiceManager();
        ServiceConfig config;
        config.commandLine = joinCommandLine(
            {"/bin/sh", "-c", "trap 'touch " + marker + "; exit 0' TERM; echo running >&3; while true; do sleep 0.02; done"});
        auto service = (*scm)->create("sup-orphan", config);
        if (!service || (*service)->start()) ::_exit(1);
        auto deadline = std::chrono::steady_clock::now() + 5s;
        while ((*service)->queryStatus()->state != ServiceState::Running) {
            if (std::chrono::steady_clock::now() > deadline) ::_exit(2);
            std::this_thread::sleep_for(10ms);
        }
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(supervisor, &status, 0), supervisor);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    auto deadline = std::chrono::steady_clock::now() + 5s;
    while (::access(marker.c_str(), F_OK) != 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(::access(marker.c_str(), F_OK), 0) << "the service outlived its supervisor";
    ::unlink(marker.c_str());
    ::rmdir(pattern);
}
