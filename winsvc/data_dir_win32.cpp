#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <filesystem>

#include "sys/paths.h"
#include "sys/win32_text.h"
#include "winsvc/scm.h"

namespace halvex::svc {

// Owner and group Administrators; a protected DACL giving LocalSystem and Administrators
// full access, inherited by everything inside. Ordinary users cannot read the folder.
Status ensureDataDir() {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(L"O:BAG:BAD:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)",
                                                              SDDL_REVISION_1, &descriptor, nullptr))
        return sys::lastWin32Error("data folder security descriptor");

    const std::wstring dir = sys::toWide(sys::dataDir());
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
    if (!CreateDirectoryW(dir.c_str(), &attributes)) {
        DWORD firstError = GetLastError();
        if (firstError != ERROR_ALREADY_EXISTS) {
            std::error_code ec;
            std::filesystem::create_directories(std::filesystem::path(dir), ec);
            if (ec) {
                LocalFree(descriptor);
                return sys::win32Error("create " + sys::dataDir(), firstError);
            }
        }
    }

    // Applied whether the folder is new or old; failures are ignored.
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    if (GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted) && present) {
        std::wstring path = dir;
        SetNamedSecurityInfoW(path.data(), SE_FILE_OBJECT,
                              DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr, nullptr, dacl,
                              nullptr);
    }
    LocalFree(descriptor);

    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(dir) / L"keys", ec);
    if (ec) return Error("create " + sys::joinPath(sys::dataDir(), "keys") + ": " + ec.message());
    return {};
}

}  // namespace halvex::svc
