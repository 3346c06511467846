/*
 * Builds the text of a tunnel configuration from a caller's request. Each field is trimmed, parsed
 * and checked in a fixed order, and the first failure returns before anything is written. Only
 * then is the caller's device key fetched and the text put together, mostly from the parsed
 * values, so addresses and keys appear in one normal form. The finished text must also pass the
 * tunnel service's own reader before it is handed out.
 */
#include "service/config/tunnel_file.h"

#include <vector>

#include "sys/text.h"
#include "service/config/endpoint.h"
#include "service/keys/base64.h"
#include "service/net/ip.h"
#include "service/scm.h"
#include "service/wgtunnel/conf/config.h"

namespace halvex::svc {
namespace {

using sys::trimmed;

std::string joined(const std::vector<std::string>& items) {
    std::string out;
    for (const auto& item : items) {
        if (!out.empty()) out += ", ";
        out += item;
    }
    return out;
}

// Wipes the text when it is dropped on an error path.
struct SecretText {
    std::string text;
    ~SecretText() { std::fill(text.begin(), text.end(), '\0'); }
};

}  // namespace

Result<std::string> tunnelFile(const Caller& caller, const Request& request, keys::DeviceKeyStore& keys) {
    auto address = net::IpPrefix::parse(trimmed(request.address));
    if (!address) return Error("bad tunnel address");

    std::vector<std::string> dns;
    for (const auto& entry : request.dns) {
        auto ip = net::IpAddress::parse(trimmed(entry));
        if (!ip) return Error("bad DNS server");
        dns.push_back(ip->toString());
    }

    // Zero is replaced before the range check, so it never counts as too small; a negative value
    // is not replaced and fails.
    std::int64_t mtu = request.mtu == 0 ? kDefaultMtu : request.mtu;
    if (mtu < 576 || mtu > 9000) return Error("bad MTU");

    auto serverKey = keys::base64Decode(trimmed(request.peerPublicKey));
    // The decoder accepts any length, even empty text, so the size is checked here: 24 characters
    // ending in "==" decode to 16 bytes and are refused.
    if (!serverKey || serverKey->size() != 32) return Error("bad server key");

    auto endpoint = splitEndpoint(trimmed(request.endpoint));
    if (!endpoint) return endpoint.error();

    std::vector<std::string> allowed;
    for (const auto& entry : request.allowedIps) {
        auto prefix = net::IpPrefix::parse(trimmed(entry));
        if (!prefix) return Error("bad allowed address");
        allowed.push_back(prefix->masked().toString());
    }
    // An empty list means all IPv4 and IPv6 traffic, not none.
    if (allowed.empty()) allowed = {"0.0.0.0/0", "::/0"};

    if (request.keepalive < 0 || request.keepalive > 65535) return Error("bad keepalive");

    // Comes after the request checks because asking can create a key file for a new user; a bad
    // request leaves none behind.
    auto deviceKey = keys.deviceKey(caller.sid);
    if (!deviceKey) return Error::wrapping("could not read the device key", deviceKey.error());

    SecretText file;
    std::string& t = file.text;
    auto line = [&t](std::string_view key, std::string_view value) {
        t.append(key);
        t.append(" = ");
        t.append(value);
        t += '\n';
    };
    t += "[Interface]\n";
    line("PrivateKey", deviceKey->privateKey);
    // Must follow the line above, which copies the key; the other way round the file would hold
    // NUL characters.
    std::fill(deviceKey->privateKey.begin(), deviceKey->privateKey.end(), '\0');
    line("Address", address->toString());
    if (!dns.empty()) line("DNS", joined(dns));
    line("MTU", std::to_string(mtu));
    t += "\n[Peer]\n";
    line("PublicKey", keys::base64Encode(*serverKey));
    line("Endpoint", joinEndpoint(endpoint->host, endpoint->port));
    line("AllowedIPs", joined(allowed));
    // Zero means no keepalive, so the line is left out.
    if (request.keepalive > 0) line("PersistentKeepalive", std::to_string(request.keepalive));

    auto check = tunnel::parseConfig(t, kTunnelName);
    if (!check) return Error::prefixed("bad configuration", check.error());
    // `t` is a reference, so a plain return would copy; the move hands the text to the result
    // before SecretText's destructor overwrites what remains.
    return std::move(t);
}

}  // namespace halvex::svc
