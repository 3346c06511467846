#pragma once
// One running host per user session.
//
// The first start claims the role and listens for later starts; a later start asks the
// first one to show its window and then exits. Windows: the session-local mutex
// Local\Halvex.App.SingleInstance and the broadcast window message Halvex.ShowWindow.
// Linux: a lock file and a Unix socket in the user's runtime folder.

#include <functional>
#include <memory>
#include <string>

#include "sys/error.h"

namespace halvex::host {

class SingleInstance {
public:
    virtual ~SingleInstance() = default;
};

struct InstanceClaim {
    // Set for the first instance; keep it alive for the life of the process.
    std::unique_ptr<SingleInstance> instance;
    // True when another instance runs and was asked to show its window.
    bool anotherInstanceRuns = false;
};

struct SingleInstanceOptions {
    // Linux: folder of the lock and the socket; default $XDG_RUNTIME_DIR, else a private
    // folder /tmp/halvex-<uid>. Ignored on Windows.
    std::string runtimeDir;
};

// Claims the role. `onShowRequested` runs on a background thread each time a later start
// asks this instance to show its window. Fails only when the claim could not be checked
// at all; the caller then runs without the single-instance rule.
Result<InstanceClaim> ClaimSingleInstance(std::function<void()> onShowRequested,
                                          SingleInstanceOptions options = {});

}  // namespace halvex::host
