/*
 * Answers the questions of the shared header through the Windows API. The version text joins three
 * sources: the numbers and product type from realVersion(), and the core edition from
 * isServerCore(). Nothing is cached or shared, so each call asks the system again.
 */
#include <windows.h>
#include <tlhelp32.h>

#include "service/wgtunnel/system/system_info.h"

namespace halvex::tunnel {
namespace {

using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOEXW*);

// The real version: GetVersionEx lies to programs without a compatibility manifest.
OSVERSIONINFOEXW realVersion() {
    OSVERSIONINFOEXW info{};
    // The size tells the system which form of the structure it may fill, so it is set before the
    // call.
    info.dwOSVersionInfoSize = sizeof info;
    // GetModuleHandleW adds no reference to the module, so there is nothing to free.
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    auto get = ntdll ? reinterpret_cast<RtlGetVersionFn>(reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")))
                     : nullptr;
    // Without the function the structure stays zeroed, and osVersionText() then prints 0.0.0 with
    // neither " Server" nor " Controller".
    if (get) get(&info);
    return info;
}

bool isServerCore() {
    DWORD type = 0;
    // If the call fails, type is 0, which matches no case below and so counts as not core.
    GetProductInfo(10, 0, 0, 0, &type);
    switch (type) {
    case PRODUCT_DATACENTER_SERVER_CORE:
    case PRODUCT_STANDARD_SERVER_CORE:
    case PRODUCT_ENTERPRISE_SERVER_CORE:
    case PRODUCT_WEB_SERVER_CORE:
        return true;
    default:
        return false;
    }
}

}  // namespace

// The 64-bit counter does not wrap after 49.7 days as the 32-bit GetTickCount does.
std::chrono::milliseconds timeSinceBoot() { return std::chrono::milliseconds(GetTickCount64()); }

std::string osVersionText() {
    OSVERSIONINFOEXW v = realVersion();
    std::string kind;
    if (v.wProductType == VER_NT_SERVER) kind = " Server";
    if (v.wProductType == VER_NT_DOMAIN_CONTROLLER) kind = " Controller";
    // Appended, not assigned, so that it follows the product type: a core server reads "Windows
    // Server Core 10.0.20348".
    if (isServerCore()) kind += " Core";
    return "Windows" + kind + " " + std::to_string(v.dwMajorVersion) + "." + std::to_string(v.dwMinorVersion) + "." +
           std::to_string(v.dwBuildNumber);
}

std::string processorArchitecture() {
    SYSTEM_INFO info{};
    // The native call describes the machine rather than the emulated view: a 32-bit x86 build on
    // an x64 system gets "amd64", where GetSystemInfo would say x86.
    GetNativeSystemInfo(&info);
    switch (info.wProcessorArchitecture) {
    case PROCESSOR_ARCHITECTURE_AMD64: return "amd64";
    case PROCESSOR_ARCHITECTURE_ARM64: return "arm64";
    case PROCESSOR_ARCHITECTURE_INTEL: return "x86";
    case PROCESSOR_ARCHITECTURE_ARM: return "arm";
    default: return "unknown";
    }
}

// The threads of this process with their ids and base priorities; a native program keeps
// no symbol information to walk stacks with.
std::vector<std::string> threadDump() {
    std::vector<std::string> lines;
    // A thread snapshot covers the whole system and ignores the process id argument, hence the
    // owner check in the loop.
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return lines;
    THREADENTRY32 entry{};
    // Thread32First fails unless the size is set beforehand.
    entry.dwSize = sizeof entry;
    DWORD self = GetCurrentProcessId();
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
        if (entry.th32OwnerProcessID == self)
            lines.push_back("thread " + std::to_string(entry.th32ThreadID) + " priority " +
                            std::to_string(entry.tpBasePri));
    CloseHandle(snapshot);
    return lines;
}

// A Windows exit code holds 32 bits, so the status needs no separate report: -1 arrives as
// 0xFFFFFFFF.
void endProcess(int status) { ExitProcess(static_cast<UINT>(status)); }

}  // namespace halvex::tunnel
