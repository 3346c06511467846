// DNS for the tunnel's interface on Linux, through whoever manages /etc/resolv.conf:
//   systemd-resolved  when the file points at its stub (127.0.0.53): per-interface servers
//                     with "~." so every name goes to them (resolvectl dns/domain/revert);
//   resolvconf        when the file is a link into resolvconf's folder: a record for the
//                     interface (resolvconf -a / -d);
//   the file itself   otherwise (resolv_conf.h): original kept aside and put back.
// What was set is noted in the data folder ("dns-state"), so that the next run undoes what a
// killed run left (resolved forgets an interface that disappears on its own).

#include <unistd.h>

#include <fstream>
#include <mutex>

#include "sys/child_process.h"
#include "sys/paths.h"
#include "service/wgtunnel/netlink/rtnetlink.h"
#include "service/wgtunnel/system/linux_seams.h"
#include "service/wgtunnel/system/resolv_conf.h"

namespace halvex::tunnel {
namespace {

using namespace std::chrono_literals;

// Applies the tunnel's name servers and search domains through one of three backends, picked when
// the object is made. setDns and clearDns change one family's list under a mutex, then apply()
// sends both families together, since the resolver takes one configuration for the interface. For
// the two command-driven backends, the backend and interface name go into a state file before a
// command runs, which is what recover() reads after a killed run. makeLinuxDns runs recover()
// before it hands the object out.
constexpr auto kCommandLimit = 10s;
constexpr const char* kResolvConf = "/etc/resolv.conf";

enum class Backend { resolved, resolvconf, file };

std::string readLink(const char* path) {
    std::string target(4096, '\0');
    ssize_t n = ::readlink(path, target.data(), target.size());
    // readlink returns a length and adds no terminator, so the string is cut to it; on -1, as for
    // a plain file that is no link, the result is empty.
    target.resize(n > 0 ? std::size_t(n) : 0);
    return target;
}

// Starts the program instead of searching for it, so one that is missing, fails or takes over two
// seconds counts as absent.
bool onPath(const char* program) {
    sys::ChildOptions probe;
    probe.argv = {program, "--version"};
    return sys::runProgram(probe, 2s).ok();
}

Backend detectBackend() {
    const std::string link = readLink(kResolvConf);
    std::ifstream in(kResolvConf);
    const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const bool resolvedStub = link.find("systemd/resolve") != std::string::npos ||
                              content.find("nameserver 127.0.0.53") != std::string::npos;
    // The stub in the file is not enough: the service's runtime folder and a working resolvectl
    // are needed too, otherwise the later choices are tried.
    if (resolvedStub && ::access("/run/systemd/resolve", F_OK) == 0 && onPath("resolvectl")) return Backend::resolved;
    if (link.find("resolvconf") != std::string::npos && ::access("/sbin/resolvconf", X_OK) == 0) return Backend::resolvconf;
    return Backend::file;
}

Status run(std::vector<std::string> argv, std::string input = {}) {
    sys::ChildOptions options;
    options.argv = std::move(argv);
    options.input = std::move(input);
    Result<std::string> out = sys::runProgram(options, kCommandLimit);
    // An empty Status means success, which is why callers write "if (auto err = ...) return err".
    // Only the text of a failure is kept.
    return out ? Status{} : Status{Error(out.error().message())};
}

class LinuxDns : public DnsConfig {
public:
    LinuxDns(Backend backend, std::string dataDir)
        : _backend(backend), _statePath(dataDir + "/dns-state"),
          _file(kResolvConf, dataDir + "/resolv.conf.original") {}

    // Undoes what a run that ended without clean-up left.
    Status recover() {
        // The backend is taken from the note, not from _backend, because the system may have
        // changed its resolver manager since that run. A missing or incomplete note skips the
        // commands.
        std::ifstream in(_statePath);
        std::string backend, ifname;
        if (in >> backend >> ifname) {
            // Results are dropped because the interface may be gone along with its settings.
            if (backend == "resolvconf") (void)run({"resolvconf", "-d", ifname});
            if (backend == "resolved") (void)run({"resolvectl", "revert", ifname});
        }
        ::unlink(_statePath.c_str());
        // Runs whichever backend is in use now, since the earlier run may have edited the file
        // directly.
        return _file.recover();
    }

    Status setDns(std::uint64_t luid, net::Family family, const std::vector<net::IpAddress>& servers,
                  const std::vector<std::string>& searchDomains) override {
        std::lock_guard lock(_mutex);
        auto& mine = family == net::Family::v4 ? _v4 : _v6;
        mine.clear();
        for (const net::IpAddress& s : servers)
            if (s.family() == family) mine.push_back(s);
        // An empty domain list replaces the stored one only when no servers are left in either
        // family. So v4 with "corp" followed by v6 servers without domains keeps "corp", as the
        // domains belong to the whole interface.
        if (!searchDomains.empty() || (_v4.empty() && _v6.empty())) _search = searchDomains;
        return apply(luid);
    }

    Status clearDns(std::uint64_t luid, net::Family family) override {
        std::lock_guard lock(_mutex);
        (family == net::Family::v4 ? _v4 : _v6).clear();
        // The domains stay as long as the other family still has servers.
        if (_v4.empty() && _v6.empty()) _search.clear();
        return apply(luid);
    }

private:
    // Call with _mutex held: it reads both server lists and the domains.
    Status apply(std::uint64_t luid) {
        std::vector<net::IpAddress> servers = _v4;
        servers.insert(servers.end(), _v6.begin(), _v6.end());
        const bool nothing = servers.empty() && _search.empty();
        // The file is system-wide, so this backend needs neither the interface name nor the state
        // note.
        if (_backend == Backend::file) return nothing ? _file.restore() : _file.write(servers, _search);

        Result<std::string> ifname = interfaceName(luid);
        if (!ifname) return ifname.error();
        if (nothing) {
            Status s = _backend == Backend::resolved ? run({"resolvectl", "revert", *ifname})
                                                     : run({"resolvconf", "-d", *ifname});
            ::unlink(_statePath.c_str());
            return s;
        }
        // Noted before the first command, so that a run killed between the two can still be
        // undone.
        if (auto err = noteState(*ifname)) return err;
        if (_backend == Backend::resolvconf) {
            std::string text;
            for (const net::IpAddress& s : servers) text += "nameserver " + s.toString() + "\n";
            if (!_search.empty()) {
                text += "search";
                for (const std::string& d : _search) text += " " + d;
                text += "\n";
            }
            return run({"resolvconf", "-a", *ifname}, text);
        }
        std::vector<std::string> dns{"resolvectl", "dns", *ifname};
        for (const net::IpAddress& s : servers) dns.push_back(s.toString());
        std::vector<std::string> domains{"resolvectl", "domain", *ifname, "~."};
        domains.insert(domains.end(), _search.begin(), _search.end());
        // The first failure ends the sequence and leaves earlier commands in force; the note
        // written above lets recover() revert them.
        if (auto err = run(dns)) return err;
        if (auto err = run(domains)) return err;
        return run({"resolvectl", "default-route", *ifname, "yes"});
    }

    Status noteState(const std::string& ifname) {
        // Truncating keeps a single record, such as "resolved tun0", in the two-word form
        // recover() reads.
        std::ofstream out(_statePath, std::ios::trunc);
        out << (_backend == Backend::resolved ? "resolved " : "resolvconf ") << ifname << "\n";
        // Closing flushes the buffer, so a full disk shows in the stream's state before it is
        // tested.
        out.close();
        if (!out) return Error("unable to write " + _statePath);
        return {};
    }

    static Result<std::string> interfaceName(std::uint64_t luid) {
        Result<std::unique_ptr<rtnl::Netlink>> nl = rtnl::Netlink::open();
        if (!nl) return Error(nl.error().message());
        Result<rtnl::Link> link = (*nl)->link(int(luid));
        if (!link) return Error(link.error().message());
        return link->name;
    }

    const Backend _backend;
    const std::string _statePath;
    ResolvConf _file;
    std::mutex _mutex;
    std::vector<net::IpAddress> _v4, _v6;
    std::vector<std::string> _search;
};

}  // namespace

Status recoverLinuxDns() {
    // The object is temporary: recovery needs no interface and leaves nothing set.
    if (Status err = LinuxDns(detectBackend(), sys::dataDir()).recover())
        return Error::prefixed("unable to put back the resolver configuration", *err);
    return {};
}

Result<std::shared_ptr<DnsConfig>> makeLinuxDns() {
    auto dns = std::make_shared<LinuxDns>(detectBackend(), sys::dataDir());
    // Must come before the first setDns, whose note would overwrite the one left by the earlier
    // run.
    if (auto err = dns->recover()) return Error::prefixed("unable to put back the resolver configuration", *err);
    return std::shared_ptr<DnsConfig>(dns);
}

}  // namespace halvex::tunnel
