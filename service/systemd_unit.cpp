/*
 * Builds the text of two systemd units as plain strings and returns it, touching no files itself.
 * One unit runs the service program with the argument `service`; the other loads an nftables rules
 * file once, early in boot. Command-line paths pass through unitQuoted first, while the other path
 * settings take the raw text.
 */
#include "service/systemd_unit.h"

namespace halvex::svc {
namespace {

// A path for ExecStart: double quotes, with backslashes, quotes and systemd's '%'
// specifier character escaped.
std::string unitQuoted(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        // No character meets both tests, so each gets at most one escape: `a"b%` becomes
        // `"a\"b%%"`.
        if (c == '\\' || c == '"') out += '\\';
        if (c == '%') out += '%';
        out += c;
    }
    return out + "\"";
}

}  // namespace

// With Type=notify systemd counts the unit as started only once the program reports ready.
// Restart=on-failure leaves it down after a clean exit.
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

// DefaultDependencies=no is needed because the implied ordering after sysinit.target would clash
// with running before the network; the shutdown lines restore what that drops.
std::string lockdownUnitText(const std::string& rulesFile) {
    // Paths in Condition and RequiresMountsFor are taken as they stand (no quotes).
    return "[Unit]\n"
           "Description=Blocks connections outside the Halvex VPN from boot, while lockdown is on.\n"
           "Documentation=man:halvex-service(8)\n"
           "DefaultDependencies=no\n"
           "Wants=network-pre.target\n"
           "Before=network-pre.target shutdown.target\n"
           "Conflicts=shutdown.target\n"
           "RequiresMountsFor=" + rulesFile + "\n"
           "ConditionPathExists=" + rulesFile + "\n"
           "\n"
           "[Service]\n"
           "Type=oneshot\n"
           "RemainAfterExit=yes\n"
           "ExecStart=/usr/sbin/nft -f " + unitQuoted(rulesFile) + "\n"
           "\n"
           "[Install]\n"
           "WantedBy=sysinit.target\n";
}

}  // namespace halvex::svc
