#pragma once
// Dropping what the tunnel service process may do once its adapter and kill switch exist.
//
// Contract: dropPrivileges removes, for good and for every thread of the process, each
// privilege the process will not need again, and keeps what the running tunnel and its
// shutdown still need: configuring the adapter, its routes, addresses and DNS, and removing
// them again (Windows: every privilege except SeLoadDriverPrivilege is removed from the
// process token; Linux: every capability except CAP_NET_ADMIN and what DNS restoration
// needs is dropped from the permitted, effective, inheritable and bounding sets). Calling
// it again is harmless.

#include "sys/error.h"

namespace halvex::tunnel {

class PrivilegeDropper {
public:
    virtual ~PrivilegeDropper() = default;
    virtual Status dropPrivileges() = 0;
};

}  // namespace halvex::tunnel
