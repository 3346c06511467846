// The control channel on Windows: a named pipe.

#include <windows.h>
#include <sddl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "sys/local_pipe.h"
#include "sys/win32_text.h"

namespace halvex::sys {
namespace {

// LocalSystem and Administrators full access, interactive users read and write; nobody
// else can open the pipe.
const wchar_t* kPipeSddl = L"D:P(A;;GA;;;SY)(A;;GA;;;BA)(A;;GRGW;;;IU)";
constexpr DWORD kBufferSize = 65536;

// The user of a token as a SID text.
Result<std::string> userSid(HANDLE token) {
    DWORD needed = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &needed);
    std::vector<BYTE> user(needed ? needed : sizeof(TOKEN_USER));
    if (!GetTokenInformation(token, TokenUser, user.data(), static_cast<DWORD>(user.size()), &needed))
        return lastWin32Error("token user");
    LPWSTR sid = nullptr;
    if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid, &sid))
        return lastWin32Error("token user SID");
    std::string text = toUtf8(sid);
    LocalFree(sid);
    return text;
}

using Deadline = std::optional<std::chrono::steady_clock::time_point>;

// Milliseconds left until the deadline, for a wait.
DWORD waitTime(const Deadline& deadline) {
    if (!deadline) return INFINITE;
    auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
    return static_cast<DWORD>(std::clamp<std::int64_t>(left.count(), 0, INFINITE - 1));
}

// Waits for an overlapped operation, or gives up on it (CancelIoEx) when `cancel` is
// signalled or the deadline passes. Returns the bytes moved, or the error.
Result<DWORD> finish(HANDLE handle, OVERLAPPED& overlapped, HANDLE cancel, const Deadline& deadline, const char* what) {
    HANDLE events[2] = {overlapped.hEvent, cancel};
    DWORD woken = WaitForMultipleObjects(cancel ? 2 : 1, events, FALSE, waitTime(deadline));
    bool late = woken == WAIT_TIMEOUT;
    if (late || woken == WAIT_OBJECT_0 + 1) CancelIoEx(handle, &overlapped);
    DWORD n = 0;
    // The operation may still have completed before it was cancelled: then it counts.
    if (GetOverlappedResult(handle, &overlapped, &n, TRUE)) return n;
    if (late && GetLastError() == ERROR_OPERATION_ABORTED)
        return Error(std::string(what) + ": the peer took too long", PipeTimedOut);
    return lastWin32Error(what);
}

// An overlapped operation's start: done at once, pending, or failed.
Result<DWORD> overlappedResult(BOOL started, HANDLE handle, OVERLAPPED& overlapped, HANDLE cancel,
                               const Deadline& deadline, const char* what) {
    if (started) {
        DWORD n = 0;
        GetOverlappedResult(handle, &overlapped, &n, FALSE);
        return n;
    }
    if (GetLastError() != ERROR_IO_PENDING) return lastWin32Error(what);
    return finish(handle, overlapped, cancel, deadline, what);
}

// One end of the pipe, opened for overlapped I/O on both sides so that cancel() and the
// deadline can end a read that waits for a silent peer.
class PipeInstance : public PipeConnection {
public:
    PipeInstance(HANDLE handle, bool serverSide)
        : _handle(handle), _serverSide(serverSide), _cancel(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
          _ioDone(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
    // The server's end is closed without DisconnectNamedPipe, which would throw away a
    // reply the client has not read yet: closing leaves it readable until the client
    // closes its end, and waits for nobody.
    ~PipeInstance() override {
        CloseHandle(_handle);
        if (_cancel) CloseHandle(_cancel);
        if (_ioDone) CloseHandle(_ioDone);
    }

    Result<PeerIdentity> identify() override {
        PeerIdentity peer;
        // The pipe's access list decided who could open the server's end.
        peer.admitted = _serverSide;
        auto pid = peerProcessId();
        if (!pid) return pid.error();
        peer.pid = *pid;

        HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, peer.pid);
        if (!process) return lastWin32Error("open the peer process");
        std::vector<wchar_t> path(32768);
        DWORD length = static_cast<DWORD>(path.size());
        BOOL named = QueryFullProcessImageNameW(process, 0, path.data(), &length);
        DWORD nameError = GetLastError();
        HANDLE token = nullptr;
        BOOL opened = named && OpenProcessToken(process, TOKEN_QUERY, &token);
        DWORD tokenError = GetLastError();
        CloseHandle(process);
        if (!named) return win32Error("peer executable", nameError);
        if (!opened) return win32Error("peer token", tokenError);
        peer.exe = toUtf8(std::wstring(path.data(), length));

        auto result = readToken(token, peer);
        CloseHandle(token);
        if (!result) return result.error();
        return peer;
    }

    Result<std::size_t> read(char* buffer, std::size_t size) override {
        OVERLAPPED overlapped{};
        overlapped.hEvent = _ioDone;
        ResetEvent(_ioDone);
        BOOL started = ReadFile(_handle, buffer, static_cast<DWORD>(size), nullptr, &overlapped);
        auto result = overlappedResult(started, _handle, overlapped, _cancel, _deadline, "read");
        if (!result) return endOrError(result.error());
        return static_cast<std::size_t>(*result);
    }

    Status write(std::string_view data) override {
        while (!data.empty()) {
            OVERLAPPED overlapped{};
            overlapped.hEvent = _ioDone;
            ResetEvent(_ioDone);
            BOOL started = WriteFile(_handle, data.data(), static_cast<DWORD>(data.size()), nullptr, &overlapped);
            auto result = overlappedResult(started, _handle, overlapped, _cancel, _deadline, "write");
            if (!result) return result.error();
            const DWORD n = *result;
            if (n == 0) return Error("write: nothing was written");
            data.remove_prefix(n);
        }
        // No FlushFileBuffers: it waits until the peer has read everything, and a client
        // that never reads would hold this thread, and with it the service's stop.
        return {};
    }

    void cancel() override {
        if (_cancel) SetEvent(_cancel);
    }

    void setDeadline(std::chrono::steady_clock::time_point deadline) override { _deadline = deadline; }

    Result<std::string> peerUser() override {
        auto pid = peerProcessId();
        if (!pid) return pid.error();
        HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, *pid);
        if (!process) return lastWin32Error("open the peer process");
        HANDLE token = nullptr;
        BOOL opened = OpenProcessToken(process, TOKEN_QUERY, &token);
        DWORD tokenError = GetLastError();
        CloseHandle(process);
        if (!opened) return win32Error("peer token", tokenError);
        auto sid = userSid(token);
        CloseHandle(token);
        return sid;
    }

    Result<std::uint32_t> peerProcessId() override {
        ULONG pid = 0;
        BOOL ok = _serverSide ? GetNamedPipeClientProcessId(_handle, &pid) : GetNamedPipeServerProcessId(_handle, &pid);
        if (!ok) return lastWin32Error("peer process id");
        return static_cast<std::uint32_t>(pid);
    }

private:
    // The peer closing its end is the end of its data, not a failure.
    static Result<std::size_t> endOrError(const Error& error) {
        if (error.has(ERROR_BROKEN_PIPE) || error.has(ERROR_PIPE_NOT_CONNECTED)) return std::size_t{0};
        return error;
    }

    static Result<bool> readToken(HANDLE token, PeerIdentity& peer) {
        auto sid = userSid(token);
        if (!sid) return sid.error();
        peer.sid = *sid;

        DWORD needed = 0;
        TOKEN_ELEVATION elevation{};
        if (!GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &needed))
            return lastWin32Error("peer elevation");
        peer.elevated = elevation.TokenIsElevated != 0;
        return true;
    }

    HANDLE _handle;
    bool _serverSide;
    HANDLE _cancel;
    HANDLE _ioDone;
    Deadline _deadline;
};

class NamedPipeListener : public PipeListener {
public:
    NamedPipeListener(std::wstring name, PSECURITY_DESCRIPTOR descriptor)
        : _name(std::move(name)), _descriptor(descriptor), _stop(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
          _connected(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
    ~NamedPipeListener() override {
        if (_next != INVALID_HANDLE_VALUE) CloseHandle(_next);
        LocalFree(_descriptor);
        if (_stop) CloseHandle(_stop);
        if (_connected) CloseHandle(_connected);
    }

    // Creates the first instance, which only succeeds while no other process serves the
    // name; the first accept() uses it.
    Status claim(const std::string& path) {
        auto first = createInstance(FILE_FLAG_FIRST_PIPE_INSTANCE);
        if (!first) {
            if (first.error().has(ERROR_ACCESS_DENIED) || first.error().has(ERROR_PIPE_BUSY))
                return Error("another process already serves " + path, PipeTaken);
            return first.error();
        }
        _next = *first;
        return {};
    }

    Result<std::unique_ptr<PipeConnection>> accept() override {
        while (true) {
            if (_stopped) return Error("the pipe server was stopped", PipeStopped);
            HANDLE pipe = std::exchange(_next, INVALID_HANDLE_VALUE);
            if (pipe == INVALID_HANDLE_VALUE) {
                auto created = createInstance(0);
                if (!created) return created.error();
                pipe = *created;
            }
            // Waits for a client, or for stop().
            OVERLAPPED overlapped{};
            overlapped.hEvent = _connected;
            ResetEvent(_connected);
            bool connected = false;
            if (ConnectNamedPipe(pipe, &overlapped)) {
                connected = true;
            } else if (GetLastError() == ERROR_PIPE_CONNECTED) {
                connected = true;
            } else if (GetLastError() == ERROR_IO_PENDING) {
                connected = finish(pipe, overlapped, _stop, std::nullopt, "wait for a client").ok();
            }
            if (_stopped) {
                CloseHandle(pipe);
                return Error("the pipe server was stopped", PipeStopped);
            }
            if (!connected) {
                CloseHandle(pipe);
                continue;
            }
            return std::unique_ptr<PipeConnection>(new PipeInstance(pipe, true));
        }
    }

    void stop() override {
        _stopped = true;
        if (_stop) SetEvent(_stop);
    }

private:
    Result<HANDLE> createInstance(DWORD firstFlag) {
        SECURITY_ATTRIBUTES attributes{sizeof attributes, _descriptor, FALSE};
        HANDLE pipe = CreateNamedPipeW(_name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | firstFlag,
                                       PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                                       PIPE_UNLIMITED_INSTANCES, kBufferSize, kBufferSize, 0, &attributes);
        if (pipe == INVALID_HANDLE_VALUE) return lastWin32Error("create a pipe instance");
        return pipe;
    }

    std::wstring _name;
    PSECURITY_DESCRIPTOR _descriptor;
    HANDLE _stop;
    HANDLE _connected;
    HANDLE _next = INVALID_HANDLE_VALUE;  // an instance created ahead, not yet waiting
    std::atomic<bool> _stopped{false};
};

}  // namespace

Result<std::unique_ptr<PipeListener>> listenPipe(const std::string& path) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(kPipeSddl, SDDL_REVISION_1, &descriptor, nullptr))
        return lastWin32Error("security descriptor");
    auto listener = std::make_unique<NamedPipeListener>(toWide(path), descriptor);
    if (auto err = listener->claim(path)) return *err;
    return std::unique_ptr<PipeListener>(std::move(listener));
}

Result<std::unique_ptr<PipeConnection>> connectPipe(const std::string& path) {
    // Identification level: the server may learn who calls, but cannot act as the caller.
    HANDLE pipe = CreateFileW(toWide(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
    if (pipe == INVALID_HANDLE_VALUE) return lastWin32Error("open " + path);
    return std::unique_ptr<PipeConnection>(new PipeInstance(pipe, false));
}

std::string currentUserSid() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
    auto sid = userSid(token);
    CloseHandle(token);
    return sid ? *sid : std::string();
}

bool isSystemAccountSid(const std::string& sid) { return sid == "S-1-5-18"; }

bool isPipeBusy(const Error& error) { return error.has(ERROR_PIPE_BUSY); }

bool isPipeMissing(const Error& error) { return error.has(ERROR_FILE_NOT_FOUND); }

}  // namespace halvex::sys
