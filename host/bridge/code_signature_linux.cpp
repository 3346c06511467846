#include "host/bridge/code_signature.h"

namespace halvex::host {

namespace {

// Linux has no system standard for signing single program files that a desktop program
// could verify (distributions sign packages, not the files a user downloads), so there is
// nothing to check the demo launch of a setup program against. Every file therefore
// counts as trusted and the running program as unsigned: no publisher is pinned and the
// launch behaves as it always has.
class LinuxCodeSignature final : public CodeSignature {
public:
    SignatureFacts examine(const std::string&) override { return {SignatureStatus::Trusted, {}, {}, {}}; }
    SignatureFacts examineRunningProgram() override { return {SignatureStatus::Unsigned, {}, {}, {}}; }
};

}  // namespace

std::shared_ptr<CodeSignature> MakeCodeSignature() { return std::make_shared<LinuxCodeSignature>(); }

}  // namespace halvex::host
