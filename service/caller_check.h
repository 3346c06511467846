#pragma once
// Who may use the control pipe: the desktop host installed next to the service program,
// and the service program itself when run by an administrator (the `call` and
// `test-connect` commands).

#include <string>

#include "service/protocol.h"

namespace halvex::svc {

struct TrustRule {
    std::string installDir;   // empty: nobody is trusted
    std::string hostProgram;  // file name of the desktop host in installDir
    std::string ownExe;       // the service program's path; empty when unknown
    bool windowsPaths = true; // clean paths by the Windows rules (else POSIX)
};

// The rule for the running program: sys::installDir(), sys::hostProgramName(),
// sys::executablePath().
TrustRule trustRuleForThisInstall();

// Paths are compared after cleaning; Windows paths without regard to letter case.
bool trusted(const Caller& caller, const TrustRule& rule);

}  // namespace halvex::svc
