#pragma once
// The small pipe client of the `call` and `test-connect` commands.

#include <string>

#include "sys/error.h"
#include "sys/local_pipe.h"
#include "winsvc/scm.h"

namespace halvex::svc {

// Sends `text` plus a line feed as one request and returns the reply line trimmed of
// surrounding white space. A busy pipe is retried every 100 ms, 50 attempts in all. The
// request is sent only to a trusted server (trustedPipeServer); the pipe is opened at
// identification level (Windows), so the server cannot act as the caller.
Result<std::string> callPipe(const std::string& text, const std::string& path, const WaitClock& clock = {});
Result<std::string> callPipe(const std::string& text);  // at sys::pipePath()

// Whoever creates the pipe's name first answers it, so the server must be the real
// service, running as the system's own account, or the caller's own user, who can do
// nothing the caller cannot.
bool trustedPipeServer(const std::string& serverSid, const std::string& ownSid);

}  // namespace halvex::svc
