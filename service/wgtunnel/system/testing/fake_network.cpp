/*
 * Keeps interfaces, routes, addresses and DNS settings in maps and lists, and answers the network
 * interfaces from them. One mutex guards all of this state. The calls that return a Status or
 * Result first go through consume(), which records them and hands out failures planned with
 * failNext(), and only then touch the state. Notifications come only from the fire methods: a
 * changed setting triggers none by itself. Callbacks run on a copied list of watchers with the
 * network's mutex released, so they may call back into the fake.
 */
#include "service/wgtunnel/system/testing/fake_network.h"

#include <algorithm>
#include <sstream>

namespace halvex::tunnel::testing {
namespace {

const char* familyName(net::Family f) { return f == net::Family::v4 ? "v4" : "v6"; }

// Joins the items with single spaces inside brackets: two strings a and b give "[a b]", an empty
// list gives "[]".
template <typename T>
std::string listText(const std::vector<T>& items) {
    std::string text = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) text += " ";
        // The choice is made at compile time because std::string has no toString(), so the other
        // branch would not compile for it.
        if constexpr (std::is_same_v<T, std::string>)
            text += items[i];
        else
            text += items[i].toString();
    }
    return text + "]";
}

// Routes have one kind per family, so that a fired IPv4 route event does not reach an IPv6
// watcher.
enum WatchKind { kInterfaces = 0, kRoutesV4 = 1, kRoutesV6 = 2 };
int routeKind(net::Family f) { return f == net::Family::v4 ? kRoutesV4 : kRoutesV6; }

}  // namespace

// One registered callback. Its mutex is held through every call, so unregistering (which
// takes it) waits for a running call, as the real notification APIs do.
struct FakeNetwork::Watcher {
    int kind = kInterfaces;
    // Just the callback that belongs to the kind is set; the other stays empty and must not be
    // called.
    std::function<void(const InterfaceEvent&)> onInterface;
    std::function<void(const RouteEvent&)> onRoute;
    std::mutex mutex;
    // Guarded by the watcher's mutex. It stops a fire method that copied the watcher list before
    // the registration went away.
    bool cancelled = false;
};

// Ends a watch when destroyed. It refers to the network without owning it, so the network must
// outlive it. It must not be destroyed inside its own callback, whose thread already holds the
// watcher's mutex that the destructor takes.
class FakeNetwork::FakeRegistration : public Registration {
public:
    FakeRegistration(FakeNetwork& net, std::shared_ptr<Watcher> w) : _net(net), _w(std::move(w)) {}
    ~FakeRegistration() override {
        {
            // This lock is released before the watcher's mutex is taken. A running callback may be
            // waiting for the network's mutex, and holding it while waiting for that callback
            // would deadlock.
            std::lock_guard lock(_net._mutex);
            auto& list = _net._watchers;
            list.erase(std::remove(list.begin(), list.end(), _w), list.end());
        }
        // Blocks until a running callback returns; after that, the flag turns away late calls.
        std::lock_guard lock(_w->mutex);
        _w->cancelled = true;
    }

private:
    FakeNetwork& _net;
    std::shared_ptr<Watcher> _w;
};

void FakeNetwork::addInterface(std::uint64_t luid, std::string name, bool up) {
    std::lock_guard lock(_mutex);
    // Adding a LUID that exists already changes its name and state but keeps its routes, addresses
    // and settings.
    Interface& i = _interfaces[luid];
    i.name = std::move(name);
    i.up = up;
}

void FakeNetwork::removeInterface(std::uint64_t luid) {
    std::lock_guard lock(_mutex);
    _interfaces.erase(luid);
}

void FakeNetwork::setUp(std::uint64_t luid, bool up) {
    std::lock_guard lock(_mutex);
    // An unknown LUID is created here with an empty name; the other setters that index the map do
    // the same.
    _interfaces[luid].up = up;
}

void FakeNetwork::setFamilyPresent(std::uint64_t luid, net::Family family, bool present) {
    std::lock_guard lock(_mutex);
    // Only the flag changes, so the family's stored data is there again once it is made present.
    _interfaces[luid].of(family).exists = present;
}

void FakeNetwork::setSettings(std::uint64_t luid, net::Family family, const IpInterfaceSettings& settings) {
    std::lock_guard lock(_mutex);
    _interfaces[luid].of(family).settings = settings;
}

void FakeNetwork::setAddressesDirect(std::uint64_t luid, net::Family family, std::vector<net::IpPrefix> addresses) {
    std::lock_guard lock(_mutex);
    // Skips the duplicate check of setAddresses(), so a test can give two interfaces the same
    // address, and leaves no entry in calls().
    _interfaces[luid].of(family).addresses = std::move(addresses);
}

void FakeNetwork::addSystemRoute(const SystemRoute& route) {
    std::lock_guard lock(_mutex);
    _systemRoutes.push_back(route);
}

void FakeNetwork::failNext(const std::string& operation, std::uint32_t osCode, int times) {
    std::lock_guard lock(_mutex);
    // Each operation has its own queue, and further plans are added behind earlier ones: codes 5
    // twice, then 7 once, make the next three calls fail with 5, 5 and 7.
    for (int i = 0; i < times; ++i) _failures[operation].push_back(osCode);
}

// Returns shared pointers, so a watcher stays alive for the caller even if its registration is
// destroyed meanwhile.
std::vector<std::shared_ptr<FakeNetwork::Watcher>> FakeNetwork::watchersOf(int kind) const {
    std::lock_guard lock(_mutex);
    std::vector<std::shared_ptr<Watcher>> found;
    for (const auto& w : _watchers)
        if (w->kind == kind) found.push_back(w);
    return found;
}


// Runs one call of a registration's callback unless it has been unregistered.
template <typename Call>
void runCallback(FakeNetwork::Watcher& w, Call call) {
    // Held during the call, which makes calls to one watcher run one at a time and makes its
    // unregistering wait.
    std::lock_guard lock(w.mutex);
    if (!w.cancelled) call();
}

void FakeNetwork::fireInterface(const InterfaceEvent& event) {
    // The list is a snapshot in order of registration: a watcher added by a callback is first
    // called at the next event.
    for (const auto& w : watchersOf(kInterfaces)) runCallback(*w, [&] { w->onInterface(event); });
}

void FakeNetwork::fireRoute(net::Family family, const RouteEvent& event) {
    for (const auto& w : watchersOf(routeKind(family))) runCallback(*w, [&] { w->onRoute(event); });
}

int FakeNetwork::interfaceWatchers() const { return static_cast<int>(watchersOf(kInterfaces).size()); }

int FakeNetwork::routeWatchers() const {
    return static_cast<int>(watchersOf(kRoutesV4).size() + watchersOf(kRoutesV6).size());
}

std::string FakeNetwork::describe(std::uint64_t luid) const {
    std::lock_guard lock(_mutex);
    auto it = _interfaces.find(luid);
    if (it == _interfaces.end()) return "missing";
    std::ostringstream out;
    for (net::Family f : {net::Family::v4, net::Family::v6}) {
        const Family& fam = it->second.of(f);
        std::vector<net::IpPrefix> routes;
        // Only destinations are printed; to check a route's other fields, use interfaceState().
        for (const RouteEntry& r : fam.routes) routes.push_back(r.destination);
        const IpInterfaceSettings& s = fam.settings;
        out << familyName(f) << " routes=" << listText(routes) << " addrs=" << listText(fam.addresses)
            << " mtu=" << s.mtu << " metric=" << (s.useAutomaticMetric ? std::string("auto") : std::to_string(s.metric))
            << " dns=" << listText(fam.dns) << " search=" << listText(fam.searchDomains)
            << (s.routerDiscovery ? " rd" : "") << (s.dadTransmits ? " dad" : "")
            << (s.managedAddressConfiguration ? " managed" : "") << (s.otherStatefulConfiguration ? " other" : "")
            << "\n";
    }
    return out.str();
}

FakeNetwork::Interface FakeNetwork::interfaceState(std::uint64_t luid) const {
    std::lock_guard lock(_mutex);
    auto it = _interfaces.find(luid);
    // A missing interface gives a default one, which has no name but counts as up; describe()
    // tells the two cases apart.
    return it == _interfaces.end() ? Interface{} : it->second;
}

std::vector<std::string> FakeNetwork::calls() const {
    std::lock_guard lock(_mutex);
    return _calls;
}

// The caller must hold _mutex. The call is recorded before the failure is looked up, so failed
// calls show in calls() too. An empty Status means no failure was due, and each failure is used
// once.
Status FakeNetwork::consume(const std::string& operation, const std::string& detail) {
    _calls.push_back(detail.empty() ? operation : operation + " " + detail);
    auto it = _failures.find(operation);
    if (it == _failures.end() || it->second.empty()) return {};
    std::uint32_t code = it->second.front();
    it->second.pop_front();
    // A planned code of 0 gives an error with text but no system code.
    return code ? Error(operation + " failed", code) : Error(operation + " failed");
}

// Null stands for both a missing interface and a missing family. The pointer leads into the map,
// so it is good only while the caller holds _mutex.
FakeNetwork::Family* FakeNetwork::familyOf(std::uint64_t luid, net::Family family) {
    auto it = _interfaces.find(luid);
    if (it == _interfaces.end() || !it->second.of(family).exists) return nullptr;
    return &it->second.of(family);
}

static std::string target(std::uint64_t luid, net::Family f) {
    return std::to_string(luid) + " " + familyName(f);
}

static Error notFound() { return Error("Element not found.", os::kNotFound); }

Result<std::vector<SystemRoute>> FakeNetwork::routes(net::Family family) {
    std::lock_guard lock(_mutex);
    if (auto err = consume("routes", familyName(family))) return *err;
    std::vector<SystemRoute> all;
    for (const SystemRoute& r : _systemRoutes)
        if (r.destination.family() == family) all.push_back(r);
    // Interface routes follow the system routes, in ascending LUID order because the map is
    // sorted. The third field is the LUID cut to 32 bits.
    for (const auto& [luid, iface] : _interfaces)
        for (const RouteEntry& r : iface.of(family).routes)
            all.push_back({r.destination, luid, static_cast<std::uint32_t>(luid), r.metric});
    return all;
}

Status FakeNetwork::setRoutes(std::uint64_t luid, net::Family family, const std::vector<RouteEntry>& routes) {
    std::lock_guard lock(_mutex);
    // A planned failure comes before the lookup, so it is returned even when the interface is
    // missing.
    if (auto err = consume("setRoutes", target(luid, family))) return err;
    Family* fam = familyOf(luid, family);
    if (!fam) return notFound();
    fam->routes = routes;
    return {};
}

Status FakeNetwork::setAddresses(std::uint64_t luid, net::Family family, const std::vector<net::IpPrefix>& addresses) {
    std::lock_guard lock(_mutex);
    if (auto err = consume("setAddresses", target(luid, family))) return err;
    Family* fam = familyOf(luid, family);
    if (!fam) return notFound();
    for (const auto& [other, iface] : _interfaces) {
        // An interface may be given again the addresses it already holds.
        if (other == luid) continue;
        for (const net::IpPrefix& held : iface.of(family).addresses)
            for (const net::IpPrefix& wanted : addresses)
                if (held.address() == wanted.address())
                    return Error("The object already exists.", os::kObjectAlreadyExists);
    }
    fam->addresses = addresses;
    return {};
}

Result<std::vector<AdapterAddresses>> FakeNetwork::adapters(net::Family family) {
    std::lock_guard lock(_mutex);
    if (auto err = consume("adapters", familyName(family))) return *err;
    std::vector<AdapterAddresses> list;
    // Interfaces that are down or have no address in this family are listed too.
    for (const auto& [luid, iface] : _interfaces)
        list.push_back({luid, iface.name, iface.up, iface.of(family).addresses});
    return list;
}

Status FakeNetwork::deleteAddress(std::uint64_t luid, const net::IpPrefix& address) {
    std::lock_guard lock(_mutex);
    if (auto err = consume("deleteAddress", std::to_string(luid) + " " + address.toString())) return err;
    auto it = _interfaces.find(luid);
    if (it == _interfaces.end()) return notFound();
    auto& list = it->second.of(address.family()).addresses;
    // Removing an address that the interface does not hold changes nothing and still succeeds.
    list.erase(std::remove(list.begin(), list.end(), address), list.end());
    return {};
}

Result<IpInterfaceSettings> FakeNetwork::ipInterface(std::uint64_t luid, net::Family family) {
    std::lock_guard lock(_mutex);
    if (auto err = consume("ipInterface", target(luid, family))) return *err;
    Family* fam = familyOf(luid, family);
    if (!fam) return notFound();
    return fam->settings;
}

Status FakeNetwork::setIpInterface(std::uint64_t luid, net::Family family, const IpInterfaceSettings& settings) {
    std::lock_guard lock(_mutex);
    if (auto err = consume("setIpInterface", target(luid, family))) return err;
    Family* fam = familyOf(luid, family);
    if (!fam) return notFound();
    // Forwarding and weakHostSend keep their stored values whatever the caller passes; a test
    // changes them through setSettings().
    IpInterfaceSettings kept = fam->settings;
    fam->settings = settings;
    fam->settings.forwarding = kept.forwarding;
    fam->settings.weakHostSend = kept.weakHostSend;
    return {};
}

// Does not go through consume(), so it is not recorded and cannot be made to fail. A missing
// interface counts as down.
bool FakeNetwork::interfaceUp(std::uint64_t luid) {
    std::lock_guard lock(_mutex);
    auto it = _interfaces.find(luid);
    return it != _interfaces.end() && it->second.up;
}

Status FakeNetwork::setDns(std::uint64_t luid, net::Family family, const std::vector<net::IpAddress>& servers,
                           const std::vector<std::string>& searchDomains) {
    std::lock_guard lock(_mutex);
    if (auto err = consume("setDns", target(luid, family))) return err;
    Family* fam = familyOf(luid, family);
    if (!fam) return notFound();
    fam->dns = servers;
    fam->searchDomains = searchDomains;
    // Tells DNS set to empty lists from DNS that was cleared, as the lists look the same in both
    // cases.
    fam->dnsSet = true;
    return {};
}

Status FakeNetwork::clearDns(std::uint64_t luid, net::Family family) {
    std::lock_guard lock(_mutex);
    if (auto err = consume("clearDns", target(luid, family))) return err;
    Family* fam = familyOf(luid, family);
    if (!fam) return notFound();
    fam->dns.clear();
    fam->searchDomains.clear();
    fam->dnsSet = false;
    return {};
}

Result<std::unique_ptr<Registration>> FakeNetwork::watchInterfaces(std::function<void(const InterfaceEvent&)> callback) {
    std::lock_guard lock(_mutex);
    // A planned failure returns before a watcher exists, so the callback is not registered.
    if (auto err = consume("watchInterfaces", "")) return *err;
    auto w = std::make_shared<Watcher>();
    w->kind = kInterfaces;
    w->onInterface = std::move(callback);
    _watchers.push_back(w);
    // The network's list and the registration share the watcher; the explicit conversion to the
    // base pointer gives Result the type it holds.
    return std::unique_ptr<Registration>(std::make_unique<FakeRegistration>(*this, w));
}

Result<std::unique_ptr<Registration>> FakeNetwork::watchRoutes(net::Family family,
                                                               std::function<void(const RouteEvent&)> callback) {
    std::lock_guard lock(_mutex);
    if (auto err = consume("watchRoutes", familyName(family))) return *err;
    auto w = std::make_shared<Watcher>();
    // The family lives on only in the kind, by which fireRoute() picks its watchers.
    w->kind = routeKind(family);
    w->onRoute = std::move(callback);
    _watchers.push_back(w);
    return std::unique_ptr<Registration>(std::make_unique<FakeRegistration>(*this, w));
}

}  // namespace halvex::tunnel::testing
