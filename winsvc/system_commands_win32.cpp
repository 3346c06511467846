// install, uninstall and stop through the Windows Service Control Manager.

#include <windows.h>

#include <filesystem>

#include "sys/paths.h"
#include "sys/service_control.h"
#include "sys/win32_text.h"
#include "winsvc/install.h"
#include "winsvc/system_commands.h"

namespace halvex::svc {
namespace {

// Asks the WireGuardNT library next to this program to remove its driver. The library
// may be missing or the driver in use; neither matters here.
void deleteWireGuardDriver() {
    HMODULE library = LoadLibraryExW(L"wireguard.dll", nullptr, LOAD_LIBRARY_SEARCH_APPLICATION_DIR |
                                                                    LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!library) return;
    using DeleteDriver = BOOL(WINAPI*)();
    auto deleteDriver = reinterpret_cast<DeleteDriver>(
        reinterpret_cast<void*>(GetProcAddress(library, "WireGuardDeleteDriver")));
    if (deleteDriver) deleteDriver();
    FreeLibrary(library);
}

}  // namespace

Status install() {
    if (auto err = ensureDataDir()) return err;
    auto scm = sys::connectServiceManager();
    if (!scm) return scm.error();
    const std::string exe = sys::executablePath();
    if (exe.empty()) return Error("cannot determine the path of this program");
    return installManagerService(**scm, exe);
}

Status uninstall() {
    auto scm = sys::connectServiceManager();
    if (!scm) return scm.error();
    Status result = removeServices(**scm);
    std::error_code ec;
    std::filesystem::remove_all(std::filesystem::path(sys::toWide(sys::dataDir())), ec);  // errors ignored
    deleteWireGuardDriver();
    return result;
}

Status stopAll() {
    auto scm = sys::connectServiceManager();
    if (!scm) return scm.error();
    return stopServices(**scm);
}

}  // namespace halvex::svc
