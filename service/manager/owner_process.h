#pragma once
// The app process a running tunnel belongs to, watched so the tunnel ends with it.

#include <cstdint>
#include <memory>

namespace halvex::svc {

class OwnerProcess {
public:
    virtual ~OwnerProcess() = default;
    // True once the process has ended. Never blocks.
    virtual bool hasExited() = 0;
};

// Opens the process for waiting; null when it cannot be opened (gone already, or not
// ours to see). The object refers to that very process even if its id is later reused.
std::unique_ptr<OwnerProcess> openOwnerProcess(std::uint32_t pid);

}  // namespace halvex::svc
