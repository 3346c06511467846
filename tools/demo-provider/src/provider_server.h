#pragma once
// The provider's web API over HTTP or HTTPS.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "linux_package.h"
#include "peer_registrar.h"
#include "provider_data.h"
#include "sys/error.h"
#include "token_store.h"
#include "tunnel_registry.h"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace halvex::demo {

// A WireGuard peer that really exists; tunnels are pointed at it instead of the data's
// demo peer.
struct RealPeer {
    std::string endpoint;  // host:port the devices reach it at
    std::string publicKey;
};

struct ProviderOptions {
    std::string host = "127.0.0.1";
    int port = 0;  // 0: any free port
    std::string basePath = "/api";
    std::string publicOrigin;  // scheme://host:port the logo URL is built on; empty: the listening address
    std::chrono::milliseconds accessTokenLifetime = std::chrono::hours(1);
    std::chrono::milliseconds refreshTokenLifetime = std::chrono::hours(24 * 30);
    std::string certFile;  // both set: HTTPS
    std::string keyFile;
    std::shared_ptr<PeerRegistrar> registrar;  // admits device keys to the real peer
    std::optional<RealPeer> realPeer;
    Clock clock;               // empty: the steady clock
    bool logRequests = false;  // one line per request on standard error (never bodies or headers)
    // Offered as the Linux update of every release ("linux_package" in the version answer).
    std::optional<LinuxPackageRelease> linuxPackage;
};

class ProviderServer {
public:
    ProviderServer(ProviderData data, ProviderOptions options);
    ~ProviderServer();
    ProviderServer(const ProviderServer&) = delete;
    ProviderServer& operator=(const ProviderServer&) = delete;

    // Listens and serves on a thread of its own; answers the port.
    Result<int> start();
    void stop();

    // For example http://127.0.0.1:43817/api
    std::string baseUrl() const;
    // For example http://127.0.0.1:43817
    std::string origin() const;

private:
    using Req = httplib::Request;
    using Res = httplib::Response;

    void routes();
    const User* authenticate(const Req& req, Res& res) const;
    std::optional<nlohmann::json> jsonBody(const Req& req, Res& res) const;

    void login(const Req& req, Res& res);
    void refresh(const Req& req, Res& res);
    void profile(const Req& req, Res& res);
    void servers(const Req& req, Res& res);
    void geoip(const Req& req, Res& res);
    void wgConnect(const Req& req, Res& res);
    void wgDisconnect(const Req& req, Res& res);
    void vpnDisconnect(const Req& req, Res& res);
    void branding(const Req& req, Res& res);
    void logo(const Req& req, Res& res);
    void version(const Req& req, Res& res);
    void setup(const Req& req, Res& res);
    void linuxPackage(const Req& req, Res& res);
    void locations(const Req& req, Res& res);
    void publicIp(const Req& req, Res& res);

    std::string peerEndpoint(const Server& server) const;
    std::string publicBase() const;  // the public origin and the base path
    std::string logoUrl() const;
    std::string setupUrl(const std::string& platform) const;

    ProviderData _data;
    ProviderOptions _options;
    std::string _logoPng;
    std::string _logoVersion;
    std::map<std::string, std::string> _setups;  // platform → setup program, for every release
    TokenStore _tokens;
    TunnelRegistry _tunnels;
    std::unique_ptr<httplib::Server> _http;
    std::thread _thread;
    int _port = 0;
};

// "/api", "api/", "/" → "/api", "/api", "".
std::string normaliseBasePath(const std::string& path);

}  // namespace halvex::demo
