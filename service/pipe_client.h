#pragma once
// The small pipe client of the `call` and `test-connect` commands.

#include <chrono>
#include <string>

#include "sys/error.h"
#include "sys/local_pipe.h"
#include "service/scm.h"

namespace halvex::svc {

// How long a call waits for its reply once connected: a connect request gets as long as
// the manager may take to start the tunnel service three times, anything else less.
inline constexpr std::chrono::seconds kCallLimit{30};
inline constexpr std::chrono::seconds kConnectCallLimit{150};
std::chrono::milliseconds callLimitFor(const std::string& request);

// Sends `text` plus a line feed as one request and returns the reply line trimmed of
// surrounding white space. A busy pipe is retried every 100 ms, 50 attempts in all. The
// request is sent only to a trusted server (trustedPipeServer); the pipe is opened at
// identification level (Windows), so the server cannot act as the caller. A service that
// has not answered within `limit` fails the call ("the service did not answer within 30 s").
Result<std::string> callPipe(const std::string& text, const std::string& path, const WaitClock& clock = {},
                             std::chrono::milliseconds limit = kCallLimit);
Result<std::string> callPipe(const std::string& text);  // at sys::pipePath(), callLimitFor(text)

// Whoever creates the pipe's name first answers it, so the server must be the real
// service, running as the system's own account, or the caller's own user, who can do
// nothing the caller cannot.
bool trustedPipeServer(const std::string& serverSid, const std::string& ownSid);

}  // namespace halvex::svc
