// The service on Windows: the named pipe \\.\pipe\Halvex.service, the Service Control
// Manager to start the manager service, and the shell's "runas" verb for its installer.
#include "host/bridge/service_platform.h"

// <windows.h> must come before the other system headers.
// clang-format off
#include <windows.h>
#include <objbase.h>
#include <shellapi.h>
#include <sddl.h>
// clang-format on

#include <vector>

#include "host/bridge/pipe_server_trust.h"
#include "host/bridge/program_path.h"
#include "host/bridge/utf16_win32.h"

namespace halvex::host {

namespace {

constexpr const wchar_t* kDefaultPipe = L"\\\\.\\pipe\\Halvex.service";
constexpr const wchar_t* kServiceName = L"Halvex";

// Puts the system's text for `code` into the message and also keeps the number in the Error.
Error winError(const std::string& what, DWORD code) {
    return Error(what + ": " + SystemErrorText(code), code);
}

// Owns the handle from construction on and closes it in the destructor, so `openPipe` gives it up
// once the connection exists.
class NamedPipeConnection final : public PipeConnection {
public:
    explicit NamedPipeConnection(HANDLE h) : _h(h) {}
    ~NamedPipeConnection() override { CloseHandle(_h); }

    // Makes one WriteFile call with no loop for the remainder, unlike the socket version: a
    // partial write is an error.
    Status write(std::string_view data) override {
        DWORD written = 0;
        if (!WriteFile(_h, data.data(), static_cast<DWORD>(data.size()), &written, nullptr))
            return winError("writing to the VPN service failed", GetLastError());
        if (written != data.size()) return Error("writing to the VPN service failed: short write");
        return std::nullopt;
    }

    // Returns what one ReadFile call delivers. A pipe closed by the service fails the call and so
    // comes back as an error, whereas the socket version returns an empty string.
    Result<std::string> read(std::size_t maxBytes) override {
        std::string buf(maxBytes, '\0');
        DWORD got = 0;
        if (!ReadFile(_h, buf.data(), static_cast<DWORD>(buf.size()), &got, nullptr)) {
            DWORD err = GetLastError();
            // ERROR_MORE_DATA means that a message-mode pipe held a message longer than the
            // buffer. The bytes received are valid and the rest waits for the next read: with
            // `maxBytes` 64, a message of 100 bytes arrives as 64 and then 36.
            if (err != ERROR_MORE_DATA) return winError("reading from the VPN service failed", err);
        }
        buf.resize(got);
        return buf;
    }

private:
    HANDLE _h;
};

// Closes a kernel handle on every path.
struct KernelHandle {
    // Null means nothing to close. That suits OpenProcess, which returns null on failure, but not
    // CreateFileW, which returns INVALID_HANDLE_VALUE. Do not copy this struct: both copies would
    // close the same handle.
    HANDLE h = nullptr;
    ~KernelHandle() {
        if (h) CloseHandle(h);
    }
};

// The TOKEN_USER of `token`, or empty when it cannot be read.
std::vector<BYTE> TokenUserOf(HANDLE token) {
    DWORD size = 0;
    // This call is expected to fail; it only reports the size needed, because the SID at the end
    // of the data varies in length.
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    if (size == 0) return {};
    std::vector<BYTE> buffer(size);
    if (!GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) return {};
    // The TOKEN_USER inside holds a pointer to a SID stored in this same buffer. Returning the
    // vector keeps its storage, so the pointer stays valid; a copy of the bytes would still point
    // into the original.
    return buffer;
}

std::vector<BYTE> ProcessUser(HANDLE process) {
    KernelHandle token;
    if (!OpenProcessToken(process, TOKEN_QUERY, &token.h)) return {};
    return TokenUserOf(token.h);
}

std::string SidText(PSID sid) {
    LPSTR text = nullptr;
    // The text only goes into a description, so a failed conversion yields a placeholder instead
    // of an error.
    if (!ConvertSidToStringSidA(sid, &text)) return "an unreadable user";
    std::string result(text);
    // The conversion allocates the string with LocalAlloc, so LocalFree must release it, after the
    // copy above.
    LocalFree(text);
    return result;
}

// Who serves the pipe at the other end of `pipe`; undetermined when any step fails.
PipeServerIdentity PipeServerIdentityOf(HANDLE pipe) {
    // The description grows with each step, so an early return tells how far the lookup came. A
    // complete one reads like "process 812, user S-1-5-18".
    PipeServerIdentity id;
    ULONG pid = 0;
    if (!GetNamedPipeServerProcessId(pipe, &pid)) {
        id.description = "its process id could not be read: " + SystemErrorText(GetLastError());
        return id;
    }
    id.description = "process " + std::to_string(pid);
    // This limited right is enough for OpenProcessToken and is granted for more processes than
    // full query access.
    KernelHandle process{OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid)};
    if (!process.h) {
        id.description += ", which could not be opened: " + SystemErrorText(GetLastError());
        return id;
    }
    std::vector<BYTE> server = ProcessUser(process.h);
    if (server.empty()) {
        id.description += ", whose user could not be read: " + SystemErrorText(GetLastError());
        return id;
    }
    // GetCurrentProcess returns a pseudo handle that needs no closing, hence no KernelHandle
    // around it.
    std::vector<BYTE> host = ProcessUser(GetCurrentProcess());
    if (host.empty()) {
        id.description += "; the host's own user could not be read: " + SystemErrorText(GetLastError());
        return id;
    }
    // Both SIDs lie inside `server` and `host`, so these buffers must outlive every use of the
    // pointers.
    PSID serverSid = reinterpret_cast<TOKEN_USER*>(server.data())->User.Sid;
    PSID hostSid = reinterpret_cast<TOKEN_USER*>(host.data())->User.Sid;
    // Set only now that both users are known; the two flags below mean something only together
    // with it.
    id.determined = true;
    id.systemAccount = IsWellKnownSid(serverSid, WinLocalSystemSid) != FALSE;
    id.sameUserAsHost = EqualSid(serverSid, hostSid) != FALSE;
    id.description += ", user " + SidText(serverSid);
    return id;
}

// Closes a Service Control Manager handle on every path.
struct ScHandle {
    // Service handles need CloseServiceHandle; CloseHandle does not accept them, so KernelHandle
    // cannot be used here.
    SC_HANDLE h = nullptr;
    ~ScHandle() {
        if (h) CloseServiceHandle(h);
    }
};

class Win32ServicePlatform final : public ServicePlatform {
public:
    // Uses only the pipe name and the program path from the options. Both are converted to UTF-16
    // once and kept as members, so the pointers passed to the Windows calls stay valid.
    explicit Win32ServicePlatform(ServicePlatformOptions o)
        : _pipe(o.pipeName.empty() ? std::wstring(kDefaultPipe) : Utf8ToWide(o.pipeName)),
          _serviceProgram(
              Utf8ToWide(o.serviceProgram.empty() ? DefaultServiceProgramPath() : o.serviceProgram)) {}

    PipeOpen openPipe() override {
        PipeOpen result;
        // Identification level only: the service may learn who calls but cannot act as us.
        HANDLE h = CreateFileW(_pipe.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                               SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
        // CreateFileW reports failure with INVALID_HANDLE_VALUE, so a test against null would miss
        // it.
        if (h != INVALID_HANDLE_VALUE) {
            // Whoever created the pipe name first answers it: check it is the service's user.
            if (auto untrusted = CheckPipeServer(PipeServerIdentityOf(h))) {
                CloseHandle(h);
                result.error = std::move(untrusted);
                return result;
            }
            result.pipe = std::make_unique<NamedPipeConnection>(h);
            return result;
        }
        DWORD err = GetLastError();
        // Busy means that the pipe exists but all its instances are taken, the case
        // `waitForFreeInstance` waits out. Other errors, such as denied access, set only `error`.
        if (err == ERROR_PIPE_BUSY)
            result.failure = PipeOpenFailure::Busy;
        else if (err == ERROR_FILE_NOT_FOUND)
            result.failure = PipeOpenFailure::NotFound;
        result.error = winError("could not open the VPN service pipe", err);
        return result;
    }

    // The wait reserves nothing: another client can take the free instance first, so a following
    // `openPipe` may still report Busy. The result is dropped, so a timeout looks like success.
    void waitForFreeInstance(std::chrono::milliseconds limit) override {
        WaitNamedPipeW(_pipe.c_str(), static_cast<DWORD>(limit.count()));
    }

    void sleep(std::chrono::milliseconds duration) override { Sleep(static_cast<DWORD>(duration.count())); }

    std::uint64_t tickMs() override { return GetTickCount64(); }

    bool serviceProgramExists() override {
        if (_serviceProgram.empty()) return false;
        DWORD attributes = GetFileAttributesW(_serviceProgram.c_str());
        return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
    }

    // Succeeds when the service runs, is starting or has just been told to start; it does not wait
    // until the pipe can be opened.
    Status startService() override {
        ScHandle scm{OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT)};
        if (!scm.h) return winError("could not reach the service control manager", GetLastError());
        // Asks only for the two rights used below. An account without the start right already
        // fails here.
        ScHandle service{OpenServiceW(scm.h, kServiceName, SERVICE_START | SERVICE_QUERY_STATUS)};
        if (!service.h) return winError("could not open the VPN service", GetLastError());
        SERVICE_STATUS status{};
        // A failed query is not an error by itself; the start attempt below then decides.
        if (QueryServiceStatus(service.h, &status) &&
            (status.dwCurrentState == SERVICE_RUNNING || status.dwCurrentState == SERVICE_START_PENDING))
            return std::nullopt;
        if (StartServiceW(service.h, 0, nullptr)) return std::nullopt;
        DWORD err = GetLastError();
        // Something else may have started the service between the query and the start call, which
        // is the wanted state anyway.
        if (err == ERROR_SERVICE_ALREADY_RUNNING) return std::nullopt;
        return winError("could not start the VPN service", err);
    }

    InstallAttempt runInstallerElevated(std::chrono::milliseconds limit) override {
        // The shell may use COM components to carry out a verb, so COM is set up on this thread
        // first.
        HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
        InstallAttempt attempt = runInstaller(limit);
        // Each successful initialization needs its own CoUninitialize, including S_FALSE for a
        // thread already initialized. If the thread uses another COM mode the call fails and must
        // not be balanced, yet the installer still runs.
        if (SUCCEEDED(com)) CoUninitialize();
        return attempt;
    }

private:
    InstallAttempt runInstaller(std::chrono::milliseconds limit) {
        SHELLEXECUTEINFOW info{};
        info.cbSize = sizeof info;
        // NOCLOSEPROCESS hands back the process handle needed for the wait. NOASYNC makes the call
        // finish its work before returning, as a thread without a message loop requires.
        info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC;
        info.lpVerb = L"runas";
        info.lpFile = _serviceProgram.c_str();
        info.lpParameters = L"install";
        info.nShow = SW_HIDE;
        if (!ShellExecuteExW(&info)) {
            DWORD err = GetLastError();
            if (err == ERROR_CANCELLED)
                return {InstallOutcome::Declined, winError("the elevation prompt was declined", err)};
            return {InstallOutcome::Failed, winError("could not run the service installer", err)};
        }
        DWORD exitCode = 1;  // taken as a failure when it cannot be read
        // The shell can succeed without giving a process handle; `exitCode` then stays 1 and the
        // result is Failed.
        if (info.hProcess) {
            // The wait result is not needed: after a timeout the process still runs and its exit
            // code reads as STILL_ACTIVE.
            WaitForSingleObject(info.hProcess, static_cast<DWORD>(limit.count()));
            if (!GetExitCodeProcess(info.hProcess, &exitCode)) exitCode = 1;
            CloseHandle(info.hProcess);
        }
        if (exitCode == 0) return {InstallOutcome::Installed, std::nullopt};
        // STILL_ACTIVE is 259, so an installer that really exits with 259 is reported as
        // unfinished too.
        if (exitCode == STILL_ACTIVE)
            return {InstallOutcome::Failed, Error("the service installer did not finish in time")};
        return {InstallOutcome::Failed,
                Error("the service installer exited with status " + std::to_string(exitCode))};
    }

    std::wstring _pipe;
    std::wstring _serviceProgram;
};

}  // namespace

std::shared_ptr<ServicePlatform> MakeServicePlatform(ServicePlatformOptions options) {
    return std::make_shared<Win32ServicePlatform>(std::move(options));
}

}  // namespace halvex::host
