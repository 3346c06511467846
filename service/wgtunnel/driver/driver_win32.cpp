// The driver through its user-mode library, loaded on first use from the program's own
// folder or the system folder. The functions and the configuration block follow the
// library's published interface.

#include <winsock2.h>
#include <windows.h>
#include <ws2ipdef.h>
#include <ifdef.h>

#include <cstddef>
#include <mutex>

#include "sys/win32_text.h"
#include "service/wgtunnel/driver/config_block.h"
#include "service/wgtunnel/driver/driver.h"
#include "service/wgtunnel/driver/os_error.h"

namespace halvex::tunnel {
namespace {

using sys::toWide;
using sys::toUtf8;

// The records of the configuration block as the library declares them; the portable
// encoder writes the same bytes, which these checks keep honest.
struct alignas(8) BlockAllowedIp {
    // The union is as large as its IPv6 member, so family sits at 16 and cidr at 18 for IPv4
    // prefixes too; the 19 bytes used are padded to 24.
    union {
        IN_ADDR v4;
        IN6_ADDR v6;
    } address;
    ADDRESS_FAMILY family;
    BYTE cidr;
};
// The keepalive ends at 74 and the endpoint needs 4-byte alignment, so it starts at 76 and its 28
// bytes end at 104. The count ends at 132, and alignas(8) rounds the record up to 136.
struct alignas(8) BlockPeer {
    DWORD flags;
    DWORD reserved;
    BYTE publicKey[32];
    BYTE presharedKey[32];
    WORD persistentKeepalive;
    SOCKADDR_INET endpoint;
    DWORD64 txBytes;
    DWORD64 rxBytes;
    DWORD64 lastHandshake;
    DWORD allowedIpsCount;
};
// The keys are byte arrays and follow the port without a gap, at 6 and 38. They end at 70, so the
// count moves to 72 and the record is padded from 76 to 80.
struct alignas(8) BlockInterface {
    DWORD flags;
    WORD listenPort;
    BYTE privateKey[32];
    BYTE publicKey[32];
    DWORD peersCount;
};
// A change to a record here or to a constant in config_block.h stops the build unless the other
// side changes with it.
static_assert(sizeof(BlockInterface) == block::kInterfaceSize);
static_assert(offsetof(BlockInterface, listenPort) == block::kInterfaceListenPort);
static_assert(offsetof(BlockInterface, privateKey) == block::kInterfacePrivateKey);
static_assert(offsetof(BlockInterface, publicKey) == block::kInterfacePublicKey);
static_assert(offsetof(BlockInterface, peersCount) == block::kInterfacePeersCount);
static_assert(sizeof(BlockPeer) == block::kPeerSize);
static_assert(offsetof(BlockPeer, publicKey) == block::kPeerPublicKey);
static_assert(offsetof(BlockPeer, presharedKey) == block::kPeerPresharedKey);
static_assert(offsetof(BlockPeer, persistentKeepalive) == block::kPeerKeepalive);
static_assert(offsetof(BlockPeer, endpoint) == block::kPeerEndpoint);
static_assert(offsetof(BlockPeer, txBytes) == block::kPeerTxBytes);
static_assert(offsetof(BlockPeer, rxBytes) == block::kPeerRxBytes);
static_assert(offsetof(BlockPeer, lastHandshake) == block::kPeerLastHandshake);
static_assert(offsetof(BlockPeer, allowedIpsCount) == block::kPeerAllowedIpsCount);
static_assert(sizeof(BlockAllowedIp) == block::kAllowedIpSize);
static_assert(offsetof(BlockAllowedIp, family) == block::kAllowedIpFamily);
static_assert(offsetof(BlockAllowedIp, cidr) == block::kAllowedIpCidr);
static_assert(AF_INET == block::kFamilyIpv4 && AF_INET6 == block::kFamilyIpv6);

using AdapterHandle = void*;
enum LoggerLevel : int { kLogInfo = 0, kLogWarning = 1, kLogError = 2 };
enum AdapterLogState : int { kAdapterLogOff = 0, kAdapterLogOn = 1 };
enum AdapterStateValue : int { kAdapterDown = 0, kAdapterUp = 1 };

// The calling conventions and parameter types must match the library's exports: bind() casts
// untyped addresses to these, so the compiler cannot detect a mismatch.
typedef void(CALLBACK* LoggerCallback)(int level, DWORD64 timestamp, LPCWSTR message);
typedef AdapterHandle(WINAPI* CreateAdapterFn)(LPCWSTR name, LPCWSTR tunnelType, const GUID* requestedGuid);
typedef AdapterHandle(WINAPI* OpenAdapterFn)(LPCWSTR name);
typedef void(WINAPI* CloseAdapterFn)(AdapterHandle adapter);
typedef BOOL(WINAPI* DeleteDriverFn)();
typedef void(WINAPI* GetAdapterLuidFn)(AdapterHandle adapter, NET_LUID* luid);
typedef DWORD(WINAPI* GetRunningDriverVersionFn)();
typedef void(WINAPI* SetLoggerFn)(LoggerCallback logger);
typedef BOOL(WINAPI* SetAdapterLoggingFn)(AdapterHandle adapter, int state);
typedef BOOL(WINAPI* GetAdapterStateFn)(AdapterHandle adapter, int* state);
typedef BOOL(WINAPI* SetAdapterStateFn)(AdapterHandle adapter, int state);
typedef BOOL(WINAPI* GetConfigurationFn)(AdapterHandle adapter, void* config, DWORD* bytes);
typedef BOOL(WINAPI* SetConfigurationFn)(AdapterHandle adapter, const void* config, DWORD bytes);

// Filled once by library(), which hands it out only when every pointer is set, so callers use the
// members without null checks.
struct Library {
    CreateAdapterFn createAdapter = nullptr;
    OpenAdapterFn openAdapter = nullptr;
    CloseAdapterFn closeAdapter = nullptr;
    DeleteDriverFn deleteDriver = nullptr;
    GetAdapterLuidFn getAdapterLuid = nullptr;
    GetRunningDriverVersionFn getRunningDriverVersion = nullptr;
    SetLoggerFn setLogger = nullptr;
    SetAdapterLoggingFn setAdapterLogging = nullptr;
    GetAdapterStateFn getAdapterState = nullptr;
    SetAdapterStateFn setAdapterState = nullptr;
    GetConfigurationFn getConfiguration = nullptr;
    SetConfigurationFn setConfiguration = nullptr;
};

// Reads the calling thread's last error, so use it directly after the failed library call, before
// another system call can replace the code.
Error lastError(const std::string& what) {
    DWORD code = GetLastError();
    return Error::prefixed(what, osError(code));
}

// The handler the library's single logger callback forwards to.
std::mutex g_logMutex;
// Global because the logger callback carries no context pointer; read and written only under
// g_logMutex.
DriverLogHandler g_logHandler;

// The lock stays held while the handler runs, so a handler must not call setLogHandler: the mutex
// is not recursive. Levels other than error and warning are passed on as info.
void CALLBACK forwardLog(int level, DWORD64 timestamp, LPCWSTR message) {
    std::lock_guard lock(g_logMutex);
    if (!g_logHandler) return;
    DriverLogLevel mapped = level == kLogError     ? DriverLogLevel::error
                            : level == kLogWarning ? DriverLogLevel::warning
                                                   : DriverLogLevel::info;
    g_logHandler(mapped, timestamp, toUtf8(message));
}

// Looks up one export and stores it with the type of the target field. On a missing export it
// returns false and leaves GetProcAddress's error code for the caller to read.
template <typename Fn>
bool bind(HMODULE module, const char* name, Fn& fn) {
    fn = reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
    return fn != nullptr;
}

// Loads the library once; later calls get the same outcome.
Result<const Library*> library() {
    // A failed load is remembered as well: after it, every call returns the same error until the
    // process restarts, even if the library file has appeared meanwhile.
    static std::once_flag once;
    static Library lib;
    static std::optional<Error> failure;
    std::call_once(once, [] {
        // The flags limit the search to the program's folder and System32, so the current
        // directory and PATH are not consulted.
        HMODULE module = LoadLibraryExW(L"wireguard.dll", nullptr,
                                        LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
        if (!module) {
            DWORD code = GetLastError();
            failure = Error::wrapping("Unable to load library: " + osErrorText(code), osError(code));
            return;
        }
        // The && chain stops at the first missing export, so the last error read below belongs to
        // that lookup.
        bool all = bind(module, "WireGuardCreateAdapter", lib.createAdapter) &&
                   bind(module, "WireGuardOpenAdapter", lib.openAdapter) &&
                   bind(module, "WireGuardCloseAdapter", lib.closeAdapter) &&
                   bind(module, "WireGuardDeleteDriver", lib.deleteDriver) &&
                   bind(module, "WireGuardGetAdapterLUID", lib.getAdapterLuid) &&
                   bind(module, "WireGuardGetRunningDriverVersion", lib.getRunningDriverVersion) &&
                   bind(module, "WireGuardSetLogger", lib.setLogger) &&
                   bind(module, "WireGuardSetAdapterLogging", lib.setAdapterLogging) &&
                   bind(module, "WireGuardGetAdapterState", lib.getAdapterState) &&
                   bind(module, "WireGuardSetAdapterState", lib.setAdapterState) &&
                   bind(module, "WireGuardGetConfiguration", lib.getConfiguration) &&
                   bind(module, "WireGuardSetConfiguration", lib.setConfiguration);
        if (!all) {
            // Taken before FreeLibrary, which may overwrite the thread's last error.
            DWORD code = GetLastError();
            FreeLibrary(module);
            failure = Error::wrapping("Unable to load library: " + osErrorText(code), osError(code));
            return;
        }
        // Registered only after all exports are bound. The module is never freed from here on,
        // since the function pointers and this callback depend on it staying loaded.
        lib.setLogger(&forwardLog);
    });
    if (failure) return *failure;
    return &lib;
}

// Owns one open handle and closes it on destruction. The Library pointer refers to the static in
// library(), so it stays valid while adapters are in use.
class LibraryAdapter final : public Adapter {
public:
    LibraryAdapter(const Library* lib, AdapterHandle handle) : _lib(lib), _handle(handle) {}
    ~LibraryAdapter() override { _lib->closeAdapter(_handle); }
    // A copy would close the same handle a second time.
    LibraryAdapter(const LibraryAdapter&) = delete;
    LibraryAdapter& operator=(const LibraryAdapter&) = delete;

    std::uint64_t luid() const override {
        NET_LUID luid{};
        _lib->getAdapterLuid(_handle, &luid);
        return luid.Value;
    }

    Status setLogging(bool on) override {
        if (!_lib->setAdapterLogging(_handle, on ? kAdapterLogOn : kAdapterLogOff))
            return lastError("setting adapter logging");
        return {};
    }

    Status setConfiguration(const InterfaceConfig& config) override {
        std::vector<std::uint64_t> data = block::encode(config);
        // The library takes a length in bytes, while the vector counts 8-byte words.
        DWORD bytes = static_cast<DWORD>(block::encodedSize(config));
        bool ok = _lib->setConfiguration(_handle, data.data(), bytes);
        // Saved before the buffer is wiped, so the reported code is the one from the library call.
        DWORD code = ok ? 0 : GetLastError();
        SecureZeroMemory(data.data(), data.size() * sizeof(std::uint64_t));  // it holds the private key
        if (!ok) return Error::prefixed("setting the adapter configuration", osError(code));
        return {};
    }

    // Tries with the remembered size and repeats with a larger buffer when the driver reports that
    // more is needed. It loops rather than retrying once because the configuration can grow
    // between two calls.
    Result<InterfaceConfig> configuration() override {
        for (;;) {
            // Rounds up to whole 8-byte words: 512 bytes take 64 words, 513 take 65.
            std::vector<std::uint64_t> data((_blockSize + 7) / 8);
            // In: the room available. Out: the bytes written, or the bytes needed when the call
            // fails with ERROR_MORE_DATA.
            DWORD bytes = _blockSize;
            if (_lib->getConfiguration(_handle, data.data(), &bytes)) {
                Result<InterfaceConfig> config = block::decode(data.data(), bytes);
                // The block can contain the private key, so it is wiped once decoded, also when
                // decoding failed.
                SecureZeroMemory(data.data(), data.size() * sizeof(std::uint64_t));
                return config;
            }
            DWORD code = GetLastError();
            // Asking for more data without naming a larger size counts as a failure; otherwise the
            // loop could repeat forever with the same buffer.
            if (code != ERROR_MORE_DATA || bytes <= _blockSize)
                return Error::prefixed("reading the adapter configuration", osError(code));
            _blockSize = bytes;  // the size the driver asked for, kept for the next read
        }
    }

    Status setState(AdapterState state) override {
        if (!_lib->setAdapterState(_handle, state == AdapterState::up ? kAdapterUp : kAdapterDown))
            return lastError("setting the adapter state");
        return {};
    }

    Result<AdapterState> state() override {
        // Any value other than kAdapterUp is reported as down.
        int value = kAdapterDown;
        if (!_lib->getAdapterState(_handle, &value)) return lastError("reading the adapter state");
        return value == kAdapterUp ? AdapterState::up : AdapterState::down;
    }

private:
    const Library* _lib;
    AdapterHandle _handle;
    // Starting size in bytes. One peer with up to 12 allowed prefixes fits: 80 + 136 + 12 * 24 =
    // 504.
    DWORD _blockSize = 512;
};

// Holds no state of its own: the methods that need the library fetch it through library(), so a
// load failure surfaces as the error of the first such call, not at construction.
class LibraryDriver final : public Driver {
public:
    Result<std::unique_ptr<Adapter>> createAdapter(const std::string& name, const std::string& tunnelType,
                                                   const std::optional<AdapterGuid>& requestedGuid) override {
        Result<const Library*> lib = library();
        if (!lib) return lib.error();
        GUID guid{};
        if (requestedGuid) {
            guid.Data1 = requestedGuid->data1;
            guid.Data2 = requestedGuid->data2;
            guid.Data3 = requestedGuid->data3;
            for (int i = 0; i < 8; ++i) guid.Data4[i] = requestedGuid->data4[static_cast<std::size_t>(i)];
        }
        // The wide strings are temporaries that live until the end of this statement, long enough
        // for the call. Without a requested GUID the library gets null, not a zeroed GUID.
        AdapterHandle handle = (*lib)->createAdapter(toWide(name).c_str(), toWide(tunnelType).c_str(),
                                                     requestedGuid ? &guid : nullptr);
        if (!handle) return lastError("creating the adapter");
        // From here the adapter object owns the handle, and destroying it removes the new adapter.
        return std::unique_ptr<Adapter>(std::make_unique<LibraryAdapter>(*lib, handle));
    }

    Result<std::unique_ptr<Adapter>> openAdapter(const std::string& name) override {
        Result<const Library*> lib = library();
        if (!lib) return lib.error();
        AdapterHandle handle = (*lib)->openAdapter(toWide(name).c_str());
        if (!handle) return lastError("opening the adapter");
        return std::unique_ptr<Adapter>(std::make_unique<LibraryAdapter>(*lib, handle));
    }

    Result<std::uint32_t> runningVersion() override {
        Result<const Library*> lib = library();
        if (!lib) return lib.error();
        DWORD version = (*lib)->getRunningDriverVersion();
        // Zero is the library's failure result here, not a version.
        if (version == 0) return lastError("reading the driver version");
        return static_cast<std::uint32_t>(version);
    }

    // Does not load the library, so a handler can be set before the first adapter and catch the
    // earliest messages. Once this returns, the previous handler is no longer running, because
    // forwardLog calls it under the same lock.
    void setLogHandler(DriverLogHandler handler) override {
        std::lock_guard lock(g_logMutex);
        g_logHandler = std::move(handler);
    }

    Status deleteDriver() override {
        Result<const Library*> lib = library();
        if (!lib) return lib.error();
        // Loads the library if nothing has used it yet, so removal can fail with a load error.
        if (!(*lib)->deleteDriver()) return lastError("removing the driver");
        return {};
    }
};

}  // namespace

std::shared_ptr<Driver> systemDriver() {
    // Created on the first call, with initialization that is thread-safe by the language; all
    // callers share this one object.
    static std::shared_ptr<Driver> driver = std::make_shared<LibraryDriver>();
    return driver;
}

}  // namespace halvex::tunnel
