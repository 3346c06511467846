/*
 * Maps a request's `op` to a plugged-in operation and sees to it that a reply with an `ok` field
 * comes back. `handle` answers "hello" itself; the other known names go through `run`, which turns
 * an unset operation, an exception or a malformed reply into an error response.
 */
#include "service/operations.h"

#include <exception>

#include "service/version.h"

namespace halvex::svc {
namespace {

Response run(const Operation& operation, const char* name, const Caller& caller, const Request& request) {
    // Calling an empty std::function would throw, so the unset case is answered first with its own
    // code.
    if (!operation) return errorResponse(code::kUnavailable, std::string(name) + " is not available yet");
    try {
        Response reply = operation(caller, request);
        // Only the presence of `ok` is checked, so an operation's own refusal with ok false passes
        // through unchanged.
        if (!reply.is_object() || !reply.contains("ok")) return errorResponse(code::kInternal, std::string(name) + " gave no answer");
        return reply;
    } catch (const std::exception& e) {
        return errorResponse(code::kInternal, e.what());
    } catch (...) {
        return errorResponse(code::kInternal, std::string(name) + " failed");
    }
}

}  // namespace

Response handle(const Operations& operations, const Caller& caller, const Request& request) {
    const std::string& op = request.op;
    if (op == "hello") return Response{{"ok", true}, {"version", kServiceVersion}};
    if (op == "publicKey") return run(operations.publicKey, "publicKey", caller, request);
    if (op == "connect") return run(operations.connect, "connect", caller, request);
    if (op == "disconnect") return run(operations.disconnect, "disconnect", caller, request);
    if (op == "forget") return run(operations.forget, "forget", caller, request);
    if (op == "stats") return run(operations.stats, "stats", caller, request);
    if (op == "diagnostics") return run(operations.diagnostics, "diagnostics", caller, request);
    if (op == "lockdown") return run(operations.lockdown, "lockdown", caller, request);
    return errorResponse(code::kBadRequest, kUnknownRequest);
}

}  // namespace halvex::svc
