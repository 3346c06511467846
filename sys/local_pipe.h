#pragma once
// The local control channel between the desktop host (or the command-line tool) and the
// manager service: a named pipe on Windows, a Unix stream socket on Linux.
//
// Contract:
//  - listenPipe(path) claims the name: when another process serves it, the error passes
//    isPipeTaken and nothing of that process's pipe is touched. Windows: the pipe security
//    descriptor is built and the first instance created here, with the first-instance flag
//    so the service never serves a name another process created first; later instances
//    are created per accept; remote clients rejected; the access list admits LocalSystem,
//    administrators and interactive users (not service or network logons). Linux: the
//    socket's folder is created, a stale socket file replaced, and the socket made
//    reachable by the group sys::pipeGroup() only (mode 0660, group `halvex`); when that
//    group does not exist (or cannot be given to the socket), by the server's own user
//    only (mode 0600). Nothing else is created: the group is `install`'s to make.
//  - Who may use the pipe (PeerIdentity::admitted, for the server's end): Windows, whoever
//    could open it. Linux: root; the server's own user; and a regular account — a user id
//    from UID_MIN to UID_MAX of /etc/login.defs (1000 and 60000 when not set there) — that
//    belongs to the pipe's group. Other system accounts (services, `nobody`) are not
//    admitted, even in the group. The group and the range are read when the pipe opens.
//  - accept() blocks until a client connects and returns its connection, or an error that
//    the server logs before trying again; after stop() it returns PipeStopped.
//  - stop() may be called from any thread; it wakes a blocked accept().
//  - A connection's identify() tells who the process at the other end is: the client for
//    the server, the server for a client. read() returns 0 at the end of the peer's data;
//    write() hands everything to the system and never waits for the peer to read it;
//    cancel() (any thread) makes a blocked read or write fail, so a silent client cannot
//    hold a stopping server. setDeadline() bounds every later read and write (either end):
//    past it they fail with an error passing isPipeTimedOut. Destroying a connection closes it; what was written stays readable by
//    the peer until it closes its end.
//  - connectPipe() opens the client side. Windows: at identification level only, so the
//    server may learn who calls but cannot act as the caller.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "sys/error.h"

namespace halvex::sys {

struct PeerIdentity {
    std::uint32_t pid = 0;
    std::string exe;  // full path of the peer's executable
    std::string sid;  // the peer's user as a SID text (Linux: S-1-22-1-<uid>)
    bool elevated = false;
    // The server's end only: the peer's account may use the pipe (see above).
    bool admitted = false;
};

class PipeConnection {
public:
    virtual ~PipeConnection() = default;
    virtual Result<PeerIdentity> identify() = 0;
    // Only the peer's user (PeerIdentity::sid): needs no access to the peer's executable,
    // which a client may not read of a service running as the system's account.
    virtual Result<std::string> peerUser() = 0;
    virtual Result<std::size_t> read(char* buffer, std::size_t size) = 0;
    virtual Status write(std::string_view data) = 0;
    virtual void cancel() = 0;
    virtual void setDeadline(std::chrono::steady_clock::time_point deadline) = 0;
    // The process id of the other end (clients use it to find the server).
    virtual Result<std::uint32_t> peerProcessId() = 0;
};

class PipeListener {
public:
    virtual ~PipeListener() = default;
    virtual Result<std::unique_ptr<PipeConnection>> accept() = 0;
    virtual void stop() = 0;
};

// The code accept() carries after stop().
inline constexpr std::uint32_t PipeStopped = 0xE0000001;
// The code listenPipe() carries when another process serves the name.
inline constexpr std::uint32_t PipeTaken = 0xE0000002;
inline bool isPipeTaken(const Error& error) { return error.has(PipeTaken); }
// The code a read or write carries when the connection's deadline passed.
inline constexpr std::uint32_t PipeTimedOut = 0xE0000003;
inline bool isPipeTimedOut(const Error& error) { return error.has(PipeTimedOut); }

// The user this process runs as, as a SID text (Linux: S-1-22-1-<uid>).
std::string currentUserSid();
// The operating system's own account: LocalSystem (S-1-5-18), Linux root (S-1-22-1-0).
bool isSystemAccountSid(const std::string& sid);

Result<std::unique_ptr<PipeListener>> listenPipe(const std::string& path);

// Opens a client connection; the error of a busy pipe passes isPipeBusy (Windows
// ERROR_PIPE_BUSY; Linux: the server's queue is full), a missing server isPipeMissing.
Result<std::unique_ptr<PipeConnection>> connectPipe(const std::string& path);
bool isPipeBusy(const Error& error);
bool isPipeMissing(const Error& error);

}  // namespace halvex::sys
