// Dropping capabilities: the tunnel keeps CAP_NET_ADMIN (routes, addresses, links, DNS through
// netlink and the resolver daemons) and loses every other one, in the bounding set too, so
// no program it starts later can get them back. Root's ownership of /etc/resolv.conf and the
// data folder is enough to put the resolver configuration back without CAP_DAC_OVERRIDE.

#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "winsvc/wgtunnel/system/linux_seams.h"

namespace halvex::tunnel {
namespace {

class CapabilityDropper : public PrivilegeDropper {
public:
    Status dropPrivileges() override {
        for (int cap = 0; cap <= CAP_LAST_CAP; ++cap) {
            if (cap == CAP_NET_ADMIN) continue;
            if (::prctl(PR_CAPBSET_DROP, cap, 0, 0, 0) != 0 && errno != EINVAL && errno != EPERM)
                return Error(std::string("unable to drop capability ") + std::to_string(cap) + ": " + std::strerror(errno));
        }
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct data[2]{};
        const unsigned bit = CAP_NET_ADMIN;
        data[bit / 32].effective = data[bit / 32].permitted = 1u << (bit % 32);
        if (::syscall(SYS_capset, &header, data) != 0)
            return Error(std::string("unable to drop capabilities: ") + std::strerror(errno));
        ::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0);
        return {};
    }
};

}  // namespace

std::shared_ptr<PrivilegeDropper> makeCapabilityDropper() { return std::make_shared<CapabilityDropper>(); }

}  // namespace halvex::tunnel
