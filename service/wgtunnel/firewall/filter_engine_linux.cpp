// The filter engine on Linux: an nftables table with the owner flag (nft_rules.h), made
// through libnftables. The session keeps the library's context, whose netlink socket owns
// the table, so the table goes when the session is destroyed or the process ends in any way.
// Programs this process starts do not inherit that socket (sys/child_process.h closes every
// descriptor above 2), so none of them can keep the table alive.

#include <nftables/libnftables.h>

#include <string>
#include <vector>

#include "service/wgtunnel/firewall/filter_engine.h"
#include "service/wgtunnel/firewall/nft_rules.h"
#include "service/wgtunnel/tunnel_mark.h"

namespace halvex::fw {
namespace {

// Runs commands in the context; failures carry nftables' own message.
Status run(nft_ctx* ctx, const std::string& commands, const std::string& what) {
    if (nft_run_cmd_from_buffer(ctx, commands.c_str()) == 0) {
        nft_ctx_get_error_buffer(ctx);  // clear what a success may have left
        return {};
    }
    std::string message = nft_ctx_get_error_buffer(ctx);
    while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
    // Only the first line: the rest repeats the command with a marker under the fault.
    std::string first = message.substr(0, message.find('\n'));
    return Error(what + ": " + (first.empty() ? "nftables refused the rules" : first));
}

class NftSession : public FilterSession {
public:
    explicit NftSession(nft_ctx* ctx) : _ctx(ctx) {}
    ~NftSession() override { nft_ctx_free(_ctx); }

    Status beginTransaction() override {
        _filters.clear();
        _open = true;
        return {};
    }
    Status addProviderAndSublayer() override { return {}; }  // the table is made at commit
    Status addFilter(const Filter& filter) override {
        if (!_open) return Error("no transaction is open");
        if (Result<std::string> rule = nft::ruleText(filter, tunnel::kTunnelPacketMark); !rule) return rule.error();
        _filters.push_back(filter);
        return {};
    }
    Status commitTransaction() override {
        if (!_open) return Error("no transaction is open");
        _open = false;
        Result<std::string> batch = nft::tableText(_filters, tunnel::kTunnelPacketMark);
        if (!batch) return batch.error();
        return run(_ctx, *batch, "install the firewall table");
    }
    void abortTransaction() override {
        _filters.clear();
        _open = false;
    }

private:
    nft_ctx* _ctx;
    bool _open = false;
    std::vector<Filter> _filters;
};

class NftEngine : public FilterEngine {
public:
    Result<std::unique_ptr<FilterSession>> openDynamicSession() override {
        nft_ctx* ctx = nft_ctx_new(NFT_CTX_DEFAULT);
        if (!ctx) return Error("cannot open an nftables context");
        nft_ctx_buffer_output(ctx);
        nft_ctx_buffer_error(ctx);
        return std::unique_ptr<FilterSession>(std::make_unique<NftSession>(ctx));
    }
};

}  // namespace

std::unique_ptr<FilterEngine> makeSystemFilterEngine() { return std::make_unique<NftEngine>(); }

}  // namespace halvex::fw
