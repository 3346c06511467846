// Removing every privilege but driver loading from the tunnel service's token.

#include <windows.h>

#include <vector>

#include "sys/win32_text.h"
#include "service/wgtunnel/system/win32_parts.h"

namespace halvex::tunnel {
namespace {

class TokenPrivilegeDropper final : public PrivilegeDropper {
public:
    Status dropPrivileges() override {
        LUID keep{};
        // The number behind a privilege name is assigned by the running system, so it is looked up
        // instead of being a constant.
        if (!LookupPrivilegeValueW(nullptr, SE_LOAD_DRIVER_NAME, &keep))
            return sys::lastWin32Error("unable to look up the driver-loading privilege");
        HANDLE token = nullptr;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY | TOKEN_ADJUST_PRIVILEGES, &token))
            return sys::lastWin32Error("unable to open the process token");
        Status result = removeAllBut(token, keep);
        CloseHandle(token);
        return result;
    }

private:
    static Status removeAllBut(HANDLE token, LUID keep) {
        DWORD size = 0;
        // This call is expected to fail; it is made for the size it stores.
        GetTokenInformation(token, TokenPrivileges, nullptr, 0, &size);
        std::vector<BYTE> buffer(size ? size : sizeof(TOKEN_PRIVILEGES));
        if (!GetTokenInformation(token, TokenPrivileges, buffer.data(), size, &size))
            return sys::lastWin32Error("unable to read the token's privileges");
        auto* privileges = reinterpret_cast<TOKEN_PRIVILEGES*>(buffer.data());
        // The list read from the token is edited in place and handed back. A removed privilege,
        // unlike a disabled one, cannot be enabled again in this token. Removed privileges no
        // longer appear in the list, so a second run finds just the kept one, whose attributes
        // stay as they were.
        for (DWORD i = 0; i < privileges->PrivilegeCount; ++i) {
            LUID_AND_ATTRIBUTES& p = privileges->Privileges[i];
            bool kept = p.Luid.LowPart == keep.LowPart && p.Luid.HighPart == keep.HighPart;
            p.Attributes = kept ? p.Attributes : SE_PRIVILEGE_REMOVED;
        }
        if (!AdjustTokenPrivileges(token, FALSE, privileges, 0, nullptr, nullptr))
            return sys::lastWin32Error("unable to remove privileges");
        // AdjustTokenPrivileges returns success even when it could not adjust everything; just the
        // last error tells, so no other call may come between the two.
        if (GetLastError() == ERROR_NOT_ALL_ASSIGNED)
            return sys::win32Error("unable to remove privileges", ERROR_NOT_ALL_ASSIGNED);
        return {};
    }
};

}  // namespace

std::unique_ptr<PrivilegeDropper> makeTokenPrivileges() { return std::make_unique<TokenPrivilegeDropper>(); }

}  // namespace halvex::tunnel
