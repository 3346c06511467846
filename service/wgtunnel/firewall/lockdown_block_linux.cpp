// The lockdown's block on Linux: the table `inet halvex_lockdown` (nft_rules.h), made
// through libnftables without the owner flag, so it stands after this process ends. The
// same text goes to the boot file, which the boot unit hands to `nft -f` at start-up.

#include <nftables/libnftables.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "service/wgtunnel/firewall/lockdown_block.h"
#include "service/wgtunnel/firewall/nft_rules.h"
#include "service/wgtunnel/tunnel_mark.h"

namespace halvex::fw {
namespace {

struct ContextFree {
    void operator()(nft_ctx* ctx) const { nft_ctx_free(ctx); }
};
using Context = std::unique_ptr<nft_ctx, ContextFree>;

Result<Context> openContext() {
    Context ctx(nft_ctx_new(NFT_CTX_DEFAULT));
    if (!ctx) return Error("cannot open an nftables context");
    nft_ctx_buffer_output(ctx.get());
    nft_ctx_buffer_error(ctx.get());
    return ctx;
}

// Runs commands; a failure carries the first line of nftables' own message.
Status run(const std::string& commands, const std::string& what) {
    auto ctx = openContext();
    if (!ctx) return ctx.error();
    if (nft_run_cmd_from_buffer(ctx->get(), commands.c_str()) == 0) return {};
    std::string message = nft_ctx_get_error_buffer(ctx->get());
    std::string first = message.substr(0, message.find('\n'));
    return Error(what + ": " + (first.empty() ? "nftables refused the commands" : first));
}

// Writes `text` to `path` through a temporary file in the same folder, readable by root only.
Status writeFileAtomically(const std::string& path, const std::string& text) {
    const std::string temporary = path + ".tmp";
    std::FILE* out = std::fopen(temporary.c_str(), "we");
    if (!out) return Error("write " + temporary + ": " + std::strerror(errno));
    const bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size();
    const bool closed = std::fclose(out) == 0;
    if (!written || !closed || std::rename(temporary.c_str(), path.c_str()) != 0) {
        const std::string reason = std::strerror(errno);
        std::remove(temporary.c_str());
        return Error("write " + path + ": " + reason);
    }
    return {};
}

class NftLockdownBlock : public LockdownBlock {
public:
    explicit NftLockdownBlock(std::string bootFile) : _bootFile(std::move(bootFile)) {}

    Status install(const std::vector<Filter>& filters) override {
        Result<std::string> text = nft::lockdownTableText(filters, tunnel::kTunnelPacketMark);
        if (!text) return text.error();
        // The boot file first: a block that stands now also stands after the next boot.
        if (auto err = writeFileAtomically(_bootFile, *text)) return err;
        return run(*text, "install the lockdown table");
    }

    Status remove() override {
        std::remove(_bootFile.c_str());
        auto present = installed();
        if (!present) return present.error();
        if (!*present) return {};
        return run(nft::lockdownRemovalText(), "remove the lockdown table");
    }

    Result<bool> installed() override {
        auto ctx = openContext();
        if (!ctx) return ctx.error();
        const std::string list = std::string("list table inet ") + nft::kLockdownTableName;
        return nft_run_cmd_from_buffer(ctx->get(), list.c_str()) == 0;
    }

private:
    std::string _bootFile;
};

}  // namespace

bool tunnelNeedsHardPermits() { return false; }

std::unique_ptr<LockdownBlock> makeSystemLockdownBlock(const std::string& bootFile) {
    return std::make_unique<NftLockdownBlock>(bootFile);
}

}  // namespace halvex::fw
