// Base64 and key texts: a request's peer key, the key files. Decoding never reads past
// its input; bytes encoded decode back to themselves; a text that decodes re-encodes to a
// text that decodes to the same bytes.
#include "fuzz/fuzz_target.h"
#include "service/keys/base64.h"

#include <span>
#include <string_view>

using namespace halvex::keys;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (const auto bytes = base64Decode(text)) {
        const auto again = base64Decode(base64Encode(*bytes));
        FUZZ_CHECK(again && *again == *bytes);
    }
    const std::string encoded = base64Encode(std::span<const std::uint8_t>(data, size));
    const auto decoded = base64Decode(encoded);
    FUZZ_CHECK(decoded && decoded->size() == size &&
               std::equal(decoded->begin(), decoded->end(), data));
    return 0;
}
