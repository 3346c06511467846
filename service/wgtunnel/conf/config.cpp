/*
 * Turns the text of a WireGuard configuration into a checked Config. loadConfig reads a file
 * within a size limit and passes its text to parseConfig, which checks the tunnel name, cuts the
 * text into lines and feeds them in order to one Reader. The Reader remembers the current section
 * and the keys seen in it, and finish() makes the checks that need the whole text. The first error
 * ends the parse, so no partly filled Config is returned.
 */
#include "service/wgtunnel/conf/config.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <set>

#include "sys/text.h"
#include "service/keys/base64.h"

namespace halvex::tunnel {
namespace {

constexpr std::size_t kMaxConfigBytes = 1 << 20;

using sys::trimmed;

std::string lower(std::string_view s) {
    std::string out(s);
    // The cast matters because tolower is undefined for negative char values.
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Key names are short words; anything else on the left of "=" might be a pasted key, so
// it is not repeated in an error text.
std::string shownKey(std::string_view key) {
    // A 32-byte key in base64 has 43 symbols before its "=", so the length limit alone already
    // keeps a whole key out.
    bool word = !key.empty() && key.size() <= 32 &&
                std::all_of(key.begin(), key.end(), [](char c) { return std::isalpha(static_cast<unsigned char>(c)); });
    if (!word) return "a key";
    std::string out = "\"";
    out.append(key);
    out += '"';
    return out;
}

std::string unknownKey(std::string_view key) {
    std::string shown = shownKey(key);
    // A real word comes back in quotes, so it cannot be mistaken for the "a key" placeholder, even
    // if the key is spelled that way.
    return shown == "a key" ? "unknown key" : "unknown key " + shown;
}

std::string quoted(std::string_view s) {
    std::string out = "\"";
    out.append(s);
    out += '"';
    return out;
}

// Strict unsigned decimal: digits only, no sign, no leading zero (except "0").
std::optional<std::uint32_t> parseNumber(std::string_view s, std::uint32_t max) {
    // At most ten digits keep v below 10^10, so the 64-bit sum cannot overflow before it is
    // compared with max.
    if (s.empty() || s.size() > 10 || (s.size() > 1 && s[0] == '0')) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (v > max) return std::nullopt;
    return static_cast<std::uint32_t>(v);
}

// Bad base64 and a wrong length both give no value, so callers report them with one message.
std::optional<keys::Key> parseKey(std::string_view s) {
    auto bytes = keys::base64Decode(s);
    if (!bytes || bytes->size() != 32) return std::nullopt;
    keys::Key k;
    std::copy(bytes->begin(), bytes->end(), k.begin());
    return k;
}

// An address with a prefix length, or a bare address meaning a single host.
Result<net::IpPrefix> parsePrefixOrHost(std::string_view s) {
    if (s.find('/') != std::string_view::npos) return net::IpPrefix::parse(s);
    auto ip = net::IpAddress::parse(s);
    if (!ip) return ip.error();
    return net::IpPrefix::make(*ip, ip->bitLength());
}

// Comma-separated entries, each trimmed; an empty entry is an error.
std::optional<std::vector<std::string_view>> splitList(std::string_view value) {
    // The views point into value and are valid only as long as its text. "a, b" gives "a" and "b",
    // while "a," meets an empty item after the comma and fails as a whole.
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (true) {
        std::size_t comma = value.find(',', start);
        std::string_view item = trimmed(value.substr(start, comma == std::string_view::npos ? std::string_view::npos
                                                                                          : comma - start));
        if (item.empty()) return std::nullopt;
        out.push_back(item);
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return out;
}

// Keeps the first occurrence and the order of the file.
template <typename T>
void appendUnique(std::vector<T>& list, const T& item) {
    if (std::find(list.begin(), list.end(), item) == list.end()) list.push_back(item);
}

// none holds before the first header and again once a peer has been closed.
enum class Section { none, interface, peer };

// Carries the parse state from line to line. Call line() for each line in order, stop at the first
// error, and call finish() once at the end, since it moves the Config out.
class Reader {
public:
    explicit Reader(std::string_view name) { _config.name = name; }

    Status line(std::size_t number, std::string_view raw) {
        _line = number;
        std::string_view text = raw;
        // A "#" starts a comment anywhere, even inside a value, so a PostUp command cannot contain
        // one.
        if (auto hash = text.find('#'); hash != std::string_view::npos) text = text.substr(0, hash);
        text = trimmed(text);
        if (text.empty()) return {};
        if (text.front() == '[') return sectionHeader(text);

        // Splits at the first "=", so the padding at the end of a base64 key stays in the value.
        auto eq = text.find('=');
        if (eq == std::string_view::npos) return fail("expected \"key = value\"");
        std::string_view key = trimmed(text.substr(0, eq));
        std::string_view value = trimmed(text.substr(eq + 1));
        if (key.empty()) return fail("expected \"key = value\"");
        if (_section == Section::none) return fail(shownKey(key) + " is outside a section");
        if (value.empty()) return fail(shownKey(key) + " has no value");
        // The lower-case key is for matching, the original spelling for error texts.
        return _section == Section::interface ? interfaceKey(lower(key), key, value)
                                              : peerKey(lower(key), key, value);
    }

    Result<Config> finish() {
        // The last [Peer] has no header after it, so it is checked here.
        if (auto err = closePeer()) return *err;
        if (!_sawInterface) return Error("missing [Interface] section");
        // Asks whether the key was given, not what value it holds.
        if (!_interfaceSeen.contains("privatekey")) return Error("missing PrivateKey in [Interface]");
        return std::move(_config);
    }

private:
    Status fail(const std::string& what) const { return Error("line " + std::to_string(_line) + ": " + what); }

    Status sectionHeader(std::string_view text) {
        // line() has seen the opening bracket, so a lone "[" fails here and text.size() - 2 below
        // cannot wrap.
        if (text.back() != ']') return fail("malformed section header");
        std::string name = lower(trimmed(text.substr(1, text.size() - 2)));
        // Must run before the branches below: it checks peers.back() and _peerSeen, and a new
        // [Peer] replaces both.
        if (auto err = closePeer()) return err;
        if (name == "interface") {
            // Peers may come before the [Interface] section, but a second one is refused even if
            // the first was empty.
            if (_sawInterface) return fail("more than one [Interface] section");
            _sawInterface = true;
            _section = Section::interface;
            _sectionSeen = &_interfaceSeen;
        } else if (name == "peer") {
            _section = Section::peer;
            // The peer is added before its keys are read, so peerKey can fill it in place.
            _config.peers.emplace_back();
            _peerLine = _line;
            _peerSeen.clear();
            _sectionSeen = &_peerSeen;
        } else {
            return fail("unknown section " + std::string(text));
        }
        return {};
    }

    // A [Peer] is complete when the next section starts or the text ends.
    Status closePeer() {
        if (_section != Section::peer) return {};
        // Leaving the section first makes a repeated call do nothing.
        _section = Section::none;
        const Peer& peer = _config.peers.back();
        if (!_peerSeen.contains("publickey"))
            return Error("missing PublicKey in [Peer] at line " + std::to_string(_peerLine));
        // Compares with the earlier peers only; those were compared with each other as each of
        // them closed.
        for (std::size_t i = 0; i + 1 < _config.peers.size(); ++i)
            if (_config.peers[i].publicKey == peer.publicKey)
                return Error("[Peer] at line " + std::to_string(_peerLine) + " repeats another peer's PublicKey");
        return {};
    }

    // Keys that may appear only once per section.
    Status once(const std::string& key, std::string_view shown) {
        // insert() reports whether the key is new to the section. Address, DNS and AllowedIPs do
        // not come through here, so repeated lines of them add up.
        if (!_sectionSeen->insert(key).second) return fail(quoted(shown) + " given twice in this section");
        return {};
    }

    Status interfaceKey(const std::string& key, std::string_view shown, std::string_view value) {
        Interface& in = _config.iface;
        if (key == "privatekey") {
            if (auto err = once(key, shown)) return err;
            auto k = parseKey(value);
            if (!k) return fail("invalid PrivateKey (expected 32 bytes in base64)");
            in.privateKey = *k;
        } else if (key == "address") {
            auto items = splitList(value);
            if (!items) return fail("empty entry in Address");
            for (auto item : *items) {
                auto p = parsePrefixOrHost(item);
                if (!p) return fail("invalid Address: " + p.error().message());
                // Kept unmasked, unlike AllowedIPs, because the host part is the interface's own
                // address.
                appendUnique(in.addresses, *p);
            }
        } else if (key == "dns") {
            auto items = splitList(value);
            if (!items) return fail("empty entry in DNS");
            for (auto item : *items) {
                if (auto ip = net::IpAddress::parse(item)) {
                    appendUnique(in.dns, *ip);
                } else if (isHostName(item) && item.find_first_not_of("0123456789.") != std::string_view::npos) {
                    appendUnique(in.dnsSearch, std::string(item));
                } else {
                    return fail("invalid DNS entry " + quoted(item));
                }
            }
        } else if (key == "mtu") {
            if (auto err = once(key, shown)) return err;
            auto n = parseNumber(value, 65535);
            if (!n || *n < 576) return fail("invalid MTU " + quoted(value) + " (576 to 65535)");
            in.mtu = static_cast<std::uint16_t>(*n);
        } else if (key == "listenport") {
            if (auto err = once(key, shown)) return err;
            auto n = parseNumber(value, 65535);
            // Zero passes here, unlike the port of an Endpoint.
            if (!n) return fail("invalid ListenPort " + quoted(value));
            in.listenPort = static_cast<std::uint16_t>(*n);
        } else if (key == "preup" || key == "postup" || key == "predown" || key == "postdown") {
            if (auto err = once(key, shown)) return err;
            std::string& slot = key == "preup" ? in.preUp : key == "postup" ? in.postUp
                                : key == "predown" ? in.preDown : in.postDown;
            slot = value;
        } else {
            return fail(unknownKey(shown) + " in [Interface]");
        }
        return {};
    }

    Status peerKey(const std::string& key, std::string_view shown, std::string_view value) {
        // Reached only in a [Peer] section, whose header has added an entry, so peers is not
        // empty.
        Peer& peer = _config.peers.back();
        if (key == "publickey") {
            if (auto err = once(key, shown)) return err;
            auto k = parseKey(value);
            if (!k) return fail("invalid PublicKey (expected 32 bytes in base64)");
            peer.publicKey = *k;
        } else if (key == "presharedkey") {
            if (auto err = once(key, shown)) return err;
            auto k = parseKey(value);
            if (!k) return fail("invalid PresharedKey (expected 32 bytes in base64)");
            peer.presharedKey = *k;
        } else if (key == "endpoint") {
            if (auto err = once(key, shown)) return err;
            auto ep = parseEndpoint(value);
            if (!ep) return fail(ep.error().message());
            peer.endpoint = *ep;
        } else if (key == "allowedips") {
            auto items = splitList(value);
            if (!items) return fail("empty entry in AllowedIPs");
            for (auto item : *items) {
                auto p = parsePrefixOrHost(item);
                if (!p) return fail("invalid AllowedIPs: " + p.error().message());
                appendUnique(peer.allowedIps, p->masked());
            }
        } else if (key == "persistentkeepalive") {
            if (auto err = once(key, shown)) return err;
            // "off" in any letter case is stored as 0, the same as a written 0.
            if (lower(value) == "off") {
                peer.persistentKeepalive = 0;
            } else {
                auto n = parseNumber(value, 65535);
                if (!n) return fail("invalid PersistentKeepalive " + quoted(value) + " (0 to 65535 or off)");
                peer.persistentKeepalive = static_cast<std::uint16_t>(*n);
            }
        } else {
            return fail(unknownKey(shown) + " in [Peer]");
        }
        return {};
    }

    Config _config;
    Section _section = Section::none;
    std::size_t _line = 0;
    std::size_t _peerLine = 0;
    bool _sawInterface = false;
    std::set<std::string> _interfaceSeen, _peerSeen;
    // Selects the set that once() uses. It points into this object, so a copied or moved Reader
    // would still refer to the old one's set.
    std::set<std::string>* _sectionSeen = &_interfaceSeen;
};

}  // namespace

bool isHostName(std::string_view s) {
    if (s.empty() || s.size() > 253) return false;
    // Only characters are checked, so a dotted IPv4 address passes too; both callers therefore try
    // IpAddress::parse first.
    return std::all_of(s.begin(), s.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
    });
}

// Empty when host is a name that still has to be resolved.
std::optional<net::IpAddress> Endpoint::ip() const {
    auto ip = net::IpAddress::parse(host);
    if (!ip) return std::nullopt;
    return *ip;
}

std::string Endpoint::toString() const {
    auto addr = ip();
    std::string out;
    // Only IPv6 needs brackets, to keep its own colons apart from the one before the port;
    // parseEndpoint expects the same form.
    if (addr && addr->is6()) {
        out = "[";
        out += host;
        out += ']';
    } else {
        out = host;
    }
    out += ':';
    out += std::to_string(port);
    return out;
}

Result<Endpoint> parseEndpoint(std::string_view text) {
    auto bad = [&](const char* why) { return Error("invalid Endpoint " + quoted(text) + ": " + why); };
    std::string_view host, portText;
    bool bracketed = false;
    // "[::1]:51820" gives the host "::1" and the port text "51820".
    if (!text.empty() && text.front() == '[') {
        auto close = text.find(']');
        if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':')
            return bad("expected [address]:port");
        host = text.substr(1, close - 1);
        portText = text.substr(close + 2);
        bracketed = true;
    } else {
        // Takes the last colon, so an unbracketed "::1:51820" still yields the host "::1" and is
        // refused below with the message about brackets.
        auto colon = text.rfind(':');
        if (colon == std::string_view::npos || colon == 0) return bad("expected host:port");
        host = text.substr(0, colon);
        portText = text.substr(colon + 1);
    }
    auto port = parseNumber(portText, 65535);
    // Zero gets past parseNumber but is no port to send to.
    if (!port || *port == 0) return bad("port must be 1 to 65535");

    Endpoint ep;
    ep.port = static_cast<std::uint16_t>(*port);
    if (auto ip = net::IpAddress::parse(host)) {
        if (bracketed != ip->is6()) return bad(bracketed ? "only IPv6 addresses go in brackets"
                                                         : "IPv6 addresses go in brackets");
        // Stores the parsed address's own spelling, not the one in the file.
        ep.host = ip->toString();
        return ep;
    }
    if (bracketed) return bad("not an IPv6 address in brackets");
    if (!isHostName(host)) return bad("bad host name");
    ep.host = host;
    return ep;
}

bool isValidTunnelName(std::string_view name) {
    if (name.empty() || name.size() > 32) return false;
    for (char c : name) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                  c == '=' || c == '+' || c == '.' || c == '-';
        if (!ok) return false;
    }
    // Windows treats these as devices whatever extension follows.
    std::string base = lower(name.substr(0, name.find('.')));
    // Matched against the lower-case part before the first dot: "Con.home" is refused, "console"
    // is not.
    static const std::set<std::string> reserved = {
        "con",  "prn",  "aux",  "nul",  "com1", "com2", "com3", "com4", "com5", "com6", "com7",
        "com8", "com9", "lpt1", "lpt2", "lpt3", "lpt4", "lpt5", "lpt6", "lpt7", "lpt8", "lpt9"};
    return !reserved.contains(base);
}

Result<Config> parseConfig(std::string_view text, std::string_view name) {
    if (!isValidTunnelName(name)) return Error("Tunnel name is not valid");
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);  // a byte order mark from an editor
    Reader reader(name);
    std::size_t number = 0, start = 0;
    // The "<=" lets an empty last line through: after a final newline start equals the size,
    // find() returns npos and the loop ends after that line. Empty text likewise counts as one
    // line, and finish() then reports the missing section.
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        ++number;
        std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos
                                                                                  : end - start);
        if (auto err = reader.line(number, line)) return *err;
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return reader.finish();
}

Result<Config> loadConfig(const std::filesystem::path& path, std::string_view name) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return Error("could not open " + path.string());
    // One byte more than allowed is requested, so a file of exactly 1048576 bytes passes while a
    // longer one shows itself by filling the extra byte.
    std::string text(kMaxConfigBytes + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    // Reaching the end of a shorter file sets eof and fail but not bad, so only a real read error
    // stops here; gcount() then gives the true length.
    if (in.bad()) return Error("could not read " + path.string());
    text.resize(static_cast<std::size_t>(in.gcount()));
    if (text.size() > kMaxConfigBytes) return Error(path.string() + " is too large for a configuration");
    auto config = parseConfig(text, name);
    std::fill(text.begin(), text.end(), '\0');
    return config;
}

}  // namespace halvex::tunnel
