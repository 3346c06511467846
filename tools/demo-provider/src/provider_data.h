#pragma once
// What the provider knows: accounts, servers, brand, versions, locations, tunnel settings.

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "address_pool.h"
#include "sys/error.h"

namespace halvex::demo {

struct User {
    std::string id;  // text form of "id"; the username when absent
    std::string username;
    std::string password;
    std::string status;  // "active", "suspended", "expired", …
    int maxDevices = 5;
    nlohmann::json profile;  // the user's record without the password, as /user/profile answers it
};

struct Server {
    std::string id;  // text form of "id" (a number or a text in the file)
    bool online = true;
    bool wireGuard = false;
    std::string ip;
    nlohmann::json record;  // as /vpn/servers lists it
};

struct TunnelSettings {
    Ipv4Network network;
    nlohmann::json dns;  // list of texts
    int mtu = 1420;
    nlohmann::json allowedIps;  // list of texts
    int persistentKeepalive = 25;
    int port = 51820;
    std::string peerPublicKey;  // the demo peer's key answered when no real peer is configured
};

struct ProviderData {
    std::vector<User> users;
    std::vector<Server> servers;
    nlohmann::json geoip;                           // object
    nlohmann::json branding;                        // object, without "logo_file"
    std::optional<std::filesystem::path> logoFile;  // a PNG to serve instead of the built-in logo
    nlohmann::json versions;                        // object: platform name → version record, without "setup_file"
    std::map<std::string, std::filesystem::path> setupFiles;  // platform → the file served as its setup program
    nlohmann::json locations;                       // list of {"city", "country_code", "lat", "lon"}
    TunnelSettings tunnel;

    const User* findUser(const std::string& username) const;
    const User* findUserById(const std::string& id) const;
    const Server* findServer(const std::string& id) const;
};

// Reads a data document. Each top-level section present replaces the built-in default's
// section as a whole; absent sections keep the default. `baseDir` anchors a relative
// "logo_file". Errors name the section and entry at fault.
Result<ProviderData> parseProviderData(const nlohmann::json& document, const std::filesystem::path& baseDir);
Result<ProviderData> loadProviderData(const std::filesystem::path& file);
// The built-in data set (user "demo" with password "demo", servers in every region, …).
ProviderData defaultProviderData();
const char* defaultDataText();

// The text form of a JSON id: a whole number without fraction, a text unchanged; other
// values (and fractional numbers) give none.
std::optional<std::string> idText(const nlohmann::json& value);

}  // namespace halvex::demo
