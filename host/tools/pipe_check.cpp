// halvex-pipe-check [METHOD | REQUEST-LINE]
//
// Sends one request to the VPN service through the host's own pipe client and prints
// what the app would receive. METHOD is a wireguard channel method (isSupported,
// publicKey, connect with default fields, disconnect, forget, stats); anything starting
// with "{" is sent as it stands and the raw reply line is printed. Never starts or
// installs the service. Exit status 0 for a successful answer.
#include <cstdio>
#include <string>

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
    };
    return std::visit(Visitor{}, v);
}

}  // namespace

int main(int argc, char** argv) {
    std::string what = argc > 1 ? argv[1] : "isSupported";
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
