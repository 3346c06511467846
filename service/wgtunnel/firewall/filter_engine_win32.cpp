// The filter engine over the Windows Filtering Platform: one dynamic session per
// FilterSession, holding a provider and sublayer under fresh keys and the filters. The
// lockdown's block (lockdown_block.h) is made here too, from the same conversion: persistent
// objects under fixed keys, each filter also as a boot-time copy.

#include <windows.h>
#include <rpc.h>
#include <aclapi.h>
#include <fwpmu.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "sys/win32_text.h"
#include "service/wgtunnel/firewall/filter_engine.h"
#include "service/wgtunnel/firewall/firewall_error.h"
#include "service/wgtunnel/firewall/fwp_compat.h"
#include "service/wgtunnel/firewall/lockdown_block.h"

namespace halvex::fw {
namespace {

using sys::toWide;
using sys::toUtf8;

// The system's text for a Win32 or filtering-platform error code.
Error osError(DWORD code) {
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system allocates the text and stores its address
    // here, hence the casts of &buffer below and the LocalFree at the end.
    wchar_t* buffer = nullptr;
    // Inserts such as %1 stay in the text as they are, since no arguments are passed for them.
    const DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS;
    DWORD length = FormatMessageW(flags | FORMAT_MESSAGE_FROM_SYSTEM, nullptr, code, 0,
                                  reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    if (length == 0) {
        // Filtering-platform codes (0x8032xxxx) live in the client library's message table.
        if (HMODULE fwp = GetModuleHandleW(L"fwpuclnt.dll"))
            length = FormatMessageW(flags | FORMAT_MESSAGE_FROM_HMODULE, fwp, code, 0,
                                    reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    }
    std::string text;
    if (length > 0 && buffer) {
        // System messages end in a line break, which would split the larger error texts they are
        // put into.
        while (length > 0 && (buffer[length - 1] == L'\r' || buffer[length - 1] == L'\n' || buffer[length - 1] == L' '))
            --length;
        text = toUtf8(std::wstring(buffer, length));
    }
    if (buffer) LocalFree(buffer);
    // Covers both a code without a message and a message that was nothing but blanks; the number
    // then still reaches the reader.
    if (text.empty()) {
        char fallback[48];
        wsprintfA(fallback, "Windows error 0x%08lX", static_cast<unsigned long>(code));
        text = fallback;
    }
    return Error(text, code);
}

// A macro, not a function, so that the file and line recorded are those of the failing call. Where
// the code comes from GetLastError, it has to be used before another system call can change that
// value.
#define FW_OS_ERROR(code) HALVEX_FIREWALL_ERROR(osError(code))

// For kernel handles such as tokens. Filtering engine handles are closed with FwpmEngineClose0
// instead, in WfpSession's destructor.
struct HandleCloser {
    void operator()(HANDLE h) const {
        if (h) CloseHandle(h);
    }
};
using UniqueHandle = std::unique_ptr<std::remove_pointer_t<HANDLE>, HandleCloser>;

Result<GUID> freshKey() {
    UUID key{};
    const RPC_STATUS status = UuidCreate(&key);
    // RPC_S_UUID_LOCAL_ONLY means the key is unique on this computer only, which is enough for
    // objects that live in the local filtering engine.
    if (status != RPC_S_OK && status != RPC_S_UUID_LOCAL_ONLY) return FW_OS_ERROR(DWORD(status));
    return key;
}

Result<std::wstring> runningExecutablePath() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, path.data(), DWORD(path.size()));
        if (n == 0) return FW_OS_ERROR(GetLastError());
        // A path that does not fit is cut off and the full buffer size is returned, so only a
        // smaller n proves the path complete. Otherwise the buffer doubles, from 260 to 520 to
        // 1040 characters and so on. On success n leaves out the terminator, and resize drops the
        // unused rest.
        if (n < path.size()) {
            path.resize(n);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

// The token group that is this service's own service SID: enabled, enabled by default and
// owner, of the NT authority with the service base RID and at least six sub-authorities.
Result<std::vector<BYTE>> serviceSidSecurityDescriptor() {
    HANDLE rawToken = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &rawToken)) return FW_OS_ERROR(GetLastError());
    UniqueHandle token(rawToken);

    DWORD size = 0;
    // Called without a buffer this is bound to fail; it only reports the size needed, so the size
    // is checked and not the result.
    GetTokenInformation(token.get(), TokenGroups, nullptr, 0, &size);
    if (size == 0) return FW_OS_ERROR(GetLastError());
    std::vector<BYTE> buffer(size);
    if (!GetTokenInformation(token.get(), TokenGroups, buffer.data(), size, &size))
        return FW_OS_ERROR(GetLastError());
    // The SID pointers in the groups lead into buffer, so buffer has to stay alive and unchanged
    // until serviceSid has been used below.
    const auto* groups = reinterpret_cast<const TOKEN_GROUPS*>(buffer.data());

    const DWORD wanted = SE_GROUP_ENABLED | SE_GROUP_ENABLED_BY_DEFAULT | SE_GROUP_OWNER;
    const SID_IDENTIFIER_AUTHORITY ntAuthority = SECURITY_NT_AUTHORITY;
    PSID serviceSid = nullptr;
    for (DWORD i = 0; i < groups->GroupCount && !serviceSid; ++i) {
        PSID sid = groups->Groups[i].Sid;
        // The attributes must be exactly these three: a group with a further flag, such as
        // SE_GROUP_MANDATORY, is passed over.
        if (groups->Groups[i].Attributes != wanted || !IsValidSid(sid)) continue;
        const SID_IDENTIFIER_AUTHORITY* authority = GetSidIdentifierAuthority(sid);
        if (memcmp(authority->Value, ntAuthority.Value, sizeof ntAuthority.Value) != 0) continue;
        // A service SID has the form S-1-5-80-a-b-c-d-e: the base RID 80 and five numbers derived
        // from the service's name make six sub-authorities. The count is tested first, so
        // sub-authority 0 is known to exist when it is read.
        if (*GetSidSubAuthorityCount(sid) < 6 || *GetSidSubAuthority(sid, 0) != SECURITY_SERVICE_ID_BASE_RID) continue;
        serviceSid = sid;
    }
    // Reached when the process does not run as a service with its own SID; the service rule cannot
    // be made then.
    if (!serviceSid) return FW_OS_ERROR(ERROR_NO_SUCH_GROUP);

    EXPLICIT_ACCESS_W access{};
    // The right the platform checks for in a user condition: a process matches if this descriptor
    // grants it to the process's token. As the service SID is the only entry, other processes do
    // not match.
    access.grfAccessPermissions = FWP_ACTRL_MATCH_FILTER;
    access.grfAccessMode = GRANT_ACCESS;
    access.grfInheritance = NO_INHERITANCE;
    BuildTrusteeWithSidW(&access.Trustee, serviceSid);
    PACL acl = nullptr;
    if (const DWORD r = SetEntriesInAclW(1, &access, nullptr, &acl); r != ERROR_SUCCESS) return FW_OS_ERROR(r);
    // SetEntriesInAclW allocates the list with LocalAlloc. The absolute descriptor only points at
    // it, so it must live until MakeSelfRelativeSD has copied it.
    std::unique_ptr<ACL, decltype(&LocalFree)> aclOwner(acl, &LocalFree);

    SECURITY_DESCRIPTOR absolute{};
    if (!InitializeSecurityDescriptor(&absolute, SECURITY_DESCRIPTOR_REVISION)) return FW_OS_ERROR(GetLastError());
    if (!SetSecurityDescriptorDacl(&absolute, TRUE, acl, FALSE)) return FW_OS_ERROR(GetLastError());
    DWORD sdSize = 0;
    // Another size query that is expected to fail; sdSize is its result.
    MakeSelfRelativeSD(&absolute, nullptr, &sdSize);
    if (sdSize == 0) return FW_OS_ERROR(GetLastError());
    std::vector<BYTE> selfRelative(sdSize);
    // The self-relative form keeps the descriptor and its list in one block with offsets instead
    // of pointers, so the bytes can be moved and handed over as a plain blob.
    if (!MakeSelfRelativeSD(&absolute, selfRelative.data(), &sdSize)) return FW_OS_ERROR(GetLastError());
    return selfRelative;
}

const GUID& layerKey(Layer layer) {
    switch (layer) {
        case Layer::ConnectV4: return compat::kLayerAleAuthConnectV4;
        case Layer::RecvAcceptV4: return compat::kLayerAleAuthRecvAcceptV4;
        case Layer::ConnectV6: return compat::kLayerAleAuthConnectV6;
        case Layer::RecvAcceptV6: return compat::kLayerAleAuthRecvAcceptV6;
    }
    // Only a value outside the enum gets here; the return keeps the function defined for it.
    return compat::kLayerAleAuthConnectV4;
}

const GUID& fieldKey(Field field) {
    switch (field) {
        case Field::AppId: return compat::kConditionAleAppId;
        case Field::UserId: return compat::kConditionAleUserId;
        case Field::Protocol: return compat::kConditionIpProtocol;
        case Field::LocalAddress: return compat::kConditionIpLocalAddress;
        case Field::RemoteAddress: return compat::kConditionIpRemoteAddress;
        case Field::LocalPort: return compat::kConditionIpLocalPort;
        case Field::RemotePort: return compat::kConditionIpRemotePort;
        case Field::IcmpType: return compat::kConditionIcmpType;
        case Field::IcmpCode: return compat::kConditionIcmpCode;
        case Field::LocalInterface: return compat::kConditionIpLocalInterface;
        case Field::Flags: return compat::kConditionFlags;
    }
    return compat::kConditionFlags;
}

// The lockdown's fixed keys. Its filters' keys are the base with the last two bytes set to
// (copy, index): copy 0 is the persistent filter, copy 1 its boot-time twin.
constexpr GUID kLockdownProvider = {0x6c1f3a52, 0x8e0b, 0x4d6a, {0x9b, 0x21, 0x5f, 0x43, 0x7a, 0x10, 0xc2, 0x01}};
constexpr GUID kLockdownSublayer = {0x6c1f3a52, 0x8e0b, 0x4d6a, {0x9b, 0x21, 0x5f, 0x43, 0x7a, 0x10, 0xc2, 0x02}};
constexpr GUID kLockdownFilterBase = {0x6c1f3a53, 0x8e0b, 0x4d6a, {0x9b, 0x21, 0x5f, 0x43, 0x7a, 0x10, 0x00, 0x00}};
// The index has one byte in the key, so 0 to 255 are possible; 256 would wrap to 0 and repeat the
// first filter's key.
constexpr unsigned kMaxLockdownFilters = 256;

// Copy 1 with index 5 gives the base key ending in the bytes 01 05. The keys can be worked out
// again at any time, so deleting needs no record of what was installed.
GUID lockdownFilterKey(unsigned copy, unsigned index) {
    GUID key = kLockdownFilterBase;
    key.Data4[6] = BYTE(copy);
    key.Data4[7] = BYTE(index);
    return key;
}

// One open engine handle, which the session owns and closes, in one of two modes. A tunnel session
// gets fresh keys and loses its objects with the handle; a persistent one uses the lockdown's
// fixed keys, and its committed objects stay. In both, addProviderAndSublayer must run before
// addFilter, because it sets the _provider and _sublayer that filters refer to.
class WfpSession : public FilterSession {
public:
    // persistent: the lockdown's objects (fixed keys, kept across restarts and from boot).
    explicit WfpSession(HANDLE engine, bool persistent = false) : _engine(engine), _persistent(persistent) {}
    ~WfpSession() override {
        // The platform allocated this blob, so the platform's own function has to free it.
        if (_appId) FwpmFreeMemory0(reinterpret_cast<void**>(&_appId));
        // Closing a dynamic session's handle deletes every object it added.
        FwpmEngineClose0(_engine);
    }

    Status beginTransaction() override {
        if (const DWORD r = FwpmTransactionBegin0(_engine, 0); r != ERROR_SUCCESS) return FW_OS_ERROR(r);
        return {};
    }

    Status addProviderAndSublayer() override {
        if (_persistent) return addLockdownProviderAndSublayer();
        auto provider = freshKey();
        if (!provider) return provider.error();
        auto sublayer = freshKey();
        if (!sublayer) return sublayer.error();
        // Kept as members because each later filter points at the provider key and carries the
        // sublayer key.
        _provider = *provider;
        _sublayer = *sublayer;

        // The structures below take bare pointers to these strings, so they are named variables
        // that outlive the add calls.
        std::wstring providerName = toWide(kProviderName), providerDescription = toWide(kProviderDescription);
        FWPM_PROVIDER0 p{};
        p.providerKey = _provider;
        p.displayData.name = providerName.data();
        p.displayData.description = providerDescription.data();
        if (const DWORD r = FwpmProviderAdd0(_engine, &p, nullptr); r != ERROR_SUCCESS) return FW_OS_ERROR(r);

        std::wstring sublayerName = toWide(kSublayerName), sublayerDescription = toWide(kSublayerDescription);
        FWPM_SUBLAYER0 s{};
        s.subLayerKey = _sublayer;
        s.displayData.name = sublayerName.data();
        s.displayData.description = sublayerDescription.data();
        s.providerKey = &_provider;
        // 0xFFFF is the highest weight a sublayer can have, so this one is evaluated ahead of
        // those with lower weights.
        s.weight = kSublayerWeight;
        if (const DWORD r = FwpmSubLayerAdd0(_engine, &s, nullptr); r != ERROR_SUCCESS) return FW_OS_ERROR(r);
        return {};
    }

    Status addFilter(const Filter& filter) override {
        // Conditions hold pointers into this, so it has to last until the final FwpmFilterAdd0 of
        // the function.
        Storage storage;
        std::vector<FWPM_FILTER_CONDITION0> conditions;
        conditions.reserve(filter.conditions.size());
        for (const Condition& c : filter.conditions) {
            FWPM_FILTER_CONDITION0 condition{};
            condition.fieldKey = fieldKey(c.field);
            condition.matchType = c.match == Match::FlagsAllSet ? FWP_MATCH_FLAGS_ALL_SET : FWP_MATCH_EQUAL;
            // A Status is true when it carries an error. A value that cannot be converted ends the
            // call before anything is given to the platform.
            if (auto err = convert(c.value, storage, condition.conditionValue)) return err;
            conditions.push_back(condition);
        }

        std::wstring name = toWide(filter.displayName);
        FWPM_FILTER0 f{};
        if (_persistent) {
            // Refuses the filter that would be number 257, whose key would repeat the first one's.
            if (_added >= kMaxLockdownFilters) return FW_OS_ERROR(ERROR_INVALID_PARAMETER);
            f.filterKey = lockdownFilterKey(0, _added);
        }
        f.displayData.name = name.data();
        // A permit with this flag is a hard permit: blocks in lower sublayers cannot override it.
        f.flags = filter.clearActionRight ? FWPM_FILTER_FLAG_CLEAR_ACTION_RIGHT : 0;
        f.providerKey = &_provider;
        f.layerKey = layerKey(filter.layer);
        f.subLayerKey = _sublayer;
        // Given as FWP_UINT8, the weight is a range from 0 to 15, and the platform orders the
        // filters inside one range itself.
        f.weight.type = FWP_UINT8;
        f.weight.uint8 = filter.weight;
        f.numFilterConditions = UINT32(conditions.size());
        f.filterCondition = conditions.empty() ? nullptr : conditions.data();
        f.action.type = filter.action == Action::Permit ? FWP_ACTION_PERMIT : FWP_ACTION_BLOCK;
        if (_persistent) {
            f.flags |= FWPM_FILTER_FLAG_PERSISTENT;
            if (const DWORD r = FwpmFilterAdd0(_engine, &f, nullptr, nullptr); r != ERROR_SUCCESS) return FW_OS_ERROR(r);
            // The boot-time twin holds from boot until the filtering engine starts.
            f.flags = (f.flags & ~FWPM_FILTER_FLAG_PERSISTENT) | FWPM_FILTER_FLAG_BOOTTIME;
            f.filterKey = lockdownFilterKey(1, _added);
            // Advances only after both keys were made from the same index, so the two copies of a
            // filter stay paired.
            ++_added;
        }
        // Adds the tunnel's filter, or for the lockdown the boot-time twin prepared above.
        if (const DWORD r = FwpmFilterAdd0(_engine, &f, nullptr, nullptr); r != ERROR_SUCCESS) return FW_OS_ERROR(r);
        return {};
    }

    // Deletes every lockdown filter, then (unless keepContainers) the sublayer and provider.
    Status deleteLockdown(bool keepContainers) {
        // Tries all 2 * 256 = 512 possible keys, because the block in place may come from an
        // earlier run with another number of filters. A key without a filter is the normal case
        // and no error.
        for (unsigned copy = 0; copy < 2; ++copy)
            for (unsigned index = 0; index < kMaxLockdownFilters; ++index) {
                const GUID key = lockdownFilterKey(copy, index);
                const DWORD r = FwpmFilterDeleteByKey0(_engine, &key);
                if (r != ERROR_SUCCESS && r != DWORD(FWP_E_FILTER_NOT_FOUND)) return FW_OS_ERROR(r);
            }
        if (keepContainers) return {};
        // The order is forced: filters refer to the sublayer and the sublayer to the provider, and
        // the platform does not delete an object still in use.
        if (const DWORD r = FwpmSubLayerDeleteByKey0(_engine, &kLockdownSublayer);
            r != ERROR_SUCCESS && r != DWORD(FWP_E_SUBLAYER_NOT_FOUND))
            return FW_OS_ERROR(r);
        if (const DWORD r = FwpmProviderDeleteByKey0(_engine, &kLockdownProvider);
            r != ERROR_SUCCESS && r != DWORD(FWP_E_PROVIDER_NOT_FOUND))
            return FW_OS_ERROR(r);
        return {};
    }

    bool lockdownPresent() {
        FWPM_FILTER0* filter = nullptr;
        // The first persistent filter stands for the whole block, since install adds all filters
        // in one transaction. A block installed with an empty list therefore reads as absent.
        const GUID key = lockdownFilterKey(0, 0);
        if (FwpmFilterGetByKey0(_engine, &key, &filter) != ERROR_SUCCESS) return false;
        // The lookup returns a copy allocated by the platform; only its existence matters here.
        FwpmFreeMemory0(reinterpret_cast<void**>(&filter));
        return true;
    }

    Status commitTransaction() override {
        if (const DWORD r = FwpmTransactionCommit0(_engine); r != ERROR_SUCCESS) return FW_OS_ERROR(r);
        return {};
    }

    void abortTransaction() override { FwpmTransactionAbort0(_engine); }

private:
    // The lockdown's provider and sublayer, made once and kept; the sublayer sits just below
    // the tunnel's, so the tunnel's hard permits pass it and its blocks hold beneath them.
    Status addLockdownProviderAndSublayer() {
        _provider = kLockdownProvider;
        _sublayer = kLockdownSublayer;
        // Filters of a block being replaced go first, in the same transaction.
        if (auto err = deleteLockdown(/*keepContainers=*/true)) return err;

        std::wstring providerName = toWide(kLockdownProviderName);
        FWPM_PROVIDER0 p{};
        p.providerKey = _provider;
        p.displayData.name = providerName.data();
        p.flags = FWPM_PROVIDER_FLAG_PERSISTENT;
        // Already existing is fine here: replacing a block keeps the provider, and the sublayer
        // below, from the first install.
        if (const DWORD r = FwpmProviderAdd0(_engine, &p, nullptr); r != ERROR_SUCCESS && r != DWORD(FWP_E_ALREADY_EXISTS))
            return FW_OS_ERROR(r);

        std::wstring sublayerName = toWide(kLockdownSublayerName);
        FWPM_SUBLAYER0 sub{};
        sub.subLayerKey = _sublayer;
        sub.displayData.name = sublayerName.data();
        sub.providerKey = &_provider;
        sub.flags = FWPM_SUBLAYER_FLAG_PERSISTENT;
        // 0xFFFF - 1 = 0xFFFE, the next place after the tunnel's sublayer.
        sub.weight = kSublayerWeight - 1;
        if (const DWORD r = FwpmSubLayerAdd0(_engine, &sub, nullptr); r != ERROR_SUCCESS && r != DWORD(FWP_E_ALREADY_EXISTS))
            return FW_OS_ERROR(r);
        return {};
    }

    // Values a condition points at; deques keep their addresses while growing.
    struct Storage {
        // One container for each kind of value that the condition structure takes by pointer. A
        // vector could move its elements on growth and leave earlier conditions pointing at freed
        // memory.
        std::deque<UINT64> u64;
        std::deque<FWP_BYTE_ARRAY16> bytes16;
        std::deque<FWP_V4_ADDR_AND_MASK> v4;
        std::deque<FWP_V6_ADDR_AND_MASK> v6;
    };

    // Fills out with the platform's form of the value. Numbers up to 32 bits are stored in out
    // itself; larger ones go into storage, and out gets their address. The executable and service
    // blobs belong to the session and are shared by its filters.
    Status convert(const Value& value, Storage& storage, FWP_CONDITION_VALUE0& out) {
        if (const auto* v = std::get_if<std::uint8_t>(&value)) {
            out.type = FWP_UINT8;
            out.uint8 = *v;
        } else if (const auto* v = std::get_if<std::uint16_t>(&value)) {
            out.type = FWP_UINT16;
            out.uint16 = *v;
        } else if (const auto* v = std::get_if<std::uint32_t>(&value)) {
            out.type = FWP_UINT32;
            out.uint32 = *v;
        } else if (const auto* v = std::get_if<std::uint64_t>(&value)) {
            out.type = FWP_UINT64;
            // The platform takes 64-bit numbers by pointer, unlike the smaller ones above.
            out.uint64 = &storage.u64.emplace_back(*v);
        } else if (const auto* v = std::get_if<Bytes16>(&value)) {
            FWP_BYTE_ARRAY16& bytes = storage.bytes16.emplace_back();
            std::copy(v->begin(), v->end(), bytes.byteArray16);
            out.type = FWP_BYTE_ARRAY16_TYPE;
            out.byteArray16 = &bytes;
        } else if (const auto* v = std::get_if<V4AddressAndMask>(&value)) {
            out.type = FWP_V4_ADDR_MASK;
            out.v4AddrMask = &storage.v4.emplace_back(FWP_V4_ADDR_AND_MASK{v->address, v->mask});
        } else if (const auto* v = std::get_if<V6AddressAndPrefix>(&value)) {
            FWP_V6_ADDR_AND_MASK& prefix = storage.v6.emplace_back();
            std::copy(v->address.begin(), v->address.end(), prefix.addr);
            prefix.prefixLength = v->prefixLength;
            out.type = FWP_V6_ADDR_MASK;
            out.v6AddrMask = &prefix;
        } else if (std::holds_alternative<ThisExecutable>(value)) {
            if (auto err = resolveAppId()) return err;
            out.type = FWP_BYTE_BLOB_TYPE;
            out.byteBlob = _appId;
        } else if (std::holds_alternative<ServiceIdentity>(value)) {
            if (auto err = resolveServiceSd()) return err;
            out.type = FWP_SECURITY_DESCRIPTOR_TYPE;
            out.sd = &_serviceSdBlob;
        } else if (std::holds_alternative<InterfaceName>(value)) {
            // The platform matches interfaces by LUID only.
            return FW_OS_ERROR(ERROR_INVALID_PARAMETER);
        }
        return {};
    }

    Status resolveAppId() {
        // Resolved once per session; later filters reuse the blob.
        if (_appId) return {};
        auto path = runningExecutablePath();
        if (!path) return path.error();
        if (const DWORD r = FwpmGetAppIdFromFileName0(path->c_str(), &_appId); r != ERROR_SUCCESS) {
            // Keeps the destructor from freeing a blob that was never made, and lets a later call
            // try again.
            _appId = nullptr;
            return FW_OS_ERROR(r);
        }
        return {};
    }

    Status resolveServiceSd() {
        if (!_serviceSd.empty()) return {};
        auto sd = serviceSidSecurityDescriptor();
        if (!sd) return sd.error();
        _serviceSd = std::move(*sd);
        // The blob points into _serviceSd, so that vector must not change from here on; the check
        // at the top sees to it that it is filled only once.
        _serviceSdBlob.size = UINT32(_serviceSd.size());
        _serviceSdBlob.data = _serviceSd.data();
        return {};
    }

    HANDLE _engine;
    const bool _persistent;
    // Index of the next lockdown filter. An abort does not reset it, so each install needs a new
    // session to start at index 0 again.
    unsigned _added = 0;
    GUID _provider{};
    GUID _sublayer{};
    FWP_BYTE_BLOB* _appId = nullptr;
    std::vector<BYTE> _serviceSd;
    FWP_BYTE_BLOB _serviceSdBlob{};
};

// Opens the local filtering engine and hands the handle to the caller, who has to close it; here
// the WfpSession built around it does. With the dynamic flag, objects vanish with the handle;
// without it they can outlast the process.
Result<HANDLE> openEngine(bool dynamic) {
    std::wstring name = toWide(kSessionName), description = toWide(kSessionDescription);
    FWPM_SESSION0 session{};
    session.displayData.name = name.data();
    session.displayData.description = description.data();
    session.flags = dynamic ? FWPM_SESSION_FLAG_DYNAMIC : 0;
    // If another session holds a transaction, beginning one waits for it instead of failing after
    // a time limit.
    session.txnWaitTimeoutInMSec = INFINITE;
    HANDLE engine = nullptr;
    if (const DWORD r = FwpmEngineOpen0(nullptr, RPC_C_AUTHN_WINNT, nullptr, &session, &engine); r != ERROR_SUCCESS)
        return FW_OS_ERROR(r);
    return engine;
}

class WfpEngine : public FilterEngine {
public:
    Result<std::unique_ptr<FilterSession>> openDynamicSession() override {
        auto engine = openEngine(/*dynamic=*/true);
        if (!engine) return engine.error();
        return std::unique_ptr<FilterSession>(std::make_unique<WfpSession>(*engine));
    }
};

// Each call opens its own non-dynamic session and closes it on return. The block lives in the
// platform and not in this object, so a new process can find or remove one installed before.
class WfpLockdownBlock : public LockdownBlock {
public:
    // Replaces the whole block or changes nothing: the old filters are deleted in the same
    // transaction, so a failure at any step brings them back with the abort. Traffic does not meet
    // a half-built set in between.
    Status install(const std::vector<Filter>& filters) override {
        auto session = open();
        if (!session) return session.error();
        WfpSession& s = **session;
        if (auto err = s.beginTransaction()) return err;
        Status failure = s.addProviderAndSublayer();
        // Stops at the first filter that fails, and that error is the one returned.
        for (auto it = filters.begin(); !failure && it != filters.end(); ++it) failure = s.addFilter(*it);
        if (!failure) failure = s.commitTransaction();
        if (failure) s.abortTransaction();
        return failure;
    }

    // Succeeds also when no block is installed, since deleteLockdown accepts objects that are not
    // found.
    Status remove() override {
        auto session = open();
        if (!session) return session.error();
        WfpSession& s = **session;
        if (auto err = s.beginTransaction()) return err;
        Status failure = s.deleteLockdown(/*keepContainers=*/false);
        if (!failure) failure = s.commitTransaction();
        if (failure) s.abortTransaction();
        return failure;
    }

    Result<bool> installed() override {
        auto session = open();
        if (!session) return session.error();
        return (*session)->lockdownPresent();
    }

private:
    static Result<std::unique_ptr<WfpSession>> open() {
        auto engine = openEngine(/*dynamic=*/false);
        if (!engine) return engine.error();
        return std::make_unique<WfpSession>(*engine, /*persistent=*/true);
    }
};

}  // namespace

std::unique_ptr<FilterEngine> makeSystemFilterEngine() { return std::make_unique<WfpEngine>(); }

// With the lockdown in place, a plain permit in the tunnel's sublayer could still be overridden by
// a block in the lockdown's lower one; only a hard permit gets past it. Each call asks the
// platform again, so the answer is as of that moment.
bool tunnelNeedsHardPermits() {
    auto present = WfpLockdownBlock().installed();
    return present && *present;
}

std::unique_ptr<LockdownBlock> makeSystemLockdownBlock(const std::string&) {
    return std::make_unique<WfpLockdownBlock>();
}

}  // namespace halvex::fw
