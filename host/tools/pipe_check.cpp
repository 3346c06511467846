// halvex-pipe-check [METHOD | REQUEST-LINE | --hold N]
//
// Sends one request to the VPN service through the host's own pipe client and prints
// what the app would receive. METHOD is a wireguard channel method (isSupported,
// publicKey, connect with default fields, disconnect, forget, stats); anything starting
// with "{" is sent as it stands and the raw reply line is printed. Never starts or
// installs the service. Exit status 0 for a successful answer.
//
// --hold N opens N connections that send nothing and waits until the service has closed
// each of them (a silent caller must not keep its connection); prints
// "the service closed C of N" and exits 0 when it closed them all.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "host/bridge/json_text.h"
#include "host/bridge/wireguard_protocol.h"

namespace {

using namespace halvex::host;

std::string describe(const ChannelValue& v) {
    struct Visitor {
        std::string operator()(std::monostate) const { return "null"; }
        std::string operator()(bool b) const { return b ? "true" : "false"; }
        std::string operator()(std::int64_t n) const { return std::to_string(n); }
        std::string operator()(const std::string& s) const { return JsonQuote(s); }
        std::string operator()(const TunnelStats& s) const {
            return "up=" + std::string(s.up ? "true" : "false") + " rx=" + std::to_string(s.rx) +
                   " tx=" + std::to_string(s.tx) + " handshakeMs=" + std::to_string(s.handshakeMs);
        }
        std::string operator()(const LockdownState& s) const {
            return "enabled=" + std::string(s.enabled ? "true" : "false") + " apiHost=" + JsonQuote(s.apiHost) +
                   " apiAddresses=" + JsonQuote(s.apiAddresses);
        }
    };
    return std::visit(Visitor{}, v);
}

int holdSilent(int count) {
    auto platform = MakeServicePlatform();
    std::vector<std::unique_ptr<PipeConnection>> held;
    for (int i = 0, busy = 0; i < count; ++i) {
        PipeOpen opened = platform->openPipe();
        // Between two clients the service may have no instance waiting yet.
        if (!opened.pipe && opened.failure == PipeOpenFailure::Busy && ++busy < 50) {
            platform->waitForFreeInstance(std::chrono::milliseconds(200));
            --i;
            continue;
        }
        if (!opened.pipe) {
            std::fprintf(stderr, "connection %d: %s\n", i + 1,
                         opened.error ? opened.error->message().c_str() : "not opened");
            return 1;
        }
        held.push_back(std::move(opened.pipe));
        busy = 0;
    }
    int closed = 0;
    for (auto& pipe : held) {
        // The service never answers a caller that sent nothing: any end of the read,
        // an empty one or a broken pipe, is the service closing it.
        auto got = pipe->read(4096);
        if (!got || got->empty()) ++closed;
    }
    std::printf("the service closed %d of %d\n", closed, count);
    return closed == count ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    std::string what = argc > 1 ? argv[1] : "isSupported";
    if (what == "--hold") return holdSilent(argc > 2 ? std::atoi(argv[2]) : 1);
    ServiceBridge bridge(MakeServicePlatform());

    if (!what.empty() && what.front() == '{') {
        ExchangeResult result = bridge.exchange(what, false);
        if (auto* reply = std::get_if<std::string>(&result)) {
            std::printf("%s\n", reply->c_str());
            return 0;
        }
        const auto& failure = std::get<ServiceFailure>(result);
        std::fprintf(stderr, "%s: %s\n", std::string(ChannelCode(failure.code)).c_str(),
                     failure.error.message().c_str());
        return 1;
    }

    auto method = ParseWireGuardMethod(what);
    if (!method) {
        std::fprintf(stderr, "unknown method %s\n", what.c_str());
        return 2;
    }
    ChannelAnswer answer = AnswerFor(*method, bridge.exchange(RequestLine(*method), false));
    if (answer.isError) {
        std::printf("error %s: %s\n", answer.code.c_str(), answer.message.c_str());
        return 1;
    }
    std::printf("%s\n", describe(answer.value).c_str());
    return 0;
}
