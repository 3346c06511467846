#pragma once
// The operations of the control pipe and the dispatcher that picks one for a request.
//
// `hello` and unknown operations are answered here. The others are plugged in by the
// manager service by filling an Operations record; an operation left empty answers
// ok false with "<op> is not available yet", never a pretended success.

#include <functional>

#include "service/protocol.h"

namespace halvex::svc {

using Operation = std::function<Response(const Caller&, const Request&)>;

struct Operations {
    Operation publicKey;
    Operation connect;
    Operation disconnect;
    Operation forget;
    Operation stats;
    Operation diagnostics;  // the service's part of a problem report, secrets removed
    Operation lockdown;     // "Block connections without VPN": state, on, off
};

// Answers one request. Operation names are matched exactly (letter case counts).
// An operation that throws is answered with ok false and the exception's text.
Response handle(const Operations& operations, const Caller& caller, const Request& request);

}  // namespace halvex::svc
