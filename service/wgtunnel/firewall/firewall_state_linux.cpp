// The kill switch's nftables table, listed through libnftables as `nft list table` would.

#include <nftables/libnftables.h>

#include <memory>
#include <string>

#include "service/wgtunnel/firewall/firewall_state.h"
#include "service/wgtunnel/firewall/nft_rules.h"

namespace halvex::fw {

// The context is owned by the unique_ptr, so each of the early returns below frees it.
std::string installedFirewallText() {
    std::unique_ptr<nft_ctx, void (*)(nft_ctx*)> ctx(nft_ctx_new(NFT_CTX_DEFAULT), nft_ctx_free);
    if (!ctx) return "unknown (no nftables context)";
    // Unless both streams are buffered, libnftables prints to stdout and stderr and the buffers
    // read below stay empty.
    nft_ctx_buffer_output(ctx.get());
    nft_ctx_buffer_error(ctx.get());
    const std::string table = std::string("inet ") + nft::kTableName;
    if (nft_run_cmd_from_buffer(ctx.get(), ("list table " + table).c_str()) != 0) {
        std::string error = nft_ctx_get_error_buffer(ctx.get());
        // Only the wording of the message tells a missing table from other failures, which are
        // reported as unknown.
        if (error.find("No such file") != std::string::npos) return "off (no table " + table + ")\n";
        return "unknown: " + error.substr(0, error.find('\n')) + "\n";
    }
    return "on, table " + table + ":\n" + nft_ctx_get_output_buffer(ctx.get());
}

}  // namespace halvex::fw
