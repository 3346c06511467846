#include "command_line.h"

#include <charconv>

#include "wg_command.h"
#include "wg_key.h"

namespace halvex::demo {

const char* usageText() {
    return R"(Usage: demo-provider [options]

Serves a stand-in VPN provider web API and prints its base URL as the first line.

  --host ADDR            address to listen on (default 127.0.0.1)
  --port N               port to listen on; 0 picks a free one (default 0)
  --base-path PATH       path the API lives under (default /api)
  --data FILE            JSON data file (users, servers, branding, …); default: built in
  --print-default-data   print the built-in data file and exit
  --token-ttl DURATION   access token lifetime: 3600, 90s, 250ms, 5m, 2h (default 1h)
  --refresh-ttl DURATION refresh token lifetime (default 720h)
  --cert FILE --key FILE serve HTTPS with this PEM certificate and key
  --public-url URL       origin the logo URL is built on (default: the listening address)
  --wg-interface NAME    admit devices' keys to this local WireGuard interface with wg
  --wg-endpoint HOST:PORT  endpoint of that interface, as devices reach it
  --wg-public-key KEY    public key of that interface
  --wg-command PATH      the wg tool to run (default wg)
  --linux-package FILE   offer this Debian package as the Linux update of every release
  --quiet                no request log on standard error
  --help                 this text
)";
}

Result<std::chrono::milliseconds> parseDuration(const std::string& text) {
    long long value = 0;
    auto [next, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || next == text.data() || value <= 0) return Error("not a duration: " + text);
    std::string unit(next, text.data() + text.size());
    long long factor = 0;
    if (unit.empty() || unit == "s")
        factor = 1000;
    else if (unit == "ms")
        factor = 1;
    else if (unit == "m")
        factor = 60'000;
    else if (unit == "h")
        factor = 3'600'000;
    else
        return Error("not a duration: " + text + " (use ms, s, m or h)");
    if (value > 10LL * 365 * 24 * 3'600'000 / factor) return Error("duration too long: " + text);
    return std::chrono::milliseconds(value * factor);
}

Result<CommandLine> parseCommandLine(const std::vector<std::string>& args) {
    CommandLine cl;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        auto value = [&]() -> Result<std::string> {
            if (i + 1 >= args.size()) return Error(a + " needs a value");
            return args[++i];
        };
        auto take = [&](std::string& field) -> Status {
            auto v = value();
            if (!v) return v.error();
            field = *v;
            return std::nullopt;
        };
        Status err;
        if (a == "--help" || a == "-h")
            cl.help = true;
        else if (a == "--quiet")
            cl.quiet = true;
        else if (a == "--print-default-data")
            cl.printDefaultData = true;
        else if (a == "--host")
            err = take(cl.host);
        else if (a == "--base-path")
            err = take(cl.basePath);
        else if (a == "--data")
            err = take(cl.dataFile);
        else if (a == "--public-url")
            err = take(cl.publicUrl);
        else if (a == "--cert")
            err = take(cl.certFile);
        else if (a == "--key")
            err = take(cl.keyFile);
        else if (a == "--wg-interface")
            err = take(cl.wgInterface);
        else if (a == "--wg-endpoint")
            err = take(cl.wgEndpoint);
        else if (a == "--wg-public-key")
            err = take(cl.wgPublicKey);
        else if (a == "--wg-command")
            err = take(cl.wgCommand);
        else if (a == "--linux-package")
            err = take(cl.linuxPackage);
        else if (a == "--port") {
            auto v = value();
            if (!v) return v.error();
            int port = -1;
            auto [next, ec] = std::from_chars(v->data(), v->data() + v->size(), port);
            if (ec != std::errc() || next != v->data() + v->size() || port < 0 || port > 65535)
                return Error("--port needs a number from 0 to 65535");
            cl.port = port;
        } else if (a == "--token-ttl" || a == "--refresh-ttl") {
            auto v = value();
            if (!v) return v.error();
            auto d = parseDuration(*v);
            if (!d) return Error::prefixed(a, d.error());
            (a == "--token-ttl" ? cl.tokenTtl : cl.refreshTtl) = *d;
        } else {
            return Error("unknown option " + a);
        }
        if (err) return *err;
    }

    if (cl.certFile.empty() != cl.keyFile.empty()) return Error("--cert and --key go together");
    bool anyWg = !cl.wgInterface.empty() || !cl.wgEndpoint.empty() || !cl.wgPublicKey.empty();
    if (anyWg) {
        if (cl.wgInterface.empty() || cl.wgEndpoint.empty() || cl.wgPublicKey.empty())
            return Error("--wg-interface, --wg-endpoint and --wg-public-key go together");
        if (!isInterfaceName(cl.wgInterface))
            return Error("--wg-interface: not an interface name: " + cl.wgInterface);
        if (!isWireGuardKey(cl.wgPublicKey)) return Error("--wg-public-key: not a WireGuard public key");
        auto colon = cl.wgEndpoint.rfind(':');
        if (colon == std::string::npos || colon == 0 || colon + 1 == cl.wgEndpoint.size())
            return Error("--wg-endpoint needs HOST:PORT");
    }
    return cl;
}

}  // namespace halvex::demo
