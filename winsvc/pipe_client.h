#pragma once
// The small pipe client of the `call` and `test-connect` commands.

#include <string>

#include "sys/error.h"
#include "winsvc/scm.h"

namespace halvex::svc {

// Sends `text` plus a line feed as one request and returns the reply line trimmed of
// surrounding white space. A busy pipe is retried every 100 ms, 50 attempts in all.
Result<std::string> callPipe(const std::string& text, const std::string& path, const WaitClock& clock = {});
Result<std::string> callPipe(const std::string& text);  // at sys::pipePath()

}  // namespace halvex::svc
