// install, uninstall and stop through the Windows Service Control Manager.

#include <windows.h>

#include <filesystem>

#include "sys/paths.h"
#include "sys/service_control.h"
#include "sys/win32_text.h"
#include "service/install.h"
#include "service/log.h"
#include "service/manager/lockdown.h"
#include "service/system_commands.h"
#include "service/wgtunnel/driver/driver.h"

namespace halvex::svc {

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
    // Lockdown ends with the product: its persistent and boot-time filters.
    Logger quiet;
    quiet.setSink([](const std::string&) {});
    if (Status lockdown = makeSystemLockdown(quiet)->turnOff(); lockdown && !result) result = lockdown;
    std::error_code ec;
    std::filesystem::remove_all(std::filesystem::path(sys::toWide(sys::dataDir())), ec);  // errors ignored
    // The driver library may be missing or the driver still in use; neither matters here.
    if (auto driver = tunnel::systemDriver()) (void)driver->deleteDriver();
    return result;
}

Status stopAll() {
    auto scm = sys::connectServiceManager();
    if (!scm) return scm.error();
    return stopServices(**scm);
}

}  // namespace halvex::svc
