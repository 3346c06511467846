#pragma once
// The administrator's switches the tunnel service reads. There is one: the script gate.
//
// Windows: the DWORD value DangerousScriptExecution under HKEY_LOCAL_MACHINE\Software\WireGuard
// (64-bit registry view). Linux: the line "DangerousScriptExecution = <integer>" in
// /etc/halvex/settings (a file only root may write; '#' starts a comment).
// Non-zero means on. A missing value, a missing file or anything unreadable means off.

namespace halvex::tunnel {

class AdminSettings {
public:
    virtual ~AdminSettings() = default;
    virtual bool dangerousScriptExecution() = 0;
};

}  // namespace halvex::tunnel
