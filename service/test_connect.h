#pragma once
// The `test-connect` command: a connect request, a few statistics rounds one second
// apart, then a disconnect, each reply printed.

#include <chrono>
#include <functional>
#include <optional>
#include <ostream>
#include <string>

#include "sys/error.h"

namespace halvex::svc {

// Standard base64 with padding (line breaks are skipped); nothing when the text is not
// valid base64.
std::optional<std::string> decodeBase64(const std::string& text);

struct TestConnectIo {
    std::function<Result<std::string>(const std::string&)> call;  // the pipe client
    std::function<void(std::chrono::milliseconds)> sleep;
    std::ostream& out;
};

// Returns false when BASE64JSON is not base64 (the caller ends with "bad base64").
// SECONDS that is not a decimal integer counts as 0.
bool testConnect(const std::string& base64Json, const std::string& seconds, const TestConnectIo& io);

}  // namespace halvex::svc
