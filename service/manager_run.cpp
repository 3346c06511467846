/*
 * Takes the manager service through its life: prepare claims the control pipe and sets up the data
 * folder and log, serve starts answering, and stop shuts down in order. A pipe failure found in
 * prepare is kept and reported by serve, after the beforeServe hook has run.
 */
#include "service/manager_run.h"

#include "service/pipe_server.h"
#include "service/scm.h"
#include "service/version.h"

namespace halvex::svc {

struct ManagerCore::Impl {
    ManagerHooks hooks;
    Logger& log;
    std::unique_ptr<PipeServer> server;
    Status pipeError;
    bool prepared = false;
    bool stopped = false;
};

ManagerCore::ManagerCore(ManagerHooks hooks, Logger& log) : _impl(new Impl{std::move(hooks), log}) {}

ManagerCore::~ManagerCore() { stop(); }

Status ManagerCore::prepare() {
    auto server = std::make_unique<PipeServer>(_impl->hooks.operations, _impl->log);
    if (Status err = server->listen()) {
        // A pipe that is already taken ends preparation before the data folder or log is touched.
        if (sys::isPipeTaken(*err)) return err;
        _impl->pipeError = Error::prefixed("control pipe", *err);
    } else {
        _impl->server = std::move(server);
    }

    if (auto err = ensureDataDir()) return Error::prefixed("data folder", *err);
    if (_impl->hooks.openLog) _impl->hooks.openLog();
    _impl->prepared = true;
    _impl->log.print(std::string("Halvex service ") + kServiceVersion + " starting");
    if (_impl->pipeError) _impl->log.print(_impl->pipeError->message());
    return {};
}

Status ManagerCore::serve() {
    if (_impl->hooks.beforeServe) _impl->hooks.beforeServe();
    // Without this return the next line would dereference a null server, since prepare stores one
    // only when listening succeeded.
    if (_impl->pipeError) return _impl->pipeError;
    if (Status err = _impl->server->start()) {
        _impl->log.print("control pipe: " + err->message());
        _impl->server.reset();
        return err;
    }
    return {};
}

void ManagerCore::stop() {
    // Does nothing after a failed prepare or an earlier stop, so the destructor can call it again.
    if (!_impl->prepared || _impl->stopped) return;
    _impl->stopped = true;
    // The tunnel stops before the pipe's connections are waited for: a client must never
    // hold the service's clean-up.
    if (_impl->server) _impl->server->stopAccepting();
    if (_impl->hooks.onStop) _impl->hooks.onStop();
    if (_impl->server) _impl->server->stop();
    _impl->server.reset();
    _impl->log.print("Halvex service stopped");
}

}  // namespace halvex::svc
