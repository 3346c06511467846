// The pitfall checks' view of Windows: the service manager, the kernel module list with file
// versions, and the IP Helper route and interface tables.

#include <winsock2.h>
#include <ws2ipdef.h>
#include <windows.h>
#include <iphlpapi.h>
#include <netioapi.h>
#include <winternl.h>

#include <cstring>
#include <string>
#include <vector>

#include "sys/win32_text.h"
#include "service/wgtunnel/pitfalls/system_state.h"

namespace halvex::pitfalls {
namespace {

constexpr ULONG kSystemModuleInformation = 11;
constexpr NTSTATUS kStatusInfoLengthMismatch = NTSTATUS(0xC0000004L);

// The layout the system fills in for the module list.
struct ModuleInformation {
    HANDLE section;
    PVOID mappedBase;
    PVOID imageBase;
    ULONG imageSize;
    ULONG flags;
    USHORT loadOrderIndex;
    USHORT initOrderIndex;
    USHORT loadCount;
    // Counted in bytes from the start of fullPathName, which is why it can serve directly as
    // KernelModule::fileNameOffset.
    USHORT offsetToFileName;
    UCHAR fullPathName[256];
};
struct ModuleList {
    ULONG numberOfModules;
    // Declared with one element but followed in the buffer by numberOfModules entries, so it is
    // indexed past 1 on purpose.
    ModuleInformation modules[1];
};

// Call this directly after the failing function, since a later Windows call may overwrite the
// thread's last error. The code is fetched before the message is built for the same reason.
Error lastError(const char* what) {
    const DWORD code = GetLastError();
    return Error(std::string(what) + " failed with Windows error " + std::to_string(code), code);
}

class WinServiceConfigReader : public ServiceConfigReader {
public:
    Result<ServiceConfig> query(const std::string& serviceName) override {
        // Asks only for the right to connect, and below only for the right to read the
        // configuration, so the query needs no more access than it uses.
        SC_HANDLE scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
        if (!scm) return lastError("OpenSCManager");
        SC_HANDLE service = OpenServiceW(scm, sys::toWide(serviceName).c_str(), SERVICE_QUERY_CONFIG);
        if (!service) {
            // The error is captured before CloseServiceHandle, which could replace the last-error
            // value.
            Error err = lastError("OpenService");
            CloseServiceHandle(scm);
            return err;
        }
        // readConfig returns a finished result, error code included, so both handles can be closed
        // on one path whether it succeeded or not.
        Result<ServiceConfig> result = readConfig(service);
        CloseServiceHandle(service);
        CloseServiceHandle(scm);
        return result;
    }

private:
    static Result<ServiceConfig> readConfig(SC_HANDLE service) {
        DWORD needed = 0;
        // This call is expected to fail: with no buffer it only reports the size needed. A size
        // still at zero means that it failed for another reason.
        QueryServiceConfigW(service, nullptr, 0, &needed);
        if (needed == 0) return lastError("QueryServiceConfig");
        // The size covers the structure and the strings its pointers refer to, which is more than
        // sizeof(QUERY_SERVICE_CONFIGW).
        std::vector<BYTE> buffer(needed);
        auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
        if (!QueryServiceConfigW(service, config, needed, &needed)) return lastError("QueryServiceConfig");
        // lpDisplayName points into the buffer, so the name is converted to an owned string before
        // the buffer goes away.
        return ServiceConfig{config->dwStartType, sys::toUtf8(config->lpDisplayName)};
    }
};

class WinKernelModuleReader : public KernelModuleReader {
public:
    // Retries with a larger buffer until the whole list fits, then copies each entry into owned
    // strings. The list can grow between two calls, so a single size query would not be enough.
    Result<std::vector<KernelModule>> loadedModules() override {
        std::vector<BYTE> buffer(131072);
        for (;;) {
            ULONG needed = 0;
            const NTSTATUS status = NtQuerySystemInformation(SYSTEM_INFORMATION_CLASS(kSystemModuleInformation),
                                                             buffer.data(), ULONG(buffer.size()), &needed);
            if (status == kStatusInfoLengthMismatch) {
                // The buffer grows on every pass: a reported size that is larger is used as it is,
                // otherwise the size doubles, for example from 131072 to 262144 bytes. Without the
                // doubling, a size that is not larger would repeat the same failing call.
                buffer.resize(needed > buffer.size() ? needed : buffer.size() * 2);
                continue;
            }
            // Negative NTSTATUS values are errors; the length mismatch is one as well, so it has
            // to be handled before this test.
            if (status < 0) return Error("Unable to read the loaded kernel modules", std::uint32_t(status));
            break;
        }
        const auto* list = reinterpret_cast<const ModuleList*>(buffer.data());
        std::vector<KernelModule> modules;
        modules.reserve(list->numberOfModules);
        for (ULONG i = 0; i < list->numberOfModules; ++i) {
            const ModuleInformation& m = list->modules[i];
            const auto* path = reinterpret_cast<const char*>(m.fullPathName);
            // The length is capped at the array's 256 bytes, so a path that fills the array
            // without a terminator is not read past its end.
            modules.push_back(KernelModule{std::string(path, strnlen(path, sizeof m.fullPathName)), m.offsetToFileName});
        }
        return modules;
    }

    // Reads the numeric version from the file's version resource, not its text strings, so the
    // parts can be compared as numbers.
    Result<FileVersion> fileVersion(const std::string& path) override {
        const std::wstring widePath = sys::toWide(path);
        // The size function requires this output argument but only sets it to zero.
        DWORD ignored = 0;
        const DWORD size = GetFileVersionInfoSizeW(widePath.c_str(), &ignored);
        if (size == 0) return lastError("GetFileVersionInfoSize");
        std::vector<BYTE> info(size);
        if (!GetFileVersionInfoW(widePath.c_str(), 0, size, info.data())) return lastError("GetFileVersionInfo");
        // Will point into info rather than to memory of its own, so it is valid only while info
        // lives and is not freed.
        VS_FIXEDFILEINFO* fixed = nullptr;
        UINT length = 0;
        // The path "\" selects the root block, which holds the fixed-size version data. The length
        // is checked before any field is read.
        if (!VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) || !fixed ||
            length < sizeof(VS_FIXEDFILEINFO))
            return Error("The file has no version information");
        // Each DWORD carries two 16-bit parts, high half first. For 100.85.104.20800 the MS value
        // is 0x00640055 and the LS value is 0x00685140.
        return FileVersion{HIWORD(fixed->dwFileVersionMS), LOWORD(fixed->dwFileVersionMS),
                           HIWORD(fixed->dwFileVersionLS), LOWORD(fixed->dwFileVersionLS)};
    }
};

ADDRESS_FAMILY addressFamily(net::Family family) { return family == net::Family::v4 ? AF_INET : AF_INET6; }

class WinRouteReader : public RouteReader {
public:
    // Copies the system's table into Route values, so the caller never holds memory that belongs
    // to the IP Helper library.
    Result<std::vector<Route>> routes(net::Family family) override {
        MIB_IPFORWARD_TABLE2* table = nullptr;
        if (const DWORD r = GetIpForwardTable2(addressFamily(family), &table); r != NO_ERROR)
            return Error("Unable to read the route table: Windows error " + std::to_string(r), r);
        std::vector<Route> routes;
        for (ULONG i = 0; i < table->NumEntries; ++i) {
            const MIB_IPFORWARD_ROW2& row = table->Table[i];
            const SOCKADDR_INET& prefix = row.DestinationPrefix.Prefix;
            net::IpAddress address;
            // The address union is read through the member for the requested family, which is the
            // family the table was queried for.
            if (family == net::Family::v4) {
                std::array<std::uint8_t, 4> bytes{};
                std::memcpy(bytes.data(), &prefix.Ipv4.sin_addr, 4);
                address = net::IpAddress::v4(bytes);
            } else {
                std::array<std::uint8_t, 16> bytes{};
                std::memcpy(bytes.data(), &prefix.Ipv6.sin6_addr, 16);
                address = net::IpAddress::v6(bytes);
            }
            auto destination = net::IpPrefix::make(address, row.DestinationPrefix.PrefixLength);
            // A row whose address and length do not form a valid prefix is left out, and the rest
            // of the table is still used.
            if (!destination) continue;
            routes.push_back(Route{*destination, row.InterfaceLuid.Value, row.Metric});
        }
        // The library allocated the table, so it must be released with FreeMibTable, and only
        // after the last row has been copied.
        FreeMibTable(table);
        return routes;
    }

    // A failed lookup counts as down, so the weak-host check passes over routes of an interface
    // that has disappeared.
    bool interfaceUp(std::uint64_t luid) override {
        MIB_IF_ROW2 row{};
        row.InterfaceLuid.Value = luid;
        return GetIfEntry2(&row) == NO_ERROR && row.OperStatus == IfOperStatusUp;
    }

    Result<IpInterfaceSettings> ipInterface(std::uint64_t luid, net::Family family) override {
        MIB_IPINTERFACE_ROW row;
        // Initialise first and set the keys afterwards: the call resets the row's fields, and the
        // lookup needs both the family and the LUID.
        InitializeIpInterfaceEntry(&row);
        row.Family = addressFamily(family);
        row.InterfaceLuid.Value = luid;
        if (const DWORD r = GetIpInterfaceEntry(&row); r != NO_ERROR)
            return Error("Unable to read the interface's IP settings: Windows error " + std::to_string(r), r);
        // Metric here belongs to the interface; the check adds it to the route's own metric to get
        // the value it compares.
        return IpInterfaceSettings{row.Metric, row.ForwardingEnabled != FALSE, row.WeakHostSend != FALSE};
    }

    std::string interfaceAlias(std::uint64_t luid) override {
        NET_LUID netLuid;
        netLuid.Value = luid;
        // Holds the longest alias plus its terminator, and the length passed below counts both.
        wchar_t alias[NDIS_IF_MAX_STRING_SIZE + 1] = {};
        if (ConvertInterfaceLuidToAlias(&netLuid, alias, NDIS_IF_MAX_STRING_SIZE + 1) != NO_ERROR) return {};
        return sys::toUtf8(alias);
    }
};

}  // namespace

// Ownership of the readers passes to the state. They hold no data members, so calls from several
// tasks share nothing inside them.
std::shared_ptr<SystemState> makeSystemState() {
    auto state = std::make_shared<SystemState>();
    state->services = std::make_unique<WinServiceConfigReader>();
    state->modules = std::make_unique<WinKernelModuleReader>();
    state->routes = std::make_unique<WinRouteReader>();
    return state;
}

}  // namespace halvex::pitfalls
