// The kill switch in the Windows Filtering Platform: the sublayers named as ours and the
// filters in them, read through a session of its own (which adds nothing).

#include <windows.h>
#include <rpc.h>
#include <fwpmu.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "sys/win32_text.h"
#include "service/wgtunnel/firewall/filter_engine.h"
#include "service/wgtunnel/firewall/firewall_state.h"

namespace halvex::fw {
namespace {

// Formats an error code as eight hex digits, so 5 becomes 0x00000005. With the prefix and the
// terminator that takes 11 of the 16 bytes.
std::string codeText(DWORD code) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(code));
    return text;
}

// The keys of every sublayer whose name is ours (one per running tunnel session).
std::vector<GUID> ourSublayers(HANDLE engine, std::string& problem) {
    std::vector<GUID> keys;
    HANDLE enumHandle = nullptr;
    // The null template asks for every sublayer on the machine; the choice by name is made in the
    // loop below. `problem` is set here so that the caller can tell a failed listing from an empty
    // one.
    if (DWORD r = FwpmSubLayerCreateEnumHandle0(engine, nullptr, &enumHandle); r != ERROR_SUCCESS) {
        problem = "sublayers could not be listed (" + codeText(r) + ")";
        return keys;
    }
    const std::wstring name = sys::toWide(kSublayerName);
    // The handle remembers its position, so each call brings the next batch of up to 64 entries,
    // and an empty batch ends the loop.
    for (;;) {
        FWPM_SUBLAYER0** entries = nullptr;
        UINT32 count = 0;
        if (FwpmSubLayerEnum0(engine, enumHandle, 64, &entries, &count) != ERROR_SUCCESS || count == 0) break;
        for (UINT32 i = 0; i < count; ++i)
            if (entries[i]->displayData.name && name == entries[i]->displayData.name) keys.push_back(entries[i]->subLayerKey);
        // The batch belongs to the engine's allocator and goes back as one block. The keys were
        // copied out by value, so they outlive it.
        FwpmFreeMemory0(reinterpret_cast<void**>(&entries));
    }
    FwpmSubLayerDestroyEnumHandle0(engine, enumHandle);
    return keys;
}

// Walks all filters of the machine in batches and keeps the names of those whose sublayer is in
// `sublayers`. A filter lies in one sublayer, so with distinct keys it is named once.
std::vector<std::string> filterNamesIn(HANDLE engine, const std::vector<GUID>& sublayers) {
    std::vector<std::string> names;
    HANDLE enumHandle = nullptr;
    if (FwpmFilterCreateEnumHandle0(engine, nullptr, &enumHandle) != ERROR_SUCCESS) return names;
    for (;;) {
        FWPM_FILTER0** entries = nullptr;
        UINT32 count = 0;
        if (FwpmFilterEnum0(engine, enumHandle, 256, &entries, &count) != ERROR_SUCCESS || count == 0) break;
        for (UINT32 i = 0; i < count; ++i) {
            for (const GUID& key : sublayers) {
                // GUID has no padding, so comparing its bytes compares its value.
                if (std::memcmp(&entries[i]->subLayerKey, &key, sizeof key) != 0) continue;
                names.push_back(entries[i]->displayData.name ? sys::toUtf8(entries[i]->displayData.name) : "(unnamed)");
            }
        }
        FwpmFreeMemory0(reinterpret_cast<void**>(&entries));
    }
    FwpmFilterDestroyEnumHandle0(engine, enumHandle);
    return names;
}

}  // namespace

std::string installedFirewallText() {
    HANDLE engine = nullptr;
    FWPM_SESSION0 session{};
    if (DWORD r = FwpmEngineOpen0(nullptr, RPC_C_AUTHN_WINNT, nullptr, &session, &engine); r != ERROR_SUCCESS)
        return "unknown (the filtering engine could not be opened: " + codeText(r) + ")\n";
    std::string problem;
    const std::vector<GUID> sublayers = ourSublayers(engine, problem);
    std::string text;
    // This test has to come before the one for an empty list: a failed listing also returns no
    // keys, and would otherwise be reported as "off".
    if (!problem.empty()) {
        text = "unknown (" + problem + ")\n";
    } else if (sublayers.empty()) {
        text = std::string("off (no sublayer \"") + kSublayerName + "\")\n";
    } else {
        const std::vector<std::string> names = filterNamesIn(engine, sublayers);
        text = "on, " + std::to_string(sublayers.size()) + " sublayer(s) \"" + kSublayerName + "\" with " +
               std::to_string(names.size()) + " filters:\n";
        for (const std::string& name : names) text += "  " + name + "\n";
    }
    // The helpers above only borrow the engine handle, and every path after a successful open ends
    // here.
    FwpmEngineClose0(engine);
    return text;
}

}  // namespace halvex::fw
