/*
 * Builds the service's problem report as one text. serviceDiagnostics asks the callbacks and files
 * named in DiagnosticsSources, turns each answer or failure into readable text, redacts it, and
 * then fits the two logs into the bytes the head leaves free. systemDiagnosticsSources supplies
 * the real sources, while a caller can fill in others; a callback left empty yields a placeholder.
 * diagnosticsResponse wraps the same text in a reply.
 */
#include "service/manager/diagnostics.h"

#include <chrono>
#include <cstdio>
#include <system_error>

#include "sys/file_text.h"
#include "sys/paths.h"
#include "sys/redaction.h"
#include "service/manager/tunnel_manager.h"
#include "service/version.h"
#include "service/wgtunnel/firewall/firewall_state.h"
#include "service/wgtunnel/service/ring_log.h"
#include "service/wgtunnel/system/system_info.h"

namespace halvex::svc {
namespace {

std::string utcTime(std::int64_t unixMs) {
    using namespace std::chrono;
    const sys_time<milliseconds> when{milliseconds(unixMs)};
    // Floor rounds towards the past, so the time of day is never negative even before 1970: -1 ms
    // gives day -1 and a remainder of 86399999 ms, printed as 1969-12-31 23:59:59.
    const auto day = floor<days>(when);
    const year_month_day date{day};
    const hh_mm_ss time{floor<seconds>(when - day)};
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u %02d:%02d:%02d UTC", int(date.year()), unsigned(date.month()),
                  unsigned(date.day()), int(time.hours().count()), int(time.minutes().count()),
                  int(time.seconds().count()));
    return text;
}

std::string tunnelText(const Response& stats) {
    // A reply counts only if it is an object with "ok" true. A failed one gives its "error" text,
    // and one without that text, or no object at all, reads "no answer".
    if (!stats.is_object() || !stats.value("ok", false))
        return "unknown (" + (stats.is_object() ? stats.value("error", std::string("no answer")) : "no answer") + ")";
    if (!stats.value("up", false)) return "not running";
    std::string text = "running";
    // The byte counts are shown only along with this key. A value of 0 means that no handshake has
    // happened, so it is not printed as a date in 1970.
    if (stats.contains("handshakeMs")) {
        const auto handshake = stats.value("handshakeMs", std::int64_t{0});
        text += handshake > 0 ? ", last handshake " + utcTime(handshake) : ", no handshake yet";
        text += ", received " + std::to_string(stats.value("rx", std::uint64_t{0})) + " bytes, sent " +
                std::to_string(stats.value("tx", std::uint64_t{0})) + " bytes";
    }
    return text;
}

// service.log.old followed by service.log: the newest lines last.
std::string serviceLogText(const std::filesystem::path& dataDir) {
    std::string text;
    std::error_code ec;
    if (std::filesystem::exists(dataDir / "service.log.old", ec))
        if (Result<std::string> old = sys::readTextFile(dataDir / "service.log.old")) text += *old;
    Result<std::string> current = sys::readTextFile(dataDir / "service.log");
    if (current) return text + *current;
    // A log that does not exist is an ordinary state and gets no error text. One that exists but
    // cannot be read is named, and the lines of the old file are kept either way.
    if (!std::filesystem::exists(dataDir / "service.log", ec)) return text.empty() ? "(no service.log)\n" : text;
    return text + "(service.log could not be read: " + current.error().message() + ")\n";
}

std::string ringLogText(const std::filesystem::path& dataDir) {
    std::error_code ec;
    const std::filesystem::path path = dataDir / "log.bin";
    if (!std::filesystem::exists(path, ec)) return "(no tunnel log)\n";
    auto entries = tunnel::RingLog::read(path);
    if (!entries) return "(the tunnel log could not be read: " + entries.error().message() + ")\n";
    std::string text;
    for (const auto& entry : *entries) text += tunnel::RingLog::format(entry) + '\n';
    return text;
}

std::string confText(const std::filesystem::path& confPath) {
    std::error_code ec;
    if (confPath.empty() || !std::filesystem::exists(confPath, ec)) return "(none: no tunnel is configured)\n";
    Result<std::string> conf = sys::readTextFile(confPath);
    if (!conf) return "(could not be read: " + conf.error().message() + ")\n";
    return *conf;
}

std::string section(const std::string& title, std::string body) {
    // The next title must start on a line of its own, so a body without a final line feed gets
    // one; an empty body stays empty.
    if (!body.empty() && body.back() != '\n') body += '\n';
    return "--- " + title + "\n" + body;
}

}  // namespace

DiagnosticsSources systemDiagnosticsSources(TunnelManager& tunnels) {
    DiagnosticsSources sources;
    sources.dataDir = sys::dataDir();
    sources.confPath = sys::confPath();
    sources.osVersion = [] { return tunnel::osVersionText() + " " + tunnel::processorArchitecture(); };
    // Holds a reference, so the TunnelManager must outlive the returned sources.
    sources.tunnelState = [&tunnels] { return tunnels.stats(); };
    sources.firewallState = [] { return fw::installedFirewallText(); };
    return sources;
}

std::string serviceDiagnostics(const DiagnosticsSources& sources) {
    // The one place this side removes secrets: everything below passes through it.
    const redact::Redactor redactor;

    std::string head = std::string("Halvex service ") + kServiceVersion + "\n";
    head += "OS: " + (sources.osVersion ? sources.osVersion() : std::string("unknown")) + "\n";
    head += "Tunnel: " + tunnelText(sources.tunnelState ? sources.tunnelState() : Response()) + "\n";
    head += section("Firewall", sources.firewallState ? sources.firewallState() : "unknown\n");
    head += section("Tunnel configuration", confText(sources.confPath));
    // Redaction can change the length, so it comes before head.size() is used to work out the room
    // for the logs.
    head = redactor.apply(head);

    std::string serviceLog = redactor.apply(serviceLogText(sources.dataDir));
    std::string tunnelLog = redactor.apply(ringLogText(sources.dataDir));

    // The logs share what the head leaves, each its half, and lose their oldest lines.
    constexpr std::size_t kTitles = 64;
    // The two titles take 31 bytes and section may add a line feed to each body, 33 in all, which
    // kTitles covers. Comparing before subtracting keeps the unsigned difference from wrapping
    // when the head is already too long.
    const std::size_t room = sources.maxBytes > head.size() + kTitles ? sources.maxBytes - head.size() - kTitles : 0;
    // Each log starts with half and passes on what it leaves unused: with room 1000 and a service
    // log of 100 bytes, the tunnel log gets 500 + 400 = 900.
    std::size_t serviceRoom = room / 2;
    std::size_t tunnelRoom = room - serviceRoom;
    // What one log does not need, the other may use.
    if (serviceLog.size() < serviceRoom) tunnelRoom += serviceRoom - serviceLog.size();
    else if (tunnelLog.size() < tunnelRoom) serviceRoom += tunnelRoom - tunnelLog.size();

    std::string report = head;
    report += section("service.log", redact::keepNewestLines(serviceLog, serviceRoom));
    report += section("Tunnel log", redact::keepNewestLines(tunnelLog, tunnelRoom));
    // When the head alone takes up the limit, room is 0 but head and titles can still exceed
    // maxBytes, so the whole report is cut as a last step.
    return report.size() <= sources.maxBytes ? report : redact::keepNewestLines(report, sources.maxBytes);
}

Response diagnosticsResponse(const DiagnosticsSources& sources) {
    Response reply = okResponse();
    reply["report"] = serviceDiagnostics(sources);
    return reply;
}

}  // namespace halvex::svc
