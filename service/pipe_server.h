#pragma once
// The control pipe's server: an accept loop with one thread per connection.
//
// Per connection: identify the caller, check its account (PeerIdentity::admitted: on
// Linux root, the service's own user or a regular account in the pipe's group) and its
// program (trusted), read one request line of at most 64 KiB, decode it, answer it through the operations, write the reply line and
// close. A caller that cannot be identified or is not trusted gets its reply before
// anything is read.
//
// At most `maxConnections` connections are served at once, so silent clients cannot
// exhaust the service: further clients wait until one ends. And none holds its slot for
// long: a client that has not sent its whole request line within `requestTimeout` of its
// connection, or has not taken its reply within `replyTimeout`, is closed without
// (further) reply; while every slot is taken, one that has sent no whole request within
// `requestTimeoutWhenFull` is closed too (a caller sends its request as soon as it is
// connected), so that callers waiting behind silent clients get their turn soon. A connection for which no thread can be started is closed at once
// without a reply. Each of these is logged, at most once per `logInterval` with a count
// of the rest.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <map>
#include <string>
#include <thread>

#include "sys/local_pipe.h"
#include "service/caller_check.h"
#include "service/log.h"
#include "service/operations.h"

namespace halvex::svc {

class PipeServer {
public:
    struct Options {
        std::string path;                     // sys::pipePath() by default
        TrustRule trust;                      // trustRuleForThisInstall() by default
        std::chrono::milliseconds retryDelay{2000};  // after a failed accept
        std::size_t maxConnections = 64;
        std::chrono::milliseconds requestTimeout{3000};
        std::chrono::milliseconds requestTimeoutWhenFull{250};
        std::chrono::milliseconds replyTimeout{3000};
        std::chrono::milliseconds logInterval{30000};
        // Runs a connection's work on a thread of its own; throws std::system_error when
        // no thread can be had. A detached std::thread by default.
        std::function<void(std::function<void()>)> startWorker;
    };

    PipeServer(Operations operations, Logger& log);
    PipeServer(Operations operations, Logger& log, Options options);
    ~PipeServer();  // stops

    // Claims the pipe's name. An error passing sys::isPipeTaken means another process
    // serves it (and nothing of it was touched); any other that the pipe could not be
    // prepared.
    Status listen();
    // Starts the accept loop on its own thread (claiming the name first when listen() was
    // not called).
    Status start();
    // Accepts no more connections and cancels the open ones; returns at once.
    void stopAccepting();
    // stopAccepting(), then waits for the connections' threads.
    void stop();

    // Answers one connection (used by the loop; public for tests with fake connections).
    void serve(sys::PipeConnection& connection);

private:
    void acceptLoop();
    bool waitForFreeSlot();
    void dispatch(std::unique_ptr<sys::PipeConnection> connection);
    void runConnection(sys::PipeConnection* connection);
    void finished(sys::PipeConnection* connection);
    void reply(sys::PipeConnection& connection, const Response& response);
    void requestReceived(sys::PipeConnection* connection);
    void closeThoseWithoutARequest(std::chrono::steady_clock::time_point connectedBefore);

    Operations _operations;
    Logger& _log;
    Options _options;
    std::unique_ptr<sys::PipeListener> _listener;
    std::thread _acceptThread;
    std::atomic<bool> _stopping{false};
    LogThrottle _silentClients{_options.logInterval};
    LogThrottle _clientsNotReading{_options.logInterval};
    LogThrottle _allSlotsTaken{_options.logInterval};

    std::mutex _mutex;
    std::condition_variable _idle;
    struct OpenConnection {
        std::unique_ptr<sys::PipeConnection> connection;
        std::chrono::steady_clock::time_point connectedAt;
        bool waitingForRequest = true;
    };
    // The connections being served, by address (how their workers name them).
    std::map<sys::PipeConnection*, OpenConnection> _open;
};

}  // namespace halvex::svc
