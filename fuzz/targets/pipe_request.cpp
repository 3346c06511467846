// The control pipe's request decoder: bytes from any local user. Whatever it accepts must
// be one object with nothing after it but the line's end, and the reply encoder must
// handle any text the decoder hands on (it writes error texts that quote the request).
#include "fuzz/fuzz_target.h"
#include "service/protocol.h"

#include <string_view>

using namespace halvex::svc;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > kMaxRequestBytes) return 0;
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    const auto request = decodeRequest(line);
    if (!request.ok()) return 0;
    auto reply = errorResponse(code::kBadRequest, request->op + request->address + request->endpoint);
    const std::string text = encodeResponse(reply);
    FUZZ_CHECK(!text.empty() && text.back() == '\n');
    FUZZ_CHECK(text.find('\n') == text.size() - 1);
    return 0;
}
