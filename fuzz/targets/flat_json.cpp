// The host's reader of the service's replies, and its quoting. Any bytes must be read or
// refused without harm, and quoting a text then reading it back gives the same text.
#include "fuzz/fuzz_target.h"
#include "host/bridge/json_text.h"

#include <string>
#include <string_view>

using namespace halvex::host;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (const auto object = ParseFlatJsonObject(text)) {
        for (const auto& [key, value] : *object) {
            (void)FlatString(*object, key);
            (void)FlatNumber(*object, key);
            (void)FlatIsTrue(*object, key);
        }
    }

    const std::string wrapped = "{\"k\":" + JsonQuote(text) + "}";
    const auto back = ParseFlatJsonObject(wrapped);
    FUZZ_CHECK(back.has_value());
    const std::string* value = FlatString(*back, "k");
    FUZZ_CHECK(value != nullptr && *value == text);
    return 0;
}
