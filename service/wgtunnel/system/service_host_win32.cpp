// The tunnel service under the Windows service control dispatcher.

#include <windows.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <vector>

#include "sys/win32_text.h"
#include "service/wgtunnel/system/win32_parts.h"

namespace halvex::tunnel {
namespace {

// QueryServiceDynamicInformation is missing from the cross build's headers.
using QueryDynamicInfoFn = BOOL(WINAPI*)(SERVICE_STATUS_HANDLE, DWORD, PVOID*);

class DispatchedService;
// The dispatcher calls plain functions; they reach the one service of the process here.
DispatchedService* g_service = nullptr;

// main() runs the body on the service thread while control() is called on the dispatcher's thread.
// _mutex guards the status, the handler and the pending control that both sides use.
class DispatchedService final : public ServiceSession {
public:
    DispatchedService(std::wstring name, ServiceBody body) : _name(std::move(name)), _body(std::move(body)) {}

    void main() {
        // Controls can arrive from here on, before the body has set a handler; control() then
        // keeps them in _pending.
        _handle = RegisterServiceCtrlHandlerExW(_name.c_str(), control, this);
        if (!_handle) return;
        // Read before the body starts, so startedAtBoot() needs no lock.
        _atBoot = startReasonIsAutomatic();
        ServiceExit exit = _body(*this);
        // Held until the status is sent, so that an Interrogate cannot report a half-filled one.
        std::lock_guard lock(_mutex);
        _status.dwCurrentState = SERVICE_STOPPED;
        _status.dwControlsAccepted = 0;
        _status.dwWaitHint = 0;
        _status.dwWin32ExitCode = exit.win32ExitCode;
        _status.dwServiceSpecificExitCode = exit.serviceSpecificExitCode;
        SetServiceStatus(_handle, &_status);
    }

    void reportStatus(sys::ServiceState state, bool acceptsStop) override {
        std::lock_guard lock(_mutex);
        _status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
        // Relies on ServiceState having the same numbers as the Windows SERVICE_ states.
        _status.dwCurrentState = static_cast<DWORD>(state);
        _status.dwControlsAccepted = acceptsStop ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN : 0;
        _status.dwWin32ExitCode = NO_ERROR;
        _status.dwServiceSpecificExitCode = 0;
        bool pending = state == sys::ServiceState::StartPending || state == sys::ServiceState::StopPending;
        // The checkpoint must grow while a pending state lasts, to show progress: StartPending
        // twice gives 1 and 2, Running resets it to 0, and StopPending starts again at 1.
        _status.dwCheckPoint = pending ? _status.dwCheckPoint + 1 : 0;
        // In milliseconds: the manager may expect the next report within 30 seconds.
        _status.dwWaitHint = pending ? 30000 : 0;
        SetServiceStatus(_handle, &_status);
    }

    void setControlHandler(std::function<void(std::uint32_t)> handler) override {
        std::optional<std::uint32_t> pending;
        {
            std::lock_guard lock(_mutex);
            _handler = handler;
            // Takes the kept control and clears it in one step, so it is delivered once.
            pending.swap(_pending);
        }
        // Called without the lock, because a handler that reports a status takes the same
        // non-recursive mutex and would deadlock.
        if (pending && handler) handler(*pending);
    }

    bool startedAtBoot() override { return _atBoot; }

    std::optional<ServiceDatabaseLock> databaseLock() override {
        SC_HANDLE scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_QUERY_LOCK_STATUS);
        // Failing to open the manager or to query it counts as no lock.
        if (!scm) return std::nullopt;
        std::optional<ServiceDatabaseLock> result;
        DWORD needed = 0;
        // This call is expected to fail and only yields the size, which includes the owner's name
        // stored behind the structure.
        QueryServiceLockStatusW(scm, nullptr, 0, &needed);
        std::vector<BYTE> buffer(needed ? needed : sizeof(QUERY_SERVICE_LOCK_STATUSW));
        auto* status = reinterpret_cast<QUERY_SERVICE_LOCK_STATUSW*>(buffer.data());
        if (QueryServiceLockStatusW(scm, status, static_cast<DWORD>(buffer.size()), &needed) && status->fIsLocked)
            result = ServiceDatabaseLock{std::chrono::seconds(status->dwLockDuration), sys::toUtf8(status->lpLockOwner)};
        CloseServiceHandle(scm);
        return result;
    }

private:
    static DWORD WINAPI control(DWORD code, DWORD, LPVOID, LPVOID context) {
        auto* self = static_cast<DispatchedService*>(context);
        if (code == SERVICE_CONTROL_INTERROGATE) {
            std::lock_guard lock(self->_mutex);
            SetServiceStatus(self->_handle, &self->_status);
            return NO_ERROR;
        }
        std::function<void(std::uint32_t)> handler;
        {
            std::lock_guard lock(self->_mutex);
            handler = self->_handler;
            // Overwrites an earlier control: Stop (1) followed by Shutdown (5) leaves only 5 to
            // deliver.
            if (!handler) self->_pending = code;
        }
        if (handler) handler(code);
        return NO_ERROR;
    }

    // Any failure along the way gives false, so an unknown start reason counts as not started at
    // boot.
    bool startReasonIsAutomatic() {
        HMODULE advapi = GetModuleHandleW(L"advapi32.dll");
        auto query = advapi ? reinterpret_cast<QueryDynamicInfoFn>(
                                  reinterpret_cast<void*>(GetProcAddress(advapi, "QueryServiceDynamicInformation")))
                            : nullptr;
        // The function is looked up at run time, so the service still loads on a Windows without
        // it.
        if (!query) return false;
        PVOID info = nullptr;
        if (!query(_handle, SERVICE_DYNAMIC_INFORMATION_LEVEL_START_REASON, &info) || !info) return false;
        DWORD reason = *static_cast<DWORD*>(info);
        // The system allocated the buffer, and the caller must release it with LocalFree, so the
        // reason is copied out first.
        LocalFree(info);
        // The reason is a bit mask, so either automatic bit is enough.
        return reason & (SERVICE_START_REASON_AUTO | SERVICE_START_REASON_DELAYEDAUTO);
    }

    const std::wstring _name;
    ServiceBody _body;
    SERVICE_STATUS_HANDLE _handle = nullptr;
    std::mutex _mutex;
    SERVICE_STATUS _status{};
    std::function<void(std::uint32_t)> _handler;
    std::optional<std::uint32_t> _pending;
    bool _atBoot = false;
};

// Runs on the thread the dispatcher creates, and needs g_service set before the dispatcher starts.
void WINAPI serviceMain(DWORD, LPWSTR*) { g_service->main(); }

class DispatcherHost final : public ServiceHost {
public:
    Status run(const std::string& serviceName, ServiceBody body) override {
        std::wstring name = sys::toWide(serviceName);
        // May live on this stack because the dispatcher call below blocks until the service has
        // stopped.
        DispatchedService service(name, std::move(body));
        g_service = &service;
        // The entry of null pointers marks the end of the table.
        SERVICE_TABLE_ENTRYW table[] = {{name.data(), serviceMain}, {nullptr, nullptr}};
        BOOL ok = StartServiceCtrlDispatcherW(table);
        // Read directly after the call, before anything else can change it; it is used only on
        // failure.
        DWORD err = GetLastError();
        g_service = nullptr;
        if (!ok) return sys::win32Error("unable to start the service control dispatcher", err);
        return {};
    }
};

}  // namespace

std::unique_ptr<ServiceHost> makeDispatcherHost() { return std::make_unique<DispatcherHost>(); }

}  // namespace halvex::tunnel
