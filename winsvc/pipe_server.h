#pragma once
// The control pipe's server: an accept loop with one thread per connection.
//
// Per connection: identify the caller, check it (trusted), read one request line of at
// most 64 KiB, decode it, answer it through the operations, write the reply line and
// close. A caller that cannot be identified or is not trusted gets its reply before
// anything is read; a client that sends nothing holds only its own thread.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "sys/local_pipe.h"
#include "winsvc/caller_check.h"
#include "winsvc/log.h"
#include "winsvc/operations.h"

namespace halvex::svc {

class PipeServer {
public:
    struct Options {
        std::string path;                     // sys::pipePath() by default
        TrustRule trust;                      // trustRuleForThisInstall() by default
        std::chrono::milliseconds retryDelay{2000};  // after a failed accept
    };

    PipeServer(Operations operations, Logger& log);
    PipeServer(Operations operations, Logger& log, Options options);
    ~PipeServer();  // stops

    // Opens the pipe and starts the accept loop on its own thread. An error means the
    // pipe could not be prepared (logged as "pipe security: %v").
    Status start();
    // Ends the accept loop, cancels open connections and waits for their threads.
    void stop();

    // Answers one connection (used by the loop; public for tests with fake connections).
    void serve(sys::PipeConnection& connection);

private:
    void acceptLoop();
    void runConnection(std::unique_ptr<sys::PipeConnection> connection);

    Operations _operations;
    Logger& _log;
    Options _options;
    std::unique_ptr<sys::PipeListener> _listener;
    std::thread _acceptThread;
    std::atomic<bool> _stopping{false};

    std::mutex _mutex;
    std::condition_variable _idle;
    std::set<sys::PipeConnection*> _open;
    int _running = 0;
};

}  // namespace halvex::svc
