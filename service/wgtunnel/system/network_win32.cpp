// Routes, addresses, IP interfaces, DNS and their change notifications through IP Helper.

#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
#include <netioapi.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "sys/win32_text.h"
#include "service/wgtunnel/system/error_kinds.h"
#include "service/wgtunnel/system/win32_parts.h"

namespace halvex::tunnel {
namespace {

ADDRESS_FAMILY af(net::Family family) { return family == net::Family::v4 ? AF_INET : AF_INET6; }

// A family other than AF_INET is read as IPv6, so the caller must pass a filled-in address. The
// bytes are copied as they lie, in network order, with no swapping; port and scope id are dropped.
net::IpAddress fromSockaddr(const SOCKADDR_INET& a) {
    if (a.si_family == AF_INET) {
        std::array<std::uint8_t, 4> bytes{};
        std::memcpy(bytes.data(), &a.Ipv4.sin_addr, 4);
        return net::IpAddress::v4(bytes);
    }
    std::array<std::uint8_t, 16> bytes{};
    std::memcpy(bytes.data(), &a.Ipv6.sin6_addr, 16);
    return net::IpAddress::v6(bytes);
}

// The structure starts zeroed, so port, flow information and scope id stay 0, and the family field
// tells IP Helper which member of the union to read.
SOCKADDR_INET toSockaddr(const net::IpAddress& a) {
    SOCKADDR_INET out{};
    if (a.is4()) {
        out.Ipv4.sin_family = AF_INET;
        std::memcpy(&out.Ipv4.sin_addr, a.bytes().data(), 4);
    } else {
        out.Ipv6.sin6_family = AF_INET6;
        std::memcpy(&out.Ipv6.sin6_addr, a.bytes().data(), 16);
    }
    return out;
}

// A prefix that IpPrefix::make refuses becomes a default-constructed IpPrefix instead of an error,
// so one odd row does not make a whole table read fail.
net::IpPrefix fromPrefix(const IP_ADDRESS_PREFIX& p) {
    auto prefix = net::IpPrefix::make(fromSockaddr(p.Prefix), p.PrefixLength);
    return prefix ? *prefix : net::IpPrefix();
}

// An IP Helper failure: "<what>: <system text>" with the error number kept, so "not found"
// (ERROR_NOT_FOUND) and "already exists" (ERROR_OBJECT_ALREADY_EXISTS) can be told apart.
Error ipHelperError(const std::string& what, DWORD code) { return sys::win32Error(what, code); }

// A table from one of the Get…Table2 functions, freed on scope exit.
template <typename Table>
struct MibTable {
    // Stays null when the table function fails, and the destructor then has nothing to free. The
    // system allocates the table, so it must go back through FreeMibTable and not through delete.
    Table* table = nullptr;
    ~MibTable() {
        if (table) FreeMibTable(table);
    }
};

class IpHelperNetwork final : public NetworkConfig {
public:
    Result<std::vector<SystemRoute>> routes(net::Family family) override {
        MibTable<MIB_IPFORWARD_TABLE2> t;
        if (DWORD err = GetIpForwardTable2(af(family), &t.table)) return ipHelperError("unable to read routes", err);
        std::vector<SystemRoute> out;
        for (ULONG i = 0; i < t.table->NumEntries; ++i) {
            const MIB_IPFORWARD_ROW2& r = t.table->Table[i];
            // The rows are copied out because the table is freed when this method returns.
            out.push_back({fromPrefix(r.DestinationPrefix), r.InterfaceLuid.Value, r.InterfaceIndex, r.Metric});
        }
        return out;
    }

    // Only static routes (the kind this service makes) are replaced; the routes the
    // stack keeps for the interface's own addresses stay.
    Status setRoutes(std::uint64_t luid, net::Family family, const std::vector<RouteEntry>& routes) override {
        // The table holds the routes of every interface in this family, so each row is matched by
        // LUID below. The method works by difference: unwanted routes are deleted first, wanted
        // ones already there are remembered in present, and the rest are created. An error returns
        // at once and leaves the changes made so far; a later call starts from a fresh table and
        // continues from there.
        MibTable<MIB_IPFORWARD_TABLE2> t;
        if (DWORD err = GetIpForwardTable2(af(family), &t.table)) return ipHelperError("unable to read routes", err);
        std::vector<RouteEntry> present;
        for (ULONG i = 0; i < t.table->NumEntries; ++i) {
            MIB_IPFORWARD_ROW2& r = t.table->Table[i];
            if (r.InterfaceLuid.Value != luid || r.Protocol != MIB_IPPROTO_NETMGMT) continue;
            // Next hop and metric are part of the entry, not just the destination. A route held
            // with metric 5 but wanted with metric 0 is therefore not found in the list, is
            // deleted here, and is created again by the second loop.
            RouteEntry entry{fromPrefix(r.DestinationPrefix), fromSockaddr(r.NextHop), r.Metric};
            bool wanted = std::find(routes.begin(), routes.end(), entry) != routes.end();
            if (wanted) {
                present.push_back(entry);
                continue;
            }
            DWORD err = DeleteIpForwardEntry2(&r);
            // The table is a snapshot, so a route may have vanished since it was read; being gone
            // already is the wanted result.
            if (err && err != ERROR_NOT_FOUND) return ipHelperError("unable to delete a route", err);
        }
        for (const RouteEntry& route : routes) {
            if (std::find(present.begin(), present.end(), route) != present.end()) continue;
            MIB_IPFORWARD_ROW2 row;
            // The row is a plain local with undefined contents. This call gives defaults to the
            // fields that are not set below, such as the lifetimes and the protocol.
            InitializeIpForwardEntry(&row);
            row.InterfaceLuid.Value = luid;
            row.DestinationPrefix.Prefix = toSockaddr(route.destination.address());
            // The length is at most 32 for IPv4 and 128 for IPv6, so it fits in a UINT8.
            row.DestinationPrefix.PrefixLength = static_cast<UINT8>(route.destination.bits());
            row.NextHop = toSockaddr(route.nextHop);
            row.Metric = route.metric;
            DWORD err = CreateIpForwardEntry2(&row);
            // The system identifies a route by interface, destination and next hop, without the
            // metric. If the list names the same route with metrics 0 and 10, the second create
            // reports that it exists and the set then writes 10, so the later entry wins. The same
            // path takes over a matching route that the protocol filter above passed by.
            if (err == ERROR_OBJECT_ALREADY_EXISTS) err = SetIpForwardEntry2(&row);
            if (err) return ipHelperError("unable to add a route", err);
        }
        return {};
    }

    // Makes the interface hold exactly the given addresses in one family, by the same difference
    // as setRoutes. There is no filter on origin here: an address that the system configured by
    // itself, such as an IPv6 link-local one, is deleted too unless it is in the list.
    Status setAddresses(std::uint64_t luid, net::Family family, const std::vector<net::IpPrefix>& addresses) override {
        MibTable<MIB_UNICASTIPADDRESS_TABLE> t;
        if (DWORD err = GetUnicastIpAddressTable(af(family), &t.table)) return ipHelperError("unable to read addresses", err);
        std::vector<net::IpPrefix> present;
        for (ULONG i = 0; i < t.table->NumEntries; ++i) {
            MIB_UNICASTIPADDRESS_ROW& r = t.table->Table[i];
            if (r.InterfaceLuid.Value != luid) continue;
            // The prefix length counts in the comparison, so an address held as /24 but wanted as
            // /32 is deleted and added again. A row whose prefix cannot be built matches nothing
            // and is deleted as well.
            auto held = net::IpPrefix::make(fromSockaddr(r.Address), r.OnLinkPrefixLength);
            if (held && std::find(addresses.begin(), addresses.end(), *held) != addresses.end()) {
                present.push_back(*held);
                continue;
            }
            DWORD err = DeleteUnicastIpAddressEntry(&r);
            if (err && err != ERROR_NOT_FOUND) return ipHelperError("unable to delete an address", err);
        }
        for (const net::IpPrefix& address : addresses) {
            if (std::find(present.begin(), present.end(), address) != present.end()) continue;
            MIB_UNICASTIPADDRESS_ROW row;
            InitializeUnicastIpAddressEntry(&row);
            row.InterfaceLuid.Value = luid;
            row.Address = toSockaddr(address.address());
            row.OnLinkPrefixLength = static_cast<UINT8>(address.bits());
            // Asks for the preferred state, in which an address can be used as a source at once,
            // instead of the tentative state of an address still being checked for duplicates.
            row.DadState = IpDadStatePreferred;
            // Unlike the route loop, this one has no fallback for an entry that already exists:
            // that is reported as an error, so the list should name an address once.
            if (DWORD err = CreateUnicastIpAddressEntry(&row)) return ipHelperError("unable to add an address", err);
        }
        return {};
    }

    Result<std::vector<AdapterAddresses>> adapters(net::Family family) override {
        // Leaves out the lists that are not read below, which keeps the reply smaller. Friendly
        // names and unicast addresses still come back.
        const ULONG flags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
        ULONG size = 16 * 1024;
        std::vector<BYTE> buffer;
        ULONG err = ERROR_BUFFER_OVERFLOW;
        // The starting error value lets the loop run the first time. When the buffer is too small
        // the call stores the needed size in size: if 20000 bytes are needed, the first try with
        // 16384 fails and the second has 20000. The list can grow between two calls, hence several
        // tries; after the fifth, the overflow is returned as an error.
        for (int tries = 0; tries < 5 && err == ERROR_BUFFER_OVERFLOW; ++tries) {
            buffer.resize(size);
            err = GetAdaptersAddresses(af(family), flags, nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
        }
        // No adapter with addresses in this family is an empty result, not a failure.
        if (err == ERROR_NO_DATA) return std::vector<AdapterAddresses>{};
        if (err) return ipHelperError("unable to list adapters", err);
        std::vector<AdapterAddresses> out;
        // The entries are a linked list whose pointers, names and socket addresses lie inside
        // buffer, so the buffer must not be resized or freed during the walk.
        for (auto* a = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()); a; a = a->Next) {
            AdapterAddresses entry{a->Luid.Value, sys::toUtf8(a->FriendlyName), a->OperStatus == IfOperStatusUp, {}};
            for (auto* u = a->FirstUnicastAddress; u; u = u->Next) {
                SOCKADDR_INET address{};
                // The copy is limited to the smaller of the two sizes: an IPv4 socket address has
                // 16 bytes and SOCKADDR_INET has 28, so the remaining 12 keep the zeros from the
                // initializer.
                std::memcpy(&address, u->Address.lpSockaddr,
                            std::min<std::size_t>(u->Address.iSockaddrLength, sizeof address));
                // A unicast address whose prefix cannot be built is left out; the adapter itself
                // is still listed.
                if (auto prefix = net::IpPrefix::make(fromSockaddr(address), u->OnLinkPrefixLength))
                    entry.unicast.push_back(*prefix);
            }
            out.push_back(std::move(entry));
        }
        return out;
    }

    Status deleteAddress(std::uint64_t luid, const net::IpPrefix& address) override {
        MIB_UNICASTIPADDRESS_ROW row;
        InitializeUnicastIpAddressEntry(&row);
        row.InterfaceLuid.Value = luid;
        row.Address = toSockaddr(address.address());
        row.OnLinkPrefixLength = static_cast<UINT8>(address.bits());
        DWORD err = DeleteUnicastIpAddressEntry(&row);
        // An address that is not there counts as deleted, so cleanup can be repeated.
        if (err && err != ERROR_NOT_FOUND) return ipHelperError("unable to delete an address", err);
        return {};
    }

    Result<IpInterfaceSettings> ipInterface(std::uint64_t luid, net::Family family) override {
        auto row = readRow(luid, family);
        if (!row) return row.error();
        const MIB_IPINTERFACE_ROW& r = *row;
        IpInterfaceSettings s;
        // Any behavior other than disabled reads as true, including the one where DHCP decides.
        s.routerDiscovery = r.RouterDiscoveryBehavior != RouterDiscoveryDisabled;
        s.dadTransmits = r.DadTransmits;
        s.managedAddressConfiguration = r.ManagedAddressConfigurationSupported;
        s.otherStatefulConfiguration = r.OtherStatefulConfigurationSupported;
        s.mtu = r.NlMtu;
        s.useAutomaticMetric = r.UseAutomaticMetric;
        s.metric = r.Metric;
        s.forwarding = r.ForwardingEnabled;
        s.weakHostSend = r.WeakHostSend;
        return s;
    }

    Status setIpInterface(std::uint64_t luid, net::Family family, const IpInterfaceSettings& s) override {
        // The current row is read first and then changed, so fields not assigned below, such as
        // ForwardingEnabled and WeakHostSend, go back with the values the system has now.
        auto row = readRow(luid, family);
        if (!row) return row.error();
        MIB_IPINTERFACE_ROW& r = *row;
        r.RouterDiscoveryBehavior = s.routerDiscovery ? RouterDiscoveryEnabled : RouterDiscoveryDisabled;
        r.DadTransmits = s.dadTransmits;
        r.ManagedAddressConfigurationSupported = s.managedAddressConfiguration;
        r.OtherStatefulConfigurationSupported = s.otherStatefulConfiguration;
        r.NlMtu = s.mtu;
        r.UseAutomaticMetric = s.useAutomaticMetric;
        r.Metric = s.metric;
        if (family == net::Family::v4) r.SitePrefixLength = 0;  // must be 0 for IPv4 when writing
        if (DWORD err = SetIpInterfaceEntry(&r)) return ipHelperError("unable to write the IP interface", err);
        return {};
    }

    // A failed lookup, for example because the interface no longer exists, gives the same answer
    // as an interface that is down.
    bool interfaceUp(std::uint64_t luid) override {
        MIB_IF_ROW2 row{};
        row.InterfaceLuid.Value = luid;
        return GetIfEntry2(&row) == NO_ERROR && row.OperStatus == IfOperStatusUp;
    }

private:
    static Result<MIB_IPINTERFACE_ROW> readRow(std::uint64_t luid, net::Family family) {
        MIB_IPINTERFACE_ROW row;
        InitializeIpInterfaceEntry(&row);
        // Family and LUID together select the row, since an interface has separate settings for
        // IPv4 and IPv6. They are set after the initializer, which would otherwise overwrite them.
        row.Family = af(family);
        row.InterfaceLuid.Value = luid;
        if (DWORD err = GetIpInterfaceEntry(&row)) return ipHelperError("unable to read the IP interface", err);
        return row;
    }
};

// SetInterfaceDnsSettings (Windows 10 2004 and later), missing from the cross build's
// headers, so declared here and looked up at run time.
struct DnsInterfaceSettings {
    // Order, types and alignment of these fields are the binary layout the system function
    // expects, so they must not be rearranged, even though some are not used here.
    ULONG Version;
    ULONG64 Flags;
    PWSTR Domain;
    PWSTR NameServer;
    PWSTR SearchList;
    ULONG RegistrationEnabled;
    ULONG RegisterAdapterName;
    ULONG EnableLLMNR;
    ULONG QueryAdapterName;
    PWSTR ProfileNameServer;
};
// Tells the system which layout of the structure it is given.
constexpr ULONG kDnsSettingsVersion1 = 1;
// The flag bits say which fields the call applies; a field without its bit is ignored. For IPv6,
// setting servers and search list gives 0x1 + 0x2 + 0x4 = 0x7, and for IPv4 it gives 0x6.
constexpr ULONG64 kDnsSettingIpv6 = 0x1;
constexpr ULONG64 kDnsSettingNameServer = 0x2;
constexpr ULONG64 kDnsSettingSearchList = 0x4;
using SetInterfaceDnsSettingsFn = DWORD(WINAPI*)(GUID, const DnsInterfaceSettings*);

class IpHelperDns final : public DnsConfig {
public:
    // Servers of the other family are skipped, so a mixed list can be passed once for each family.
    // The search domains are not filtered and go to whichever family is being set. Both lists are
    // joined with commas, without a trailing one.
    Status setDns(std::uint64_t luid, net::Family family, const std::vector<net::IpAddress>& servers,
                  const std::vector<std::string>& searchDomains) override {
        std::wstring nameServers, searchList;
        for (const net::IpAddress& server : servers)
            if (server.family() == family) nameServers += (nameServers.empty() ? L"" : L",") + sys::toWide(server.toString());
        for (const std::string& domain : searchDomains)
            searchList += (searchList.empty() ? L"" : L",") + sys::toWide(domain);
        return apply(luid, family, nameServers, searchList);
    }

    // Empty strings still go out with both flag bits set, which is what clears the values; without
    // the bits the old ones would remain.
    Status clearDns(std::uint64_t luid, net::Family family) override { return apply(luid, family, L"", L""); }

private:
    // The strings are taken by value because the structure wants pointers to writable text; these
    // copies live until the system call has returned.
    static Status apply(std::uint64_t luid, net::Family family, std::wstring nameServers, std::wstring searchList) {
        // Takes no reference on the library, which is already loaded because this code also calls
        // it directly.
        HMODULE iphlpapi = GetModuleHandleW(L"iphlpapi.dll");
        auto set = iphlpapi ? reinterpret_cast<SetInterfaceDnsSettingsFn>(
                                  reinterpret_cast<void*>(GetProcAddress(iphlpapi, "SetInterfaceDnsSettings")))
                            : nullptr;
        if (!set) return Error("setting DNS servers needs Windows 10 version 2004 or later");
        NET_LUID netLuid{};
        netLuid.Value = luid;
        GUID guid{};
        // The DNS function identifies the interface by GUID, while the rest of this code uses the
        // LUID.
        if (DWORD err = ConvertInterfaceLuidToGuid(&netLuid, &guid)) return ipHelperError("unable to find the interface", err);
        DnsInterfaceSettings settings{};
        settings.Version = kDnsSettingsVersion1;
        settings.Flags = kDnsSettingNameServer | kDnsSettingSearchList | (family == net::Family::v6 ? kDnsSettingIpv6 : 0);
        settings.NameServer = nameServers.data();
        settings.SearchList = searchList.data();
        if (DWORD err = set(guid, &settings)) return ipHelperError("unable to set DNS servers", err);
        return {};
    }
};

// One notification registration. CancelMibChangeNotify2 waits for a callback in progress.
class IpHelperRegistration final : public Registration {
public:
    // The callback's type is known only in this constructor, so the deleter made here remembers it
    // and the class can hold either kind of callback through a void pointer.
    template <typename Callback>
    IpHelperRegistration(HANDLE handle, std::unique_ptr<Callback> callback)
        : _handle(handle), _callback(callback.release(), [](void* p) { delete static_cast<Callback*>(p); }) {}
    // This body runs before the members are destroyed, so no callback can still be using the
    // function object when it is freed. Because the cancel waits, a registration must not be
    // destroyed from inside its own callback: that would wait for itself.
    ~IpHelperRegistration() override { CancelMibChangeNotify2(_handle); }

private:
    HANDLE _handle;
    std::unique_ptr<void, void (*)(void*)> _callback;
};

using InterfaceCallback = std::function<void(const InterfaceEvent&)>;
using RouteCallback = std::function<void(const RouteEvent&)>;

// Runs on a system thread, not on the one that registered, so the receiving function must do its
// own locking.
void WINAPI onInterfaceChange(PVOID context, PMIB_IPINTERFACE_ROW row, MIB_NOTIFICATION_TYPE type) {
    if (!row || type == MibInitialNotification) return;
    InterfaceEvent event;
    event.luid = row->InterfaceLuid.Value;
    if (row->Family != AF_INET && row->Family != AF_INET6) return;
    event.family = row->Family == AF_INET ? net::Family::v4 : net::Family::v6;
    // A type that is neither add nor delete is reported as a change of parameters.
    event.change = type == MibAddInstance      ? InterfaceChange::added
                   : type == MibDeleteInstance ? InterfaceChange::deleted
                                               : InterfaceChange::parameters;
    (*static_cast<InterfaceCallback*>(context))(event);
}

// The notification type is not passed on: an added, deleted or changed route gives the same event,
// which says just which interface and destination were touched.
void WINAPI onRouteChange(PVOID context, PMIB_IPFORWARD_ROW2 row, MIB_NOTIFICATION_TYPE type) {
    if (!row || type == MibInitialNotification) return;
    (*static_cast<RouteCallback*>(context))({row->InterfaceLuid.Value, fromPrefix(row->DestinationPrefix)});
}

class IpHelperEvents final : public NetworkEvents {
public:
    Result<std::unique_ptr<Registration>> watchInterfaces(InterfaceCallback callback) override {
        // The function object lives on the heap so that its address, which the system keeps as the
        // context, stays the same when ownership moves to the registration.
        auto context = std::make_unique<InterfaceCallback>(std::move(callback));
        HANDLE handle = nullptr;
        // AF_UNSPEC asks for both families in one registration, and FALSE for no initial
        // notification. A callback may arrive before this call returns, so the context is complete
        // beforehand. On failure the unique_ptr frees it.
        if (DWORD err = NotifyIpInterfaceChange(AF_UNSPEC, onInterfaceChange, context.get(), FALSE, &handle))
            return ipHelperError("NotifyIpInterfaceChange", err);
        return std::unique_ptr<Registration>(std::make_unique<IpHelperRegistration>(handle, std::move(context)));
    }

    Result<std::unique_ptr<Registration>> watchRoutes(net::Family family, RouteCallback callback) override {
        auto context = std::make_unique<RouteCallback>(std::move(callback));
        HANDLE handle = nullptr;
        if (DWORD err = NotifyRouteChange2(af(family), onRouteChange, context.get(), FALSE, &handle))
            return ipHelperError("NotifyRouteChange2", err);
        return std::unique_ptr<Registration>(std::make_unique<IpHelperRegistration>(handle, std::move(context)));
    }
};

}  // namespace

std::shared_ptr<NetworkConfig> makeIpHelperNetwork() { return std::make_shared<IpHelperNetwork>(); }
std::shared_ptr<NetworkEvents> makeIpHelperEvents() { return std::make_shared<IpHelperEvents>(); }
std::shared_ptr<DnsConfig> makeIpHelperDns() { return std::make_shared<IpHelperDns>(); }

}  // namespace halvex::tunnel
