/*
 * Maps a numeric service error code to its fixed text by array index, so the table must keep the
 * order and numbering of the ServiceError enum.
 */
#include "service/wgtunnel/service/service_error.h"

namespace halvex::tunnel {
namespace {

// Indexed by the code.
constexpr const char* kTexts[] = {
    "",
    "Unable to open log file",
    "Unable to load configuration from path",
    "Unable to create network adapter",
    "Unable to resolve one or more DNS hostname endpoints",
    "Unable to enable firewall rules",
    "Unable to set device configuration",
    "Unable to bring up adapter",
    "Unable to bind sockets to default route",
    "Unable to monitor default route MTU for changes",
    "Unable to configure adapter network settings",
    "Unable to determine path of running executable",
    "Unable to track existing tunnels",
    "Unable to enumerate current sessions",
    "Unable to drop privileges",
    "An error occurred while running a configuration script command",
    "An internal Windows error has occurred",
};

}  // namespace

std::string serviceErrorText(std::uint32_t code) {
    // The 17 texts cover codes 0 to 16; 17 and above take the fallback, and the unsigned parameter
    // rules out a negative index.
    if (code < sizeof kTexts / sizeof kTexts[0]) return kTexts[code];
    return "An unknown error has occurred";
}

}  // namespace halvex::tunnel
