/*
 * Turns a JSON document into checked ProviderData, with the built-in document standing in for
 * absent top-level sections. Loading a file parses its text, passes it through the same merge and
 * checks as the built-in data, and then confirms that the files it names exist. Checking stops at
 * the first error, which travels back as a Result with the section's name in front. User and
 * server records are kept as JSON beside the few fields read out of them, so extra fields survive.
 */
#include "provider_data.h"

#include <cmath>
#include <fstream>
#include <set>
#include <sstream>

#include "wg_key.h"

namespace halvex::demo {
namespace {

using nlohmann::json;

Error dataError(const std::string& where, const std::string& what) { return Error(where + ": " + what); }

// An absent key gives the fallback, while none means the value is present but unusable. For
// "max_devices", 0, 5.0 and "5" all give none. The range is tested on the wide integer, so a value
// such as 3000000000 is refused before it is narrowed to int.
std::optional<int> intField(const json& object, const char* key, int fallback, int min, int max) {
    if (!object.contains(key)) return fallback;
    const json& v = object[key];
    if (!v.is_number_integer()) return std::nullopt;
    auto n = v.get<long long>();
    if (n < min || n > max) return std::nullopt;
    return static_cast<int>(n);
}

// An empty list passes and does not bring back the fallback, which is for an absent key only.
Result<json> textList(const json& object, const char* key, json fallback, const std::string& where) {
    if (!object.contains(key)) return fallback;
    const json& v = object[key];
    if (!v.is_array()) return dataError(where, std::string("\"") + key + "\" must be a list of texts");
    for (const json& item : v)
        if (!item.is_string())
            return dataError(where, std::string("\"") + key + "\" must be a list of texts");
    return v;
}

Result<std::vector<User>> parseUsers(const json& list) {
    if (!list.is_array()) return Error("users: must be a list");
    std::vector<User> users;
    std::set<std::string> names;
    for (std::size_t i = 0; i < list.size(); ++i) {
        const json& u = list[i];
        std::string where = "users[" + std::to_string(i) + "]";
        if (!u.is_object()) return dataError(where, "must be an object");
        // contains() comes first because [] on a const json object requires the key to exist.
        if (!u.contains("username") || !u["username"].is_string() || u["username"].get<std::string>().empty())
            return dataError(where, "needs a \"username\" text");
        if (!u.contains("password") || !u["password"].is_string())
            return dataError(where, "needs a \"password\" text");
        User user;
        user.username = u["username"].get<std::string>();
        user.password = u["password"].get<std::string>();
        // insert() reports false for a name already seen. The comparison is exact, so "Demo" and
        // "demo" are two users.
        if (!names.insert(user.username).second)
            return dataError(where, "username " + user.username + " appears twice");
        if (u.contains("status") && (!u["status"].is_string() || u["status"].get<std::string>().empty()))
            return dataError(where, "\"status\" must be a text");
        user.status = u.value("status", std::string("active"));
        if (u.contains("id")) {
            auto id = idText(u["id"]);
            if (!id || id->empty()) return dataError(where, "\"id\" must be a whole number or a text");
            user.id = *id;
        } else {
            user.id = user.username;
        }
        auto maxDevices = intField(u, "max_devices", 5, 1, 1000);
        if (!maxDevices) return dataError(where, "\"max_devices\" must be a whole number from 1 to 1000");
        user.maxDevices = *maxDevices;
        // The profile starts as a copy of the whole record, then loses the password and gains the
        // id and status if they were left out. A given id keeps its JSON type here: 7 stays a
        // number in the profile while user.id is "7".
        user.profile = u;
        user.profile.erase("password");
        if (!user.profile.contains("id")) user.profile["id"] = user.id;
        if (!user.profile.contains("status")) user.profile["status"] = user.status;
        users.push_back(std::move(user));
    }
    return users;
}

Result<std::vector<Server>> parseServers(const json& list) {
    if (!list.is_array()) return Error("servers: must be a list");
    std::vector<Server> servers;
    std::set<std::string> ids;
    for (std::size_t i = 0; i < list.size(); ++i) {
        const json& s = list[i];
        std::string where = "servers[" + std::to_string(i) + "]";
        if (!s.is_object()) return dataError(where, "must be an object");
        auto id = s.contains("id") ? idText(s["id"]) : std::nullopt;
        if (!id || id->empty()) return dataError(where, "needs an \"id\" (a whole number or a text)");
        // Ids are compared in text form, so 3, 3.0 and "3" count as the same id.
        if (!ids.insert(*id).second) return dataError(where, "id " + *id + " appears twice");
        Server server;
        server.id = *id;
        // The same reading the client applies: only JSON false is offline, only JSON true offers WireGuard.
        server.online = !(s.contains("online") && s["online"].is_boolean() && !s["online"].get<bool>());
        server.wireGuard = s.contains("wg") && s["wg"].is_boolean() && s["wg"].get<bool>();
        // A missing address or one that is not a text becomes an empty string and is no error.
        server.ip = s.contains("ip") && s["ip"].is_string() ? s["ip"].get<std::string>() : "";
        server.record = s;
        servers.push_back(std::move(server));
    }
    return servers;
}

// Locations for the sign-in map when the data names none: one per server with coordinates.
json locationsFromServers(const std::vector<Server>& servers) {
    // An explicit array, so that servers without coordinates give [] and not null.
    json out = json::array();
    for (const Server& s : servers) {
        const json& r = s.record;
        if (!r.contains("lat") || !r.contains("lon") || !r["lat"].is_number() || !r["lon"].is_number())
            continue;
        out.push_back({{"city", r.value("city", std::string())},
                       {"country_code", r.value("country_code", std::string())},
                       {"lat", r["lat"]},
                       {"lon", r["lon"]}});
    }
    return out;
}

Result<TunnelSettings> parseTunnel(const json& t) {
    if (!t.is_object()) return Error("tunnel: must be an object");
    TunnelSettings settings;
    // Checked first because value() throws when the key holds another type, and errors here are to
    // be returned.
    if (t.contains("network") && !t["network"].is_string())
        return Error("tunnel: \"network\" must be a text");
    auto parsed = Ipv4Network::parse(t.value("network", std::string("10.8.0.0/24")));
    if (!parsed) return Error::prefixed("tunnel", parsed.error());
    settings.network = *parsed;
    auto dns = textList(t, "dns", json::array(), "tunnel");
    if (!dns) return dns.error();
    settings.dns = *dns;
    // The fallback covers all IPv4 and IPv6 addresses, so a client sends its whole traffic through
    // the tunnel unless the data narrows it.
    auto allowed = textList(t, "allowed_ips", json::array({"0.0.0.0/0", "::/0"}), "tunnel");
    if (!allowed) return allowed.error();
    settings.allowedIps = *allowed;
    auto mtu = intField(t, "mtu", 1420, 576, 65535);
    if (!mtu) return Error("tunnel: \"mtu\" must be a whole number from 576 to 65535");
    settings.mtu = *mtu;
    // Zero is allowed here, unlike for the port, because WireGuard takes a keepalive of 0 as
    // switched off.
    auto keepalive = intField(t, "persistent_keepalive", 25, 0, 65535);
    if (!keepalive) return Error("tunnel: \"persistent_keepalive\" must be a whole number from 0 to 65535");
    settings.persistentKeepalive = *keepalive;
    auto port = intField(t, "port", 51820, 1, 65535);
    if (!port) return Error("tunnel: \"port\" must be a whole number from 1 to 65535");
    settings.port = *port;
    // The one tunnel field without a fallback: a "tunnel" section must bring its own key.
    if (!t.contains("peer_public_key") || !t["peer_public_key"].is_string() ||
        !isWireGuardKey(t["peer_public_key"].get<std::string>()))
        return Error("tunnel: \"peer_public_key\" must be a WireGuard public key (32 bytes in base64)");
    settings.peerPublicKey = t["peer_public_key"].get<std::string>();
    return settings;
}

// The key must be present in `document`; the caller passes the merged document and relies on the
// defaults to supply it.
Result<json> objectSection(const json& document, const char* key) {
    const json& v = document[key];
    if (!v.is_object()) return Error(std::string(key) + ": must be an object");
    return v;
}

// Parsed on first use and kept for the life of the process. Callers that want to change it must
// copy it.
const json& defaultDocument() {
    static const json document = json::parse(defaultDataText());
    return document;
}

}  // namespace

// 7 and 7.0 both give "7", while 7.5, true and null give none. The bound of 9.0e15 lies just below
// 2^53, up to which a double holds every whole number exactly, and it keeps the cast within long
// long. An empty text is returned as it is, so callers that need a real id test for that
// themselves.
std::optional<std::string> idText(const json& value) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_number_integer()) return value.dump();
    if (value.is_number_float()) {
        double d = value.get<double>();
        if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9.0e15)
            return std::to_string(static_cast<long long>(d));
    }
    return std::nullopt;
}

// The pointer leads into `users`, so it is valid only while that vector is neither changed nor
// destroyed.
const User* ProviderData::findUser(const std::string& username) const {
    for (const User& u : users)
        if (u.username == username) return &u;
    return nullptr;
}

const User* ProviderData::findUserById(const std::string& id) const {
    for (const User& u : users)
        if (u.id == id) return &u;
    return nullptr;
}

const Server* ProviderData::findServer(const std::string& id) const {
    for (const Server& s : servers)
        if (s.id == id) return &s;
    return nullptr;
}

Result<ProviderData> parseProviderData(const json& document, const std::filesystem::path& baseDir) {
    if (!document.is_object()) return Error("the data must be a JSON object");
    json merged = defaultDocument();
    // Replacement is per section, not per field. A document of {"tunnel": {"mtu": 1300}} discards
    // the default tunnel with its peer key and is then refused for lacking one. A null counts as
    // present too, so {"users": null} fails as not being a list.
    for (const auto& [key, value] : document.items()) merged[key] = value;

    ProviderData data;
    auto users = parseUsers(merged["users"]);
    if (!users) return users.error();
    data.users = std::move(*users);
    auto servers = parseServers(merged["servers"]);
    if (!servers) return servers.error();
    data.servers = std::move(*servers);

    // Only the shape is checked in this loop. It must come before the code below, which looks up
    // keys in these sections as objects.
    for (const char* key : {"geoip", "branding", "versions"}) {
        auto section = objectSection(merged, key);
        if (!section) return section.error();
    }
    data.geoip = merged["geoip"];
    data.versions = merged["versions"];
    // `record` refers into data.versions, so the erase at the end of the loop changes the stored
    // record.
    for (auto& [platform, record] : data.versions.items()) {
        if (!record.is_object()) return Error("versions: \"" + platform + "\" must be an object");
        if (!record.contains("setup_file")) continue;
        const json& file = record["setup_file"];
        if (!file.is_string() || file.get<std::string>().empty())
            return Error("versions: \"" + platform + "\": \"setup_file\" must be a path");
        std::filesystem::path path = file.get<std::string>();
        // With a base of /srv/demo, "files/a.exe" becomes /srv/demo/files/a.exe; an empty base
        // leaves it relative to the working directory. The path is stored before the erase, which
        // destroys the value `file` refers to.
        data.setupFiles[platform] = path.is_absolute() ? path : baseDir / path;
        record.erase("setup_file");
    }

    data.branding = merged["branding"];
    if (data.branding.contains("logo_file")) {
        const json& file = data.branding["logo_file"];
        if (!file.is_string() || file.get<std::string>().empty())
            return Error("branding: \"logo_file\" must be a path");
        std::filesystem::path path = file.get<std::string>();
        data.logoFile = path.is_absolute() ? path : baseDir / path;
        // Taken out so that the stored branding does not carry a local path.
        data.branding.erase("logo_file");
    }

    // An empty list in the data is kept as it is; locations are derived only when the merged
    // document has no such key. The servers must already be parsed for that.
    if (merged.contains("locations")) {
        if (!merged["locations"].is_array()) return Error("locations: must be a list");
        data.locations = merged["locations"];
    } else {
        data.locations = locationsFromServers(data.servers);
    }

    auto tunnel = parseTunnel(merged["tunnel"]);
    if (!tunnel) return tunnel.error();
    data.tunnel = std::move(*tunnel);
    return data;
}

Result<ProviderData> loadProviderData(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return Error("cannot open the data file " + file.string());
    std::stringstream text;
    text << in.rdbuf();
    // The false turns off exceptions, so bad JSON comes back as a discarded value, tested next.
    json document = json::parse(text.str(), nullptr, false);
    if (document.is_discarded()) return Error("the data file " + file.string() + " is not valid JSON");
    // Relative paths in the data count from the data file's own directory, not from where the
    // program was started.
    auto data = parseProviderData(document, file.parent_path());
    if (!data) return Error::prefixed("the data file " + file.string(), data.error());
    // File existence is checked here because parseProviderData works on the document alone and
    // never touches the disk. A directory is refused as well.
    if (data->logoFile && !std::filesystem::is_regular_file(*data->logoFile))
        return Error("the data file " + file.string() + ": the logo file " + data->logoFile->string() +
                     " does not exist");
    for (const auto& [platform, setup] : data->setupFiles)
        if (!std::filesystem::is_regular_file(setup))
            return Error("the data file " + file.string() + ": the setup file " + setup.string() + " of \"" +
                         platform + "\" does not exist");
    return data;
}

ProviderData defaultProviderData() {
    // An empty object overrides nothing, so the built-in document passes through the same checks
    // as a user's file.
    auto data = parseProviderData(json::object(), {});
    // The built-in data is part of the program; a fault in it is a build fault.
    if (!data) throw std::logic_error("built-in provider data is invalid: " + data.error().message());
    return std::move(*data);
}

}  // namespace halvex::demo
