/*
 * Sends one request line over the local pipe and returns the one reply line. The order matters:
 * connect, check which user serves the pipe, start the time limit, write, then read, so no request
 * text leaves before the server is accepted. The short form of the call fills in the default path
 * and a limit chosen from the request, then runs the full one.
 */
#include "service/pipe_client.h"

#include "sys/local_pipe.h"
#include "sys/paths.h"
#include "sys/text.h"
#include "service/protocol.h"

namespace halvex::svc {
namespace {

constexpr int kBusyAttempts = 50;

// Whole seconds print as seconds, the rest as milliseconds: 30000 gives "30 s", 1500 gives "1500
// ms".
std::string limitText(std::chrono::milliseconds limit) {
    return limit.count() % 1000 == 0 ? std::to_string(limit.count() / 1000) + " s" : std::to_string(limit.count()) + " ms";
}

}  // namespace

// Text that does not decode gets the ordinary limit and is still sent; refusing it is left to the
// service.
std::chrono::milliseconds callLimitFor(const std::string& request) {
    Result<Request> decoded = decodeRequest(request);
    return decoded && decoded->op == "connect" ? kConnectCallLimit : kCallLimit;
}

Result<std::string> callPipe(const std::string& text, const std::string& path, const WaitClock& clock,
                             std::chrono::milliseconds limit) {
    Result<std::unique_ptr<sys::PipeConnection>> connection = Error("not connected");
    // The last attempt breaks before pausing, so 50 attempts make 49 pauses, about 4.9 s at the
    // default interval. This comes on top of `limit`, which starts only after connecting.
    for (int attempt = 1;; ++attempt) {
        connection = sys::connectPipe(path);
        if (connection || !sys::isPipeBusy(connection.error()) || attempt == kBusyAttempts) break;
        clock.pause();
    }
    if (!connection) return connection.error();

    Result<std::string> server = (*connection)->peerUser();
    if (!server) return Error::prefixed("could not tell who serves " + path, server.error());
    if (!trustedPipeServer(*server, sys::currentUserSid()))
        return Error(path + " is served by an untrusted process (user " + *server + ")");
    (*connection)->setDeadline(std::chrono::steady_clock::now() + limit);
    auto late = [&](const Error& error) -> Error {
        if (sys::isPipeTimedOut(error)) return Error("the service did not answer within " + limitText(limit));
        return error;
    };

    // The service answers a caller it refuses before reading anything and closes, so a
    // write can fail after the reply has already arrived: read it all the same.
    Status writeError = (*connection)->write(text + "\n");

    std::string reply;
    char buffer[4096];
    while (reply.find('\n') == std::string::npos) {
        auto n = (*connection)->read(buffer, sizeof buffer);
        if (!n) {
            // A failed write is reported in preference to the read error that followed it.
            if (reply.empty()) return late(writeError ? *writeError : n.error());
            break;
        }
        if (*n == 0) {
            if (reply.empty()) return writeError ? late(*writeError) : Error("the service closed the connection without a reply");
            break;
        }
        reply.append(buffer, *n);
    }
    // Whatever arrived after the first line feed is dropped.
    if (auto eol = reply.find('\n'); eol != std::string::npos) reply.resize(eol + 1);
    return std::string(sys::trimmed(reply));
}

Result<std::string> callPipe(const std::string& text) {
    return callPipe(text, sys::pipePath(), {}, callLimitFor(text));
}

// The empty check comes first, since two empty SIDs would otherwise compare equal and pass.
bool trustedPipeServer(const std::string& serverSid, const std::string& ownSid) {
    if (serverSid.empty()) return false;
    return sys::isSystemAccountSid(serverSid) || serverSid == ownSid;
}

}  // namespace halvex::svc
