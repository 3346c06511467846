/*
 * Runs the start and stop sequence shared by the platform runners: prepare(), then serve(), then
 * stop(). Two flags decide whether stop() has work to do, so the destructor can call it too.
 */
#include "winsvc/manager_run.h"

#include "winsvc/pipe_server.h"
#include "winsvc/scm.h"
#include "winsvc/version.h"

namespace halvex::svc {

struct ManagerCore::Impl {
    ManagerHooks hooks;
    Logger& log;
    std::unique_ptr<PipeServer> server;
    bool prepared = false;
    bool stopped = false;
};

ManagerCore::ManagerCore(ManagerHooks hooks, Logger& log) : _impl(new Impl{std::move(hooks), log}) {}

ManagerCore::~ManagerCore() { stop(); }

Status ManagerCore::prepare() {
    if (auto err = ensureDataDir()) return Error::prefixed("data folder", *err);
    _impl->prepared = true;
    _impl->log.print(std::string("Halvex service ") + kServiceVersion + " starting");
    return {};
}

Status ManagerCore::serve() {
    if (_impl->hooks.beforeServe) _impl->hooks.beforeServe();
    _impl->server = std::make_unique<PipeServer>(_impl->hooks.operations, _impl->log);
    if (auto err = _impl->server->start()) {
        // The server is dropped, but a later stop() still runs onStop, as beforeServe has already
        // run.
        _impl->server.reset();
        return err;
    }
    return {};
}

void ManagerCore::stop() {
    // Without a successful prepare() there is nothing to undo or log.
    if (!_impl->prepared || _impl->stopped) return;
    _impl->stopped = true;
    // Waits for open connections to finish, so no request runs alongside onStop.
    if (_impl->server) _impl->server->stop();
    _impl->server.reset();
    if (_impl->hooks.onStop) _impl->hooks.onStop();
    _impl->log.print("Halvex service stopped");
}

}  // namespace halvex::svc
