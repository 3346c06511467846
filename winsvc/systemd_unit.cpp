/*
 * Builds the text of a systemd unit that starts the given executable with the argument `service`,
 * quoting its path so that spaces and special characters stay inside one word.
 */
#include "winsvc/systemd_unit.h"

namespace halvex::svc {
namespace {

// A path for ExecStart: double quotes, with backslashes, quotes and systemd's '%'
// specifier character escaped.
std::string unitQuoted(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '\\' || c == '"') out += '\\';
        // systemd reads `%%` as one literal percent sign, so the path /opt/a%b goes out as
        // "/opt/a%%b".
        if (c == '%') out += '%';
        out += c;
    }
    return out + "\"";
}

}  // namespace

std::string systemdUnitText(const std::string& exe) {
    return "[Unit]\n"
           "Description=Lets the Halvex app turn the VPN on and off.\n"
           "Documentation=man:halvex-service(8)\n"
           "Wants=network-online.target\n"
           "After=network-online.target\n"
           "\n"
           "[Service]\n"
           "Type=notify\n"
           "ExecStart=" + unitQuoted(exe) + " service\n"
           "Restart=on-failure\n"
           "RestartSec=2\n"
           "TimeoutStopSec=30\n"
           "\n"
           "[Install]\n"
           "WantedBy=multi-user.target\n";
}

}  // namespace halvex::svc
