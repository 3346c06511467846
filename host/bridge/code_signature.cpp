/*
 * Turns the signature facts of two program files into permission or refusal to start a setup
 * program. CheckSetupSignature gathers both sets of facts, lets DecideSetupTrust judge them and
 * prefixes any refusal; an empty Status means permission.
 */
#include "host/bridge/code_signature.h"

namespace halvex::host {

namespace {

std::string Quoted(const std::string& name) { return "\"" + (name.empty() ? "unknown" : name) + "\""; }

}  // namespace

Status DecideSetupTrust(const SignatureFacts& setup, const SignatureFacts& running) {
    switch (setup.status) {
        case SignatureStatus::Unsigned:
            return Error("it is not signed");
        case SignatureStatus::Untrusted:
            return Error("its signature is not trusted" +
                         (setup.problem.empty() ? "" : ": " + setup.problem));
        case SignatureStatus::Trusted:
            break;
    }
    if (running.status == SignatureStatus::Unsigned) return std::nullopt;
    // Must come before the comparison, since an empty subject here would equal an empty one in
    // `setup`.
    if (running.signerSubject.empty()) {
        return Error("the publisher of the running program could not be read" +
                     (running.problem.empty() ? "" : ": " + running.problem));
    }
    // Only the encoded subjects decide; the readable names serve the message. Two signers with the
    // same common name but different organizations are refused.
    if (setup.signerSubject != running.signerSubject) {
        return Error("it is signed by another publisher (" + Quoted(setup.signerName) + ", expected " +
                     Quoted(running.signerName) + ")");
    }
    return std::nullopt;
}

Status CheckSetupSignature(CodeSignature& signatures, const std::string& path) {
    SignatureFacts setup = signatures.examine(path);
    SignatureFacts running = signatures.examineRunningProgram();
    if (auto denied = DecideSetupTrust(setup, running))
        return Error::prefixed("the setup program was not started", *denied);
    return std::nullopt;
}

}  // namespace halvex::host
