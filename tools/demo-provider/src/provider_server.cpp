/*
 * Answers a VPN client's requests for sign-in, account data, server lists, WireGuard tunnels,
 * branding and app downloads. The constructor loads images and setup programs into memory; start()
 * sets up HTTP or HTTPS, registers the routes, binds the port and runs the accept loop on its own
 * thread, which stop() ends and joins. Handlers for signed-in users call authenticate() first,
 * then jsonBody() if they take a body, and return at once when either yields nothing, because the
 * error answer is already written. Requests share the loaded data unchanged; what they alter lives
 * in the token store and the tunnel registry, which lock themselves.
 */
#include "provider_server.h"

#include <httplib.h>
#include <openssl/crypto.h>
#include <zlib.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>

#include "demo_setup.h"
#include "listen_socket.h"
#include "logo.h"
#include "wg_key.h"

namespace halvex::demo {
namespace {

using nlohmann::json;

// dump() throws on text that is not valid UTF-8. Inside a handler that exception reaches the catch
// in routes(), which replaces the status set here with 500.
void sendJson(httplib::Response& res, int status, const json& body) {
    res.status = status;
    res.set_content(body.dump(), "application/json");
}

void sendError(httplib::Response& res, int status, const std::string& text) {
    sendJson(res, status, json{{"error", text}});
}

// For a token that was sent but not accepted. The invalid_token code in the header tells the
// client to renew or sign in again, unlike the bare "Bearer" challenge that authenticate() sends
// when there was no token.
void refuseToken(httplib::Response& res, const std::string& text) {
    res.set_header("WWW-Authenticate", "Bearer error=\"invalid_token\"");
    sendError(res, 401, text);
}

// The sizes are compared first because CRYPTO_memcmp reads the same count of bytes from both
// sides. Unlike ==, its running time does not depend on where the first difference is.
bool equalSecret(const std::string& a, const std::string& b) {
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string lower(std::string s) {
    // The cast to unsigned char matters: tolower is undefined for negative values, which a plain
    // char can hold for bytes above 127.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Strips spaces and tabs at both ends, but not line breaks. For " ab " the first kept index is 1
// and the last is 2, so substr(1, 2) gives "ab"; a text of blanks alone returns early, before npos
// could enter that sum.
std::string trimmed(const std::string& s) {
    auto first = s.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

// A text member of an object; "" when it is absent or not a text.
std::string textField(const json& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// An optional text field: absent and null give "", other non-texts are refused.
bool optionalText(const json& body, const char* key, std::string& out) {
    if (!body.contains(key) || body[key].is_null()) return true;
    if (!body[key].is_string()) return false;
    out = body[key].get<std::string>();
    return true;
}

// The text shown to a user whose account is not active. Case and outer blanks are ignored, so "
// Expired" gets the renewal message; a status not named here gets the general one.
std::string accountRefusal(const std::string& status) {
    std::string s = lower(trimmed(status));
    if (s == "suspended") return "Your account is suspended. Please contact support.";
    if (s == "expired") return "Your subscription has expired. Please renew it to connect.";
    return "Your account is not active. Please contact support.";
}

// Turns a listening address into one a client can open. The wildcard addresses mean "all
// interfaces" and are no destination, so they become loopback; other IPv6 addresses get brackets,
// as in "fe80::1" to "[fe80::1]", so that their colons are not taken for the port separator.
std::string hostForUrl(const std::string& host) {
    if (host == "0.0.0.0" || host.empty()) return "127.0.0.1";
    if (host == "::") return "[::1]";
    if (host.find(':') != std::string::npos) return "[" + host + "]";
    return host;
}

// Binary mode keeps images and programs byte for byte on platforms that translate line ends. A
// file that cannot be opened throws, which makes the ProviderServer constructor fail; an empty
// file gives an empty string.
std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string hex32(std::uint32_t v) {
    // Eight digits and the closing zero byte. Small values are padded, so 255 becomes "000000ff".
    char buf[9];
    std::snprintf(buf, sizeof buf, "%08x", v);
    return buf;
}

}  // namespace

// Trailing slashes go first, so "/" and "//" end up empty and get no leading slash back. The
// result can then be joined directly with a route such as "/auth/login" without a double slash:
// "vpn//" gives "/vpn/auth/login".
std::string normaliseBasePath(const std::string& path) {
    std::string p = path;
    while (!p.empty() && p.back() == '/') p.pop_back();
    if (!p.empty() && p.front() != '/') p.insert(p.begin(), '/');
    return p;
}

// The token store and the tunnel registry are built from the members _options and _data, not from
// the moved-from parameters, so those two must stay declared before them in the class. Files are
// read here once; a later change on disk is not seen by this object.
ProviderServer::ProviderServer(ProviderData data, ProviderOptions options)
    : _data(std::move(data)),
      _options(std::move(options)),
      _tokens(_options.accessTokenLifetime, _options.refreshTokenLifetime,
              _options.clock ? _options.clock : Clock([] { return std::chrono::steady_clock::now(); })),
      _tunnels(_data.tunnel.network, _options.registrar) {
    _options.basePath = normaliseBasePath(_options.basePath);
    if (_data.logoFile) {
        _logoPng = readFile(*_data.logoFile);
    } else {
        _logoPng = drawShieldLogoPng(128, parseArgb(textField(_data.branding, "primary_color"), 0xFF2563EB));
    }
    // The version records decide which platforms get a setup program. A setup file whose platform
    // has no record is not loaded; a record without a file gets a generated program.
    for (const auto& [platform, record] : _data.versions.items()) {
        auto file = _data.setupFiles.find(platform);
        _setups[platform] = file != _data.setupFiles.end() ? readFile(file->second) : demoSetupProgram(platform);
    }
    // The logo URL carries a digest of the image, so a client's image cache never shows a
    // logo from an earlier run with other data.
    _logoVersion = hex32(static_cast<std::uint32_t>(
        crc32(0L, reinterpret_cast<const Bytef*>(_logoPng.data()), static_cast<uInt>(_logoPng.size()))));
}

// The accept loop uses this object, and destroying a std::thread that is still joinable terminates
// the process, so the loop has to end before the members go.
ProviderServer::~ProviderServer() { stop(); }

// Failures come back as an Error before any thread exists. On success the port is already bound,
// so _port holds the real number even when the options asked for 0. Call stop() before starting
// the same object again, because assigning over a joinable thread terminates the process.
Result<int> ProviderServer::start() {
    // Either file alone counts as a wish for HTTPS, so a half-filled configuration is refused
    // instead of quietly falling back to plain HTTP.
    bool tls = !_options.certFile.empty() || !_options.keyFile.empty();
    if (tls) {
        if (_options.certFile.empty() || _options.keyFile.empty())
            return Error("HTTPS needs both a certificate and a key file");
        auto server =
            std::make_unique<httplib::SSLServer>(_options.certFile.c_str(), _options.keyFile.c_str());
        if (!server->is_valid())
            return Error("cannot load the certificate " + _options.certFile + " with the key " +
                         _options.keyFile);
        _http = std::move(server);
    } else {
        _http = std::make_unique<httplib::Server>();
    }
    // Has to be set before the bind below, since the library applies it to the listening socket
    // when it creates it.
    _http->set_socket_options([](socket_t socket) { allowPortReuseAfterExit(socket); });
    // Bodies over 65536 bytes are refused with 413, for which the error handler in routes()
    // supplies the JSON text. A read that stalls for ten seconds is given up.
    _http->set_payload_max_length(64 * 1024);
    _http->set_read_timeout(10, 0);
    routes();

    if (_options.port == 0) {
        _port = _http->bind_to_any_port(_options.host);
        if (_port <= 0) return Error("cannot listen on " + _options.host + " (any port)");
    } else {
        if (!_http->bind_to_port(_options.host, _options.port))
            return Error("cannot listen on " + _options.host + " port " + std::to_string(_options.port));
        _port = _options.port;
    }
    // Started last: handlers read _port through origin() when they build links, so it must be set
    // before the first request can run.
    _thread = std::thread([this] { _http->listen_after_bind(); });
    // A stop that came before the accept loop runs would be missed; wait for it to run.
    for (int i = 0; i < 2000 && !_http->is_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return _port;
}

// Can be called more than once, and before start(): without a server or a joinable thread both
// steps are skipped. The loop is told to end before the join, which would otherwise wait forever.
void ProviderServer::stop() {
    if (_http) _http->stop();
    if (_thread.joinable()) _thread.join();
}

std::string ProviderServer::origin() const {
    // The certificate alone is enough to decide here, because start() refuses a certificate
    // without a key.
    bool tls = !_options.certFile.empty();
    return std::string(tls ? "https://" : "http://") + hostForUrl(_options.host) + ":" +
           std::to_string(_port);
}

std::string ProviderServer::baseUrl() const { return origin() + _options.basePath; }

std::string ProviderServer::publicBase() const {
    std::string base = _options.publicOrigin.empty() ? origin() : _options.publicOrigin;
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base + _options.basePath;
}

std::string ProviderServer::logoUrl() const { return publicBase() + "/branding/logo.png?v=" + _logoVersion; }

std::string ProviderServer::setupUrl(const std::string& platform) const {
    return publicBase() + "/app/setup/" + platform + ".exe";
}

void ProviderServer::routes() {
    using Handler = void (ProviderServer::*)(const Req&, Res&);
    // Turns a member function into a library handler and keeps exceptions from leaving it. The
    // details go to standard error, while the client sees just a general 500. The handlers hold
    // this pointer, so the object must stay at its address while serving; the class cannot be
    // copied or moved.
    auto wrap = [this](Handler handler) {
        return [this, handler](const Req& req, Res& res) {
            try {
                (this->*handler)(req, res);
            } catch (const std::exception& e) {
                std::cerr << "demo-provider: " << req.method << " " << req.path << " failed: " << e.what()
                          << "\n";
                sendError(res, 500, "Internal server error.");
            }
        };
    };
    const std::string& b = _options.basePath;
    _http->Post(b + "/auth/login", wrap(&ProviderServer::login));
    _http->Post(b + "/auth/refresh", wrap(&ProviderServer::refresh));
    _http->Get(b + "/user/profile", wrap(&ProviderServer::profile));
    _http->Get(b + "/vpn/servers", wrap(&ProviderServer::servers));
    _http->Get(b + "/vpn/geoip", wrap(&ProviderServer::geoip));
    _http->Post(b + "/vpn/wg/connect", wrap(&ProviderServer::wgConnect));
    _http->Post(b + "/vpn/wg/disconnect", wrap(&ProviderServer::wgDisconnect));
    _http->Post(b + "/vpn/disconnect", wrap(&ProviderServer::vpnDisconnect));
    _http->Get(b + "/branding", wrap(&ProviderServer::branding));
    _http->Get(b + "/branding/logo.png", wrap(&ProviderServer::logo));
    _http->Get(b + "/app/version", wrap(&ProviderServer::version));
    // The group captures the platform name for setup(). Its character set has no dot or slash, so
    // a request cannot name a path.
    _http->Get(b + R"(/app/setup/([A-Za-z0-9_-]+)\.exe)", wrap(&ProviderServer::setup));
    _http->Get(b + "/app/linux/halvex.deb", wrap(&ProviderServer::linuxPackage));
    _http->Get(b + "/locations", wrap(&ProviderServer::locations));
    // Registered without the base path: with "/api" as the base, this one is still reached at
    // "/ip".
    _http->Get("/ip", wrap(&ProviderServer::publicIp));

    // Unknown paths, bad methods and requests the library refuses still answer JSON.
    _http->set_error_handler(httplib::Server::HandlerWithResponse([](const Req&, Res& res) {
        // The library also calls this for error answers written by the handlers. Those already
        // have a body, and leaving them unhandled keeps their own message.
        if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
        std::string text = res.status == 404   ? "Not found."
                           : res.status == 413 ? "Request body too large."
                           : res.status < 500  ? "Bad request."
                                               : "Internal server error.";
        sendError(res, res.status, text);
        return httplib::Server::HandlerResponse::Handled;
    }));
    if (_options.logRequests) {
        _http->set_logger([](const Req& req, const Res& res) {
            // The path only: queries, headers and bodies may carry credentials.
            std::cerr << "demo-provider: " << req.method << " " << req.path << " " << res.status << "\n";
        });
    }
}

// Finds the user behind the bearer token. A null result means the 401 answer is already in res, so
// the caller must return without writing another.
const User* ProviderServer::authenticate(const Req& req, Res& res) const {
    std::string header = req.get_header_value("Authorization");
    if (header.empty()) {
        res.set_header("WWW-Authenticate", "Bearer");
        sendError(res, 401, "Authentication required.");
        return nullptr;
    }
    // "bearer " is seven characters long, counting the blank. The scheme is compared without
    // regard to case, so "BEARER abc" is accepted with the token "abc".
    if (header.size() < 7 || lower(header.substr(0, 7)) != "bearer ") {
        refuseToken(res, "Invalid token.");
        return nullptr;
    }
    std::string token = trimmed(header.substr(7));
    std::string userId;
    switch (_tokens.check(token, &userId)) {
        case TokenCheck::unknown:
            refuseToken(res, "Invalid token.");
            return nullptr;
        case TokenCheck::expired:
            refuseToken(res, "Token expired.");
            return nullptr;
        case TokenCheck::valid:
            break;
    }
    // A valid token can name a user the data does not hold; that is answered like an unknown
    // token.
    const User* user = _data.findUserById(userId);
    if (!user) refuseToken(res, "Invalid token.");
    return user;
}

// An empty optional means the 400 answer is already written. Otherwise the value is an object, so
// callers can use contains() and look up keys without checking the type first.
std::optional<json> ProviderServer::jsonBody(const Req& req, Res& res) const {
    // An empty body reads as an empty object; the field checks then say what is missing.
    if (trimmed(req.body).empty()) return json::object();
    // The last argument turns parse exceptions off. With them on, a malformed body would end in
    // the catch in routes() and be answered with 500 instead of 400.
    json body = json::parse(req.body, nullptr, false);
    if (body.is_discarded()) {
        sendError(res, 400, "Invalid JSON body.");
        return std::nullopt;
    }
    if (!body.is_object()) {
        sendError(res, 400, "The request body must be a JSON object.");
        return std::nullopt;
    }
    return body;
}

void ProviderServer::login(const Req& req, Res& res) {
    auto body = jsonBody(req, res);
    if (!body) return;
    if (!body->contains("username") || !(*body)["username"].is_string() || !body->contains("password") ||
        !(*body)["password"].is_string() || (*body)["username"].get<std::string>().empty())
        return sendError(res, 400, "Username and password are required.");
    const User* user = _data.findUser((*body)["username"].get<std::string>());
    // An unknown name and a wrong password get the same answer, so the reply does not tell which
    // names exist.
    if (!user || !equalSecret(user->password, (*body)["password"].get<std::string>()))
        return sendError(res, 401, "Invalid username or password.");
    IssuedTokens tokens = _tokens.issue(user->id);
    // Rounds up to whole seconds: 1500 ms gives (1500 + 999) / 1000 = 2, and 3600000 ms gives
    // exactly 3600. Without it, a lifetime below one second would be reported as 0.
    auto seconds = (tokens.accessLifetime.count() + 999) / 1000;
    sendJson(res, 200,
             json{{"token", tokens.accessToken},
                  {"refresh_token", tokens.refreshToken},
                  {"expires_in", seconds},
                  {"token_type", "Bearer"}});
}

void ProviderServer::refresh(const Req& req, Res& res) {
    auto body = jsonBody(req, res);
    if (!body) return;
    std::string token;
    // Both spellings are accepted. If a body has both as texts, "refresh_token" wins because it is
    // read last; a value that is not a text is passed over.
    for (const char* key : {"refreshToken", "refresh_token"})
        if (body->contains(key) && (*body)[key].is_string()) token = (*body)[key].get<std::string>();
    if (token.empty()) return sendError(res, 400, "A refresh token is required.");
    // This uses up the token that was sent, even if it turns out to be expired. The client must
    // store the new refresh token from the answer, since the old one will not work again.
    auto renewed = _tokens.refresh(token);
    if (!renewed) return sendError(res, 401, "Invalid or expired refresh token.");
    const IssuedTokens& tokens = renewed->second;
    sendJson(res, 200,
             json{{"token", tokens.accessToken},
                  {"refreshToken", tokens.refreshToken},
                  {"expires_in", (tokens.accessLifetime.count() + 999) / 1000}});
}

void ProviderServer::profile(const Req& req, Res& res) {
    const User* user = authenticate(req, res);
    if (!user) return;
    sendJson(res, 200, user->profile);
}

void ProviderServer::servers(const Req& req, Res& res) {
    if (!authenticate(req, res)) return;
    json list = json::array();
    for (const Server& s : _data.servers) list.push_back(s.record);
    sendJson(res, 200, json{{"servers", list}});
}

void ProviderServer::geoip(const Req& req, Res& res) {
    if (!authenticate(req, res)) return;
    json answer = _data.geoip;
    // An address given in the data wins; otherwise the caller sees the address its connection came
    // from. The change is made to a copy, so one caller's address never reaches another.
    if (!answer.contains("ip")) answer["ip"] = req.remote_addr;
    sendJson(res, 200, answer);
}

// Where the device should send its tunnel traffic. Without a real peer, the server's ip is tried
// first, then its hostname, then loopback. An IPv6 host is bracketed before the port is added:
// "2001:db8::5" with port 51820 becomes "[2001:db8::5]:51820".
std::string ProviderServer::peerEndpoint(const Server& server) const {
    if (_options.realPeer) return _options.realPeer->endpoint;
    std::string host = server.ip;
    if (host.empty()) host = textField(server.record, "hostname");
    if (host.empty()) host = "127.0.0.1";
    if (host.find(':') != std::string::npos) host = "[" + host + "]";
    return host + ":" + std::to_string(_data.tunnel.port);
}

// Opens a tunnel for a device. The request's form is checked first, then the account, then the
// server, and the registry is called last because it takes an address and may register a key; a
// request refused earlier leaves no trace there.
void ProviderServer::wgConnect(const Req& req, Res& res) {
    const User* user = authenticate(req, res);
    if (!user) return;
    auto body = jsonBody(req, res);
    if (!body) return;
    auto serverId = body->contains("server_id") ? idText((*body)["server_id"]) : std::nullopt;
    if (!serverId || serverId->empty()) return sendError(res, 400, "server_id is required.");
    if (!body->contains("public_key") || !(*body)["public_key"].is_string() ||
        !isWireGuardKey((*body)["public_key"].get<std::string>()))
        return sendError(res, 400, "public_key must be a WireGuard public key.");
    std::string publicKey = (*body)["public_key"].get<std::string>();
    // These stay empty when the client leaves them out. With an empty device id the registry
    // identifies the device by its public key, so a new key then counts as a new device.
    std::string deviceId, deviceName, client;
    if (!optionalText(*body, "device_id", deviceId) || !optionalText(*body, "device_name", deviceName) ||
        !optionalText(*body, "client", client))
        return sendError(res, 400, "device_id, device_name and client must be texts.");
    if (deviceId.size() > 128) return sendError(res, 400, "device_id is too long.");

    if (lower(trimmed(user->status)) != "active") return sendError(res, 403, accountRefusal(user->status));
    const Server* server = _data.findServer(*serverId);
    if (!server) return sendError(res, 404, "Server not found.");
    if (!server->online) return sendError(res, 409, "This server is offline. Please choose another one.");
    if (!server->wireGuard) return sendError(res, 409, "This server does not support WireGuard.");

    // A device whose tunnel is already open is not checked against the limit again, so it can
    // reconnect or change its key while the user is at maxDevices.
    TunnelOutcome outcome = _tunnels.open(user->id, deviceId, publicKey, user->maxDevices);
    switch (outcome.refusal) {
        case TunnelRefusal::deviceLimit:
            return sendError(res, 409, "Device limit reached. Disconnect another device first.");
        case TunnelRefusal::noAddress:
            return sendError(res, 503,
                             "No tunnel addresses are free on this server. Please try again later.");
        case TunnelRefusal::peerFailed:
            // The registrar's message goes to the log alone; the client gets a general text.
            std::cerr << "demo-provider: " << outcome.detail << "\n";
            return sendError(res, 502, "The VPN server could not add your device. Please try again.");
        case TunnelRefusal::none:
            break;
    }
    // Key and endpoint must describe the same peer, so this makes the same choice between real and
    // demo peer as peerEndpoint().
    const std::string& peerKey =
        _options.realPeer ? _options.realPeer->publicKey : _data.tunnel.peerPublicKey;
    // The grant is set whenever the refusal is none, so it can be read here. server_id is copied
    // from the request rather than from serverId, so a client that sent a number gets a number
    // back.
    sendJson(
        res, 200,
        json{{"server_id", (*body)["server_id"]},
             {"interface",
              {{"address", outcome.grant->address}, {"dns", _data.tunnel.dns}, {"mtu", _data.tunnel.mtu}}},
             {"peer",
              {{"public_key", peerKey},
               {"endpoint", peerEndpoint(*server)},
               {"allowed_ips", _data.tunnel.allowedIps},
               {"persistent_keepalive", _data.tunnel.persistentKeepalive}}}});
}

void ProviderServer::wgDisconnect(const Req& req, Res& res) {
    const User* user = authenticate(req, res);
    if (!user) return;
    auto body = jsonBody(req, res);
    if (!body) return;
    if (!body->contains("public_key") || !(*body)["public_key"].is_string() ||
        !isWireGuardKey((*body)["public_key"].get<std::string>()))
        return sendError(res, 400, "public_key must be a WireGuard public key.");
    // Only the caller's own tunnels are closed; another user's key is left alone.
    bool closed = _tunnels.closeKey(user->id, (*body)["public_key"].get<std::string>());
    // A key with no open tunnel of this user is not an error: the answer is still 200, with 0 as
    // the count, so a client can repeat the call.
    sendJson(res, 200, json{{"ok", true}, {"disconnected", closed ? 1 : 0}});
}

void ProviderServer::vpnDisconnect(const Req& req, Res& res) {
    const User* user = authenticate(req, res);
    if (!user) return;
    // The body must be empty or a JSON object, but its fields are not used: the call closes the
    // user's tunnels on every device.
    if (!jsonBody(req, res)) return;
    int closed = _tunnels.closeUser(user->id);
    sendJson(res, 200, json{{"ok", true}, {"disconnected", closed}});
}

void ProviderServer::branding(const Req& req, Res& res) {
    if (!authenticate(req, res)) return;
    json answer = _data.branding;
    if (!answer.contains("logo_url")) answer["logo_url"] = logoUrl();
    sendJson(res, 200, answer);
}

void ProviderServer::logo(const Req&, Res& res) {
    // Clients may keep the image for a day. That works with the digest in logoUrl(): a different
    // image is offered under a different URL, so the cached one is not used for it.
    res.set_header("Cache-Control", "public, max-age=86400");
    res.status = 200;
    res.set_content(_logoPng, "image/png");
}

// Needs no token, so a client can look for updates before anyone signs in. A download URL in the
// release record is kept; otherwise the link leads to setup() on this server.
void ProviderServer::version(const Req& req, Res& res) {
    std::string platform = req.get_param_value("platform");
    if (platform.empty()) return sendError(res, 400, "platform is required.");
    if (!_data.versions.contains(platform)) return sendError(res, 404, "No release for this platform.");
    json answer = _data.versions.at(platform);
    if (!answer.contains("url")) answer["url"] = setupUrl(platform);
    // Added whatever platform was asked for, and it replaces a "linux_package" already in the
    // record. Size and body come from the same object that linuxPackage() serves.
    if (_options.linuxPackage) {
        const LinuxPackageRelease& package = *_options.linuxPackage;
        answer["linux_package"] = {{"url", publicBase() + "/app/linux/halvex.deb"},
                                   {"version", package.version},
                                   {"sha256", package.sha256},
                                   {"size", package.body.size()}};
    }
    sendJson(res, 200, answer);
}

void ProviderServer::linuxPackage(const Req&, Res& res) {
    if (!_options.linuxPackage) return sendError(res, 404, "No Linux package.");
    res.status = 200;
    res.set_header("Content-Disposition", "attachment; filename=\"halvex.deb\"");
    res.set_content(_options.linuxPackage->body, "application/vnd.debian.binary-package");
}

void ProviderServer::setup(const Req& req, Res& res) {
    // Looks the name up among the programs loaded by the constructor; no file is opened for a
    // request.
    auto found = _setups.find(req.matches[1].str());
    if (found == _setups.end()) return sendError(res, 404, "No release for this platform.");
    res.status = 200;
    res.set_header("Content-Disposition", "attachment; filename=\"setup.exe\"");
    res.set_content(found->second, "application/octet-stream");
}

void ProviderServer::locations(const Req&, Res& res) {
    sendJson(res, 200, json{{"locations", _data.locations}});
}

// Gives the address the connection came from. Behind a proxy that is the proxy's address, as no
// forwarding header is read.
void ProviderServer::publicIp(const Req& req, Res& res) { sendJson(res, 200, json{{"ip", req.remote_addr}}); }

}  // namespace halvex::demo
