// The manager service under the Windows service control dispatcher.

#include <windows.h>

#include <mutex>

#include "sys/win32_text.h"
#include "service/manager_run.h"
#include "service/scm.h"

namespace halvex::svc {
namespace {

// The dispatcher calls plain functions; they reach the run through these.
struct Run {
    ManagerHooks hooks;
    Logger* log = nullptr;
    SERVICE_STATUS_HANDLE statusHandle = nullptr;
    HANDLE stopEvent = nullptr;
    // Guards `status`, which serviceMain and controlHandler both send and which can be used from
    // different threads at once.
    std::mutex mutex;
    SERVICE_STATUS status{};
};
Run* g_run = nullptr;

// Fills the shared status and sends it under the lock, so that two reports do not mix their
// fields. `accepted` defaults to 0, so the pending and stopped states offer no controls; only the
// Running report names Stop and Shutdown.
void report(DWORD state, DWORD accepted = 0, DWORD exitCode = NO_ERROR) {
    std::lock_guard lock(g_run->mutex);
    g_run->status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    g_run->status.dwCurrentState = state;
    g_run->status.dwControlsAccepted = accepted;
    g_run->status.dwWin32ExitCode = exitCode;
    g_run->status.dwServiceSpecificExitCode = 0;
    g_run->status.dwCheckPoint = 0;
    g_run->status.dwWaitHint = state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING ? 30000 : 0;
    SetServiceStatus(g_run->statusHandle, &g_run->status);
}

DWORD WINAPI controlHandler(DWORD control, DWORD, LPVOID, LPVOID) {
    switch (control) {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN:
        // Stop-pending goes out before the event is set: once serviceMain wakes it may report
        // Stopped, and a later pending report would replace that final state.
        report(SERVICE_STOP_PENDING);
        SetEvent(g_run->stopEvent);
        return NO_ERROR;
    case SERVICE_CONTROL_INTERROGATE: {
        std::lock_guard lock(g_run->mutex);
        SetServiceStatus(g_run->statusHandle, &g_run->status);
        return NO_ERROR;
    }
    default:
        return ERROR_CALL_NOT_IMPLEMENTED;
    }
}

void WINAPI serviceMain(DWORD, LPWSTR*) {
    g_run->statusHandle = RegisterServiceCtrlHandlerExW(L"Halvex", controlHandler, nullptr);
    if (!g_run->statusHandle) return;
    report(SERVICE_START_PENDING);

    ManagerCore core(g_run->hooks, *g_run->log);
    if (core.prepare()) {
        report(SERVICE_STOPPED, 0, 1);
        return;
    }
    // Without a pipe the service still runs, as it would with a broken security
    // descriptor; the error is already in the log.
    core.serve();
    report(SERVICE_RUNNING, SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN);

    WaitForSingleObject(g_run->stopEvent, INFINITE);
    core.stop();
    report(SERVICE_STOPPED);
}

}  // namespace

Status runManagerService(ManagerHooks hooks, Logger& log) {
    Run run;
    run.hooks = std::move(hooks);
    run.log = &log;
    // Manual-reset and initially unset: a stop that arrives between the Running report and the
    // wait stays signalled, so the wait returns at once.
    run.stopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!run.stopEvent) return sys::lastWin32Error("create the stop event");
    g_run = &run;

    wchar_t name[] = L"Halvex";
    SERVICE_TABLE_ENTRYW table[] = {{name, serviceMain}, {nullptr, nullptr}};
    BOOL dispatched = StartServiceCtrlDispatcherW(table);
    // The dispatcher blocks until the service has stopped, which keeps `run` on this stack while
    // the callbacks use it. The error is read first because CloseHandle could replace it.
    DWORD error = GetLastError();
    g_run = nullptr;
    CloseHandle(run.stopEvent);
    if (!dispatched) return sys::win32Error("", error);
    return {};
}

}  // namespace halvex::svc
