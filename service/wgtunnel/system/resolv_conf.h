#pragma once
// The resolver configuration file (/etc/resolv.conf) while a tunnel's DNS servers are in it:
// the original is kept aside in a backup file first, and put back on restore() — also by the
// next run when this one ended without restoring (a crash), since a backup that exists at
// construction is put back at once. A user is never left without their resolver.
//
// Writing replaces the file atomically (a new file renamed over it), except where the file
// is a mount point (`ip netns exec` bind-mounts a namespace's own resolv.conf over it), which
// a rename cannot replace: there it is rewritten in place. A symbolic link (to a resolver
// daemon's file) is replaced by a plain file and put back as the same link.

#include <string>
#include <vector>

#include "sys/error.h"
#include "service/net/ip.h"

namespace halvex::tunnel {

class ResolvConf {
public:
    // `path` is the resolver file, `backupPath` where its original is kept.
    ResolvConf(std::string path, std::string backupPath) : _path(std::move(path)), _backup(std::move(backupPath)) {}

    // Puts back what a run that did not finish left (a backup that still exists).
    Status recover();
    // Makes the file name exactly these servers and search domains.
    Status write(const std::vector<net::IpAddress>& servers, const std::vector<std::string>& searchDomains);
    // Puts the original back and drops the backup; nothing to do when there is no backup.
    Status restore();

private:
    Status saveOriginal();
    Status replace(const std::string& content);

    const std::string _path;
    const std::string _backup;
};

}  // namespace halvex::tunnel
