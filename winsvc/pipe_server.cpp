/*
 * Serves one request per pipe connection. The accept thread hands each connection to a detached
 * thread, which identifies the caller, checks it against the trust rule, reads one line and writes
 * one reply. The mutex guards the set of open connections and the running count; stop() uses them
 * to cancel and wait for the detached threads, which still use this object.
 */
#include "winsvc/pipe_server.h"

#include "sys/paths.h"

namespace halvex::svc {
namespace {

Caller callerFrom(const sys::PeerIdentity& peer) { return Caller{peer.pid, peer.exe, peer.sid, peer.elevated}; }

// Reads up to and including the first line feed, at most kMaxRequestBytes. Empty when the
// client sent nothing before its end or an error.
std::string readRequestLine(sys::PipeConnection& connection) {
    std::string line;
    char buffer[4096];
    while (line.size() < kMaxRequestBytes) {
        // Caps the read at what the limit leaves: with 100 bytes to go it asks for 100, not 4096.
        std::size_t room = std::min(sizeof buffer, kMaxRequestBytes - line.size());
        auto n = connection.read(buffer, room);
        if (!n || *n == 0) break;
        std::string_view chunk(buffer, *n);
        if (auto eol = chunk.find('\n'); eol != std::string_view::npos) {
            // Bytes after the line feed in the same chunk are dropped, since a connection carries
            // one request.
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
    // The install's own rule applies when neither field is set; setting one is enough to keep the
    // given rule.
    if (_options.trust.installDir.empty() && _options.trust.hostProgram.empty())
        _options.trust = trustRuleForThisInstall();
}

PipeServer::~PipeServer() { stop(); }

Status PipeServer::start() {
    auto listener = sys::listenPipe(_options.path);
    if (!listener) {
        _log.print("pipe security: " + listener.error().message());
        return listener.error();
    }
    _listener = std::move(*listener);
    // Cleared before the thread starts, or acceptLoop could see the flag from an earlier stop and
    // return.
    _stopping = false;
    _acceptThread = std::thread([this] { acceptLoop(); });
    return {};
}

void PipeServer::stop() {
    _stopping = true;
    if (_listener) _listener->stop();
    // Once the accept thread has ended, no connection can be added to the set walked below.
    if (_acceptThread.joinable()) _acceptThread.join();
    std::unique_lock lock(_mutex);
    for (auto* connection : _open) connection->cancel();
    // The wait releases the mutex, which the connection threads need to sign off.
    _idle.wait(lock, [this] { return _running == 0; });
    lock.unlock();
    _listener.reset();
}

void PipeServer::acceptLoop() {
    while (!_stopping) {
        auto connection = _listener->accept();
        if (!connection) {
            // An accept that fails because of a stop ends the loop without a log line.
            if (_stopping || connection.error().has(sys::PipeStopped)) return;
            _log.print("pipe: " + connection.error().message());
            std::unique_lock lock(_mutex);
            // The pause keeps a lasting accept failure from spinning the loop and flooding the
            // log.
            _idle.wait_for(lock, _options.retryDelay, [this] { return _stopping.load(); });
            continue;
        }
        std::lock_guard lock(_mutex);
        // Counted before the thread exists, so stop() cannot miss one that has yet to run.
        ++_running;
        // The set holds raw pointers; moving the unique_ptr into the thread leaves the address the
        // same.
        _open.insert(connection->get());
        std::thread([this, c = std::move(*connection)]() mutable { runConnection(std::move(c)); }).detach();
    }
}

void PipeServer::runConnection(std::unique_ptr<sys::PipeConnection> connection) {
    if (_stopping) connection->cancel();
    try {
        serve(*connection);
    } catch (const std::exception& e) {
        // Operations are answered inside handle(); this is the connection's own failure
        // (such as memory running out), which must not end the whole service.
        _log.print(std::string("pipe connection: ") + e.what());
    }
    std::lock_guard lock(_mutex);
    // Removed under the lock before the connection is freed, so stop() cannot cancel a dangling
    // pointer.
    _open.erase(connection.get());
    connection.reset();
    --_running;
    // Notified with the lock held: stop() cannot return, and the server go away, before this call
    // is done.
    _idle.notify_all();
}

void PipeServer::serve(sys::PipeConnection& connection) {
    auto reply = [&](const Response& response) { connection.write(encodeResponse(response)); };

    auto peer = connection.identify();
    if (!peer) {
        reply(errorResponse(kCouldNotIdentify));
        return;
    }
    Caller caller = callerFrom(*peer);
    // Decided before any request byte is read, so a refused caller's input is not parsed.
    if (!trusted(caller, _options.trust)) {
        _log.print("refused a request from " + caller.exe);
        reply(errorResponse(kNotAllowed));
        return;
    }
    std::string line = readRequestLine(connection);
    if (line.empty()) return;  // nothing was read: nobody waits for an answer
    auto request = decodeRequest(line);
    if (!request) {
        reply(errorResponse(kBadRequest));
        return;
    }
    reply(handle(_operations, caller, *request));
}

}  // namespace halvex::svc
