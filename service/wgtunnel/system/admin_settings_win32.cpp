// The script gate in the registry.

#include <windows.h>

#include "service/wgtunnel/system/win32_parts.h"

namespace halvex::tunnel {
namespace {

// Answers whether scripts may run from a machine-wide registry value, read afresh at each call; a
// missing value, another type or a failed read counts as off.
class RegistryAdminSettings final : public AdminSettings {
public:
    bool dangerousScriptExecution() override {
        DWORD value = 0;
        DWORD size = sizeof value;
        // The 64-bit view is asked for so that a 32-bit process reads the same key.
        LSTATUS status = RegGetValueW(HKEY_LOCAL_MACHINE, L"Software\\WireGuard", L"DangerousScriptExecution",
                                      RRF_RT_REG_DWORD | RRF_SUBKEY_WOW6464KEY, nullptr, &value, &size);
        return status == ERROR_SUCCESS && value != 0;
    }
};

}  // namespace

std::unique_ptr<AdminSettings> makeRegistryAdminSettings() { return std::make_unique<RegistryAdminSettings>(); }

}  // namespace halvex::tunnel
