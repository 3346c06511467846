// The driver's configuration block: what decodes encodes to a block that decodes to the
// same configuration.
#include "fuzz/fuzz_target.h"
#include "service/wgtunnel/driver/config_block.h"

#include <cstring>
#include <vector>

using namespace halvex::tunnel::block;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The driver hands out 8-byte aligned blocks; so does this copy.
    std::vector<std::uint64_t> aligned((size + 7) / 8);
    if (size) std::memcpy(aligned.data(), data, size);
    const auto config = decode(aligned.data(), size);
    if (!config.ok()) return 0;
    const std::vector<std::uint64_t> block = encode(*config);
    FUZZ_CHECK(encodedSize(*config) <= block.size() * 8);
    const auto again = decode(block.data(), encodedSize(*config));
    FUZZ_CHECK(again.ok() && *again == *config);
    return 0;
}
