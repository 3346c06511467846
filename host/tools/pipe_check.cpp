// halvex-pipe-check [REQUEST-LINE]: sends one request to the VPN service through the
// host's pipe client (never installing the service) and prints the reply, or the
// channel error code with its reason. Exit status 0 only for a reply.
#include "host/bridge/service_bridge.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    using namespace halvex::host;
    std::string request = argc > 1 ? argv[1] : "{\"op\":\"hello\"}";
    ServiceBridge bridge(MakeServicePlatform());
    ExchangeResult result = bridge.exchange(request, false);
    if (auto* reply = std::get_if<std::string>(&result)) {
        std::printf("%s\n", reply->c_str());
        return 0;
    }
    const auto& failure = std::get<ServiceFailure>(result);
    std::fprintf(stderr, "%s: %s\n", std::string(ChannelCode(failure.code)).c_str(), failure.error.message().c_str());
    return 1;
}
