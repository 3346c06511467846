// The tunnel configuration reader: it reads the file the tunnel service loads, and the
// manager runs it over every text it writes. Whatever it accepts must be a configuration
// the driver block can carry unchanged.
#include "fuzz/fuzz_target.h"
#include "service/wgtunnel/conf/config.h"

#include <string_view>

using namespace halvex::tunnel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)parseEndpoint(text);
    (void)isHostName(text);
    (void)parseConfig(text, "Halvex");
    return 0;
}
