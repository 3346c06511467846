/*
 * Keeps a stored lockdown record and the firewall block in step. turnOn finds the host's
 * addresses, stores the record and then installs the block; turnOff works the other way round,
 * lifting the block before deleting the record, so a failure to lift it leaves the record in
 * place. restore puts the block back from the record at start. handle runs a requested change and
 * then answers from the file, under the same recursive lock that the changes take.
 */
#include "service/manager/lockdown.h"

#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "sys/paths.h"
#include "service/keys/secret_file.h"
#include "service/wgtunnel/firewall/rules.h"
#include "service/wgtunnel/service/tunnel_service.h"
#include "service/wgtunnel/system/resolver.h"

namespace halvex::svc {
namespace {

using nlohmann::json;

constexpr std::size_t kMaxHostLength = 253;

// A host name as DNS allows it, or an address literal; nothing that could mean more.
bool plausibleHost(const std::string& host) {
    if (host.empty() || host.size() > kMaxHostLength) return false;
    // Literals are accepted before the character check, which would refuse the colons of an IPv6
    // address.
    if (net::IpAddress::parse(host)) return true;
    for (char c : host)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '.') return false;
    return host.front() != '-' && host.front() != '.';
}

json addressList(const std::vector<net::IpAddress>& addresses) {
    json list = json::array();
    for (const auto& a : addresses) list.push_back(a.toString());
    return list;
}

}  // namespace

std::string lockdownSettingsText(const LockdownSettings& s) {
    json document{{"enabled", s.enabled}, {"apiHost", s.apiHost}, {"apiPort", s.apiPort},
                  {"apiAddresses", addressList(s.apiAddresses)}};
    return document.dump(2) + "\n";
}

Result<LockdownSettings> parseLockdownSettings(std::string_view text) {
    // With exceptions off, malformed text comes back as a discarded value, tested below, instead
    // of throwing.
    json document = json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
    const Error bad("the stored lockdown setting is damaged");
    if (document.is_discarded() || !document.is_object()) return bad;
    LockdownSettings s;
    // On this non-const object, operator[] adds a null for a missing key, so an absent field fails
    // the type checks below like one of the wrong type. The references stay valid through later
    // insertions because the object is a std::map.
    const json& enabled = document["enabled"];
    const json& host = document["apiHost"];
    const json& port = document["apiPort"];
    const json& addresses = document["apiAddresses"];
    // The unsigned test refuses negative and fractional ports; zero and values above 65535 are
    // refused before the narrowing cast.
    if (!enabled.is_boolean() || !host.is_string() || !port.is_number_unsigned() || !addresses.is_array()) return bad;
    s.enabled = enabled.get<bool>();
    s.apiHost = host.get<std::string>();
    if (port.get<std::uint64_t>() == 0 || port.get<std::uint64_t>() > 65535) return bad;
    s.apiPort = static_cast<std::uint16_t>(port.get<std::uint64_t>());
    for (const json& a : addresses) {
        if (!a.is_string()) return bad;
        auto address = net::IpAddress::parse(a.get<std::string>());
        if (!address) return bad;
        s.apiAddresses.push_back(*address);
    }
    // An "off" record may have an empty host and no addresses. An "on" record needs both, since
    // the block is built from the addresses and later look-ups are matched against the host.
    if (s.enabled && (!plausibleHost(s.apiHost) || s.apiAddresses.empty())) return bad;
    return s;
}

Lockdown::Lockdown(Dependencies deps, Logger& log) : _deps(std::move(deps)), _log(log) {}

Result<LockdownSettings> Lockdown::current() const {
    std::ifstream in(_deps.settingsPath, std::ios::binary);
    if (!in) return LockdownSettings{};
    std::ostringstream text;
    text << in.rdbuf();
    return parseLockdownSettings(text.str());
}

Status Lockdown::install(const LockdownSettings& settings) {
    fw::LockdownRequest request{settings.apiAddresses, settings.apiPort, _deps.tunnelInterfaceName};
    // The filters are built in full first, so a request they cannot be built from returns its
    // error before the standing block is touched.
    auto filters = fw::buildLockdownFilters(request);
    if (!filters) return filters.error();
    return _deps.block->install(*filters);
}

Status Lockdown::store(const LockdownSettings& settings) {
    return keys::writeSecretFile(_deps.settingsPath, lockdownSettingsText(settings));
}

Status Lockdown::turnOn(const std::string& apiHost, std::uint16_t apiPort) {
    std::lock_guard lock(_mutex);
    if (!plausibleHost(apiHost)) return Error("lockdown needs the provider's API host name");
    if (apiPort == 0) return Error("lockdown needs the provider's API port");
    LockdownSettings next{true, apiHost, apiPort, {}};
    if (auto literal = net::IpAddress::parse(apiHost)) {
        next.apiAddresses = {*literal};
    } else if (auto resolved = _deps.resolve(apiHost); resolved && !resolved->empty()) {
        next.apiAddresses = *resolved;
    } else {
        // A standing block stops look-ups; the addresses found when it was made still serve.
        auto stored = current();
        // The stored addresses stand in only if that record is on and names the same host. A
        // look-up that succeeded with an empty list also ends here and has no error text to
        // append.
        if (!stored || !stored->enabled || stored->apiHost != apiHost)
            return Error("the provider's address could not be looked up" +
                         (resolved ? std::string() : ": " + resolved.error().message()));
        next.apiAddresses = stored->apiAddresses;
    }
    // Read before store overwrites the file, so that a failed install can put the old record back.
    // With no file this is the default "off" setting, which is then written out.
    auto previous = current();
    // The record goes first: if the process dies before install, restore finds "on" at the next
    // start and puts the block in place.
    if (auto err = store(next)) return err;
    if (auto err = install(next)) {
        if (previous) store(*previous);
        return Error::prefixed("the lockdown could not be put in place", *err);
    }
    _log.print("lockdown on (API " + apiHost + " port " + std::to_string(apiPort) + ", " +
               std::to_string(next.apiAddresses.size()) + " addresses)");
    return {};
}

Status Lockdown::turnOff() {
    std::lock_guard lock(_mutex);
    // A block is only ever made after "on" was stored, so with nothing stored (or "off") a
    // firewall that cannot even be asked holds nothing of ours (Wine has none).
    auto stored = current();
    const bool storedOn = !stored || stored->enabled;  // a damaged record counts as on
    auto standing = _deps.block->installed();
    if (!storedOn && !standing) {
        // Past this branch, either the record counts as on or standing holds a value, so reading
        // *standing in the next condition is valid. A block found standing under an "off" record
        // is removed too.
        _log.print("lockdown: the firewall cannot be asked (" + standing.error().message() + "); nothing was on");
    } else if (storedOn || *standing) {
        // Returning here keeps the record, so the lockdown still counts as on and turnOff can be
        // tried again.
        if (auto err = _deps.block->remove()) return Error::prefixed("the lockdown could not be lifted", *err);
    }
    std::error_code ec;
    // A file that is already gone sets no error, so turning off twice succeeds.
    std::filesystem::remove(_deps.settingsPath, ec);
    if (ec) return Error("remove " + _deps.settingsPath + ": " + ec.message());
    _log.print("lockdown off");
    return {};
}

void Lockdown::restore() {
    std::lock_guard lock(_mutex);
    auto settings = current();
    if (!settings) {
        // A damaged record keeps whatever block stands: failing closed is the point.
        _log.print("lockdown: " + settings.error().message());
        return;
    }
    if (!settings->enabled) return;
    // A failure is logged and not returned, so the manager's start goes on; the record stays for
    // the next attempt.
    if (auto err = install(*settings)) _log.print("lockdown: " + err->message());
}

Response Lockdown::answer() {
    auto settings = current();
    if (!settings) return errorResponse(code::kLockdown, settings.error().message());
    // One text of addresses, not a list: the answer stays a flat object for the host.
    std::string addresses;
    for (const auto& a : settings->apiAddresses) {
        if (!addresses.empty()) addresses += ' ';
        addresses += a.toString();
    }
    return Response{{"ok", true},
                    {"enabled", settings->enabled},
                    {"apiHost", settings->apiHost},
                    {"apiAddresses", addresses}};
}

Response Lockdown::handle(const Request& request) {
    // Held until the answer is built, so no other change made through this object comes between
    // the change and the state reported for it.
    std::lock_guard lock(_mutex);
    // A request without "enabled" changes nothing and just asks for the state.
    if (request.enabled) {
        Status err;
        if (*request.enabled) {
            const std::int64_t port = request.apiPort == 0 ? 443 : request.apiPort;
            // Checked at 64 bits, before the cast: 65979 would otherwise wrap to 443 and pass as a
            // valid port.
            if (port < 1 || port > 65535) return errorResponse(code::kBadRequest, "lockdown needs the provider's API port");
            err = turnOn(request.apiHost, static_cast<std::uint16_t>(port));
        } else {
            err = turnOff();
        }
        if (err) return errorResponse(code::kLockdown, err->message());
    }
    return answer();
}

std::unique_ptr<Lockdown> makeSystemLockdown(Logger& log) {
    Lockdown::Dependencies deps;
    deps.block = fw::makeSystemLockdownBlock(sys::joinPath(sys::dataDir(), "lockdown.nft"));
    deps.settingsPath = sys::joinPath(sys::dataDir(), "lockdown.json");
    auto name = tunnel::tunnelNameFromPath(sys::confPath());
    deps.tunnelInterfaceName = name ? *name : std::string();
    // The resolver is made once and held by the lambda, so every look-up of this Lockdown goes
    // through the same one.
    deps.resolve = [resolver = tunnel::makeSystemHostResolver()](const std::string& host) {
        return resolver->resolve(host);
    };
    return std::make_unique<Lockdown>(std::move(deps), log);
}

}  // namespace halvex::svc
