// The answer of a userspace WireGuard device to "get=1": the device process is ours, but
// it runs the tunnel's network code, so its answer is read as any outside text. Whatever
// the reader accepts must be a configuration a "set" request can carry again.
#include "fuzz/fuzz_target.h"
#include "service/wgtunnel/driver/uapi.h"

#include <string>
#include <string_view>

using namespace halvex::tunnel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view reply(reinterpret_cast<const char*>(data), size);
    (void)uapi::checkErrno(reply, "read");
    auto config = uapi::parseGet(reply);
    if (!config) return 0;
    // The set request as the device would answer it: the same lines, then its status.
    std::string asReply = uapi::setRequest(*config, 0);
    asReply.pop_back();
    asReply += "errno=0\n\n";
    auto again = uapi::parseGet(asReply);
    FUZZ_CHECK(again.ok() && again->peers.size() == config->peers.size());
    return 0;
}
