#include "service/pipe_server.h"

#include "sys/paths.h"

namespace halvex::svc {
namespace {

Caller callerFrom(const sys::PeerIdentity& peer) { return Caller{peer.pid, peer.exe, peer.sid, peer.elevated}; }

std::string milliseconds(std::chrono::milliseconds duration) { return std::to_string(duration.count()) + " ms"; }

// Reads up to and including the first line feed, at most kMaxRequestBytes. Empty when the
// client sent nothing before its end or an error; the error when its time ran out.
Result<std::string> readRequestLine(sys::PipeConnection& connection) {
    std::string line;
    char buffer[4096];
    while (line.size() < kMaxRequestBytes) {
        std::size_t room = std::min(sizeof buffer, kMaxRequestBytes - line.size());
        auto n = connection.read(buffer, room);
        if (!n && sys::isPipeTimedOut(n.error())) return n.error();
        if (!n || *n == 0) break;
        std::string_view chunk(buffer, *n);
        if (auto eol = chunk.find('\n'); eol != std::string_view::npos) {
            line.append(chunk.substr(0, eol + 1));
            break;
        }
        line.append(chunk);
    }
    return line;
}

}  // namespace

PipeServer::PipeServer(Operations operations, Logger& log) : PipeServer(std::move(operations), log, Options{}) {}

PipeServer::PipeServer(Operations operations, Logger& log, Options options)
    : _operations(std::move(operations)), _log(log), _options(std::move(options)) {
    if (_options.path.empty()) _options.path = sys::pipePath();
    if (_options.trust.installDir.empty() && _options.trust.hostProgram.empty())
        _options.trust = trustRuleForThisInstall();
    if (!_options.startWorker)
        _options.startWorker = [](std::function<void()> work) { std::thread(std::move(work)).detach(); };
}

PipeServer::~PipeServer() { stop(); }

Status PipeServer::listen() {
    if (_listener) return {};
    auto listener = sys::listenPipe(_options.path);
    if (!listener) return listener.error();
    _listener = std::move(*listener);
    return {};
}

Status PipeServer::start() {
    if (Status err = listen()) return err;
    _stopping = false;
    _acceptThread = std::thread([this] { acceptLoop(); });
    return {};
}

void PipeServer::stopAccepting() {
    {
        std::lock_guard lock(_mutex);
        _stopping = true;
        _idle.notify_all();  // an accept loop waiting for a free slot
    }
    if (_listener) _listener->stop();
    if (_acceptThread.joinable()) _acceptThread.join();
    std::lock_guard lock(_mutex);
    for (auto& [raw, open] : _open) open.connection->cancel();
}

void PipeServer::stop() {
    stopAccepting();
    std::unique_lock lock(_mutex);
    _idle.wait(lock, [this] { return _open.empty(); });
    lock.unlock();
    _listener.reset();
}

void PipeServer::acceptLoop() {
    while (!_stopping) {
        if (!waitForFreeSlot()) return;
        auto connection = _listener->accept();
        if (!connection) {
            if (_stopping || connection.error().has(sys::PipeStopped)) return;
            _log.print("pipe: " + connection.error().message());
            std::unique_lock lock(_mutex);
            _idle.wait_for(lock, _options.retryDelay, [this] { return _stopping.load(); });
            continue;
        }
        dispatch(std::move(*connection));
    }
}

// With the most connections open, new clients wait (Windows: the pipe is busy; Linux: in
// the socket's queue) until one ends, and those still without a whole request after the
// shorter time are closed. False when the server stops meanwhile.
bool PipeServer::waitForFreeSlot() {
    std::unique_lock lock(_mutex);
    if (_open.size() >= _options.maxConnections)
        _allSlotsTaken.print(_log, "pipe: " + std::to_string(_open.size()) +
                                       " connections open; the next waits for one to end, and any without a whole "
                                       "request within " +
                                       milliseconds(_options.requestTimeoutWhenFull) + " is closed");
    while (!_stopping && _open.size() >= _options.maxConnections) {
        closeThoseWithoutARequest(std::chrono::steady_clock::now() - _options.requestTimeoutWhenFull);
        _idle.wait_for(lock, _options.requestTimeoutWhenFull);
    }
    return !_stopping;
}

// Called with the lock held. Cancelling makes the worker's read end, and the worker then
// closes the connection.
void PipeServer::closeThoseWithoutARequest(std::chrono::steady_clock::time_point connectedBefore) {
    for (auto& [raw, open] : _open)
        if (open.waitingForRequest && open.connectedAt < connectedBefore) {
            open.waitingForRequest = false;  // cancelled once
            open.connection->cancel();
        }
}

void PipeServer::requestReceived(sys::PipeConnection* connection) {
    std::lock_guard lock(_mutex);
    if (auto open = _open.find(connection); open != _open.end()) open->second.waitingForRequest = false;
}

// Hands a connection to a worker thread, or closes it when none can be had.
void PipeServer::dispatch(std::unique_ptr<sys::PipeConnection> connection) {
    sys::PipeConnection* raw = connection.get();
    {
        std::lock_guard lock(_mutex);
        if (_stopping) raw->cancel();
        _open.emplace(raw, OpenConnection{std::move(connection), std::chrono::steady_clock::now()});
    }
    try {
        _options.startWorker([this, raw] { runConnection(raw); });
    } catch (const std::exception& e) {
        _log.print(std::string("pipe: no thread for a connection, closing it: ") + e.what());
        finished(raw);
    }
}

void PipeServer::runConnection(sys::PipeConnection* connection) {
    try {
        serve(*connection);
    } catch (const std::exception& e) {
        // Operations are answered inside handle(); this is the connection's own failure
        // (such as memory running out), which must not end the whole service.
        _log.print(std::string("pipe connection: ") + e.what());
    }
    finished(connection);
}

// Closes a connection (under the lock: once the list is empty, stop() may return and the
// server be gone, so nothing here may run after that).
void PipeServer::finished(sys::PipeConnection* connection) {
    std::lock_guard lock(_mutex);
    _open.erase(connection);
    _idle.notify_all();
}

void PipeServer::serve(sys::PipeConnection& connection) {
    connection.setDeadline(std::chrono::steady_clock::now() + _options.requestTimeout);
    auto peer = connection.identify();
    if (!peer) {
        reply(connection, errorResponse(code::kNotAllowed, kCouldNotIdentify));
        return;
    }
    Caller caller = callerFrom(*peer);
    if (!peer->admitted) {
        _log.print("refused a request from " + caller.exe + " of user " + caller.sid + ", an account that may not use the service");
        reply(connection, errorResponse(code::kNotAllowed, kNotAllowed));
        return;
    }
    if (!trusted(caller, _options.trust)) {
        _log.print("refused a request from " + caller.exe);
        reply(connection, errorResponse(code::kNotAllowed, kNotAllowed));
        return;
    }
    auto line = readRequestLine(connection);
    requestReceived(&connection);
    if (!line) {
        _silentClients.print(_log, "pipe: closed a connection that sent no whole request within " +
                                       milliseconds(_options.requestTimeout));
        return;
    }
    if (line->empty()) return;  // nothing was read: nobody waits for an answer
    auto request = decodeRequest(*line);
    if (!request) {
        reply(connection, errorResponse(code::kBadRequest, kBadRequest));
        return;
    }
    reply(connection, handle(_operations, caller, *request));
}

// The reply's own time starts once it is ready: handling a request may take long.
void PipeServer::reply(sys::PipeConnection& connection, const Response& response) {
    connection.setDeadline(std::chrono::steady_clock::now() + _options.replyTimeout);
    Status written = connection.write(encodeResponse(response));
    if (written && sys::isPipeTimedOut(*written))
        _clientsNotReading.print(_log, "pipe: closed a connection that did not take its reply within " +
                                           milliseconds(_options.replyTimeout));
}

}  // namespace halvex::svc
