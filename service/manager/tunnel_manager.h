#pragma once
// The tunnel's lifetime as the manager service runs it: the pipe's connect, disconnect,
// forget and stats, the watch on the app process that asked for the tunnel and on the
// tunnel service itself, and the clean-up when the manager starts and stops.
//
// Whenever the tunnel has stopped — on a disconnect, on the owner's loss, on the manager's
// start and stop, and when the watch sees the tunnel service end on its own (killed, or
// its driver gone) — the configuration file is deleted and what the tunnel service changed
// in the system is undone (recoverSystem: the DNS configuration, the routing rules): a
// tunnel service that was killed could not do that itself.
//
// Locks: the connection lock serialises connect, disconnect/forget, the owner-loss stop
// and the manager's stop; a connect holds it through all its waits. The owner lock guards
// the owner process. The connection lock is always taken first; the owner watch tests the
// owner under the owner lock alone and releases it before taking the connection lock.
// stats takes neither.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "sys/error.h"
#include "sys/service_control.h"
#include "service/log.h"
#include "service/manager/owner_process.h"
#include "service/operations.h"
#include "service/protocol.h"
#include "service/scm.h"
#include "service/wgtunnel/driver/driver.h"

namespace halvex::svc {

struct TunnelTimings {
    std::chrono::milliseconds startWait{40000};   // for the tunnel service to report Running
    // How often that wait looks: the connect's answer waits on it, and a start takes a few
    // hundred milliseconds, so the clock's usual 100 ms would add up to a third to it.
    std::chrono::milliseconds startPoll{10};
    std::chrono::milliseconds stopWait{kStopTimeout};
    std::chrono::milliseconds retryPause{1500};   // between a stopped start and the next
    std::chrono::milliseconds ownerPoll{2000};    // how often the owner process is tested
};

class TunnelManager {
public:
    struct Dependencies {
        std::function<Result<std::unique_ptr<sys::ServiceManager>>()> connectScm;
        // The configuration text for a connect request (validation included).
        std::function<Result<std::string>(const Caller&, const Request&)> tunnelFile;
        std::function<Status()> ensureDataDir;
        // Undoes what a tunnel service left in the system; null: nothing to do.
        std::function<Status()> recoverSystem;
        std::function<std::unique_ptr<OwnerProcess>(std::uint32_t)> openProcess = openOwnerProcess;
        std::shared_ptr<tunnel::Driver> driver;  // null: no counters in stats
        std::string confPath;
        std::string executablePath;  // the service program, run again as the tunnel service
        TunnelTimings timings;
        WaitClock clock;  // waits on the service states, and the pause between starts
        // The system's date and time: a connect is refused while it is wildly off, as
        // the peer would refuse the handshakes it stamps.
        std::function<std::chrono::system_clock::time_point()> systemNow = [] {
            return std::chrono::system_clock::now();
        };
    };

    TunnelManager(Dependencies deps, Logger& log);
    ~TunnelManager();  // ends the owner watch
    TunnelManager(const TunnelManager&) = delete;
    TunnelManager& operator=(const TunnelManager&) = delete;

    // Manager start, before the pipe opens: stops a tunnel service left running from a
    // previous run, deletes the configuration file and starts the owner watch.
    void prepare();
    // Manager stop: ends the owner watch, then under the connection lock stops the tunnel,
    // deletes the configuration file and forgets the owner.
    void shutdown();

    Response connect(const Caller& caller, const Request& request);
    Response disconnect();
    Response stats();

    // The pipe operations this manager answers (publicKey is left to its owner).
    Operations operations();

    // The app process the tunnel belongs to; 0: none. A process that cannot be opened
    // leaves the tunnel without an owner.
    void setOwner(std::uint32_t pid);
    std::uint32_t owner() const;

    // Tests the owner once and switches the tunnel off when it has ended (one round of the
    // owner watch).
    void checkOwner();
    // Tests once whether a tunnel that came up has ended on its own, and then cleans up
    // after it (the watch's other half).
    void checkTunnel();

    // True when the tunnel service is running or starting; false on any failure.
    static bool tunnelRunning(sys::ServiceManager& scm);
    // Creates the tunnel service, or brings an existing one's configuration up to date.
    Result<std::unique_ptr<sys::Service>> ensureTunnelService(sys::ServiceManager& scm);

private:
    void startOwnerWatch();
    void stopOwnerWatch();
    void watchOwner();
    Status stopTunnel(sys::ServiceManager& scm);
    // After the tunnel has stopped: no configuration file, the system put back, no owner.
    void cleanUpAfterTunnel();
    void deleteConf();
    void recoverSystem();
    Response failConnect(sys::ServiceManager& scm, const char* failure, const std::string& reason);
    void pause(std::chrono::milliseconds duration);

    Dependencies _deps;
    Logger& _log;

    std::mutex _connectionMutex;
    // A tunnel came up and has not been stopped by this manager yet (set and cleared
    // under the connection lock; read by the watch without it).
    std::atomic<bool> _tunnelUp{false};

    mutable std::mutex _ownerMutex;
    std::unique_ptr<OwnerProcess> _ownerProcess;
    std::uint32_t _ownerPid = 0;

    std::mutex _watchMutex;
    std::condition_variable _watchWake;
    bool _watchStop = false;
    std::thread _watchThread;
};

}  // namespace halvex::svc
