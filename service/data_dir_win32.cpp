#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <filesystem>

#include "sys/paths.h"
#include "sys/win32_text.h"
#include "service/scm.h"

namespace halvex::svc {
namespace {

// Opens the folder itself (never what a link in its place points to) with the rights to
// change its owner and access list.
HANDLE openFolder(const std::wstring& dir) {
    return CreateFileW(dir.c_str(), READ_CONTROL | WRITE_DAC | WRITE_OWNER | FILE_READ_ATTRIBUTES,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

// Gives the folder the descriptor's owner, group and protected DACL, so that a user who
// created the folder first neither stays its owner nor keeps any access. Failures are
// ignored, as the service may run where it cannot set them (the folder then keeps what
// it has); a folder that is a link or junction is refused.
Status secureFolder(const std::wstring& dir, PSECURITY_DESCRIPTOR descriptor) {
    HANDLE folder = openFolder(dir);
    if (folder == INVALID_HANDLE_VALUE) return {};
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileInformationByHandle(folder, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        CloseHandle(folder);
        return Error("the data folder " + sys::dataDir() + " is a link (reparse point)");
    }
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    PSID owner = nullptr, group = nullptr;
    if (GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted) && present &&
        GetSecurityDescriptorOwner(descriptor, &owner, &defaulted) &&
        GetSecurityDescriptorGroup(descriptor, &group, &defaulted)) {
        SetSecurityInfo(folder, SE_FILE_OBJECT,
                        OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION |
                            PROTECTED_DACL_SECURITY_INFORMATION,
                        owner, group, dacl, nullptr);
    }
    CloseHandle(folder);
    return {};
}

}  // namespace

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

    // Applied whether the folder is new or old.
    Status secured = secureFolder(dir, descriptor);
    LocalFree(descriptor);
    if (secured) return secured;

    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(dir) / L"keys", ec);
    if (ec) return Error("create " + sys::joinPath(sys::dataDir(), "keys") + ": " + ec.message());
    return {};
}

}  // namespace halvex::svc
