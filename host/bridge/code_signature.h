#pragma once
// Code signatures of program files, and the rule that decides whether a downloaded setup
// program may be started.
//
// The system-specific part only gathers facts (is the file signed, does the signature
// verify, who signed it); the decision from those facts is portable and lives in
// DecideSetupTrust.

#include <memory>
#include <string>

#include "sys/error.h"

namespace halvex::host {

enum class SignatureStatus {
    Unsigned,   // the file carries no signature
    Trusted,    // the signature verifies up to a trusted root and nothing in the chain is revoked
    Untrusted,  // a signature is present but does not verify (tampered, untrusted root, revoked...)
};

struct SignatureFacts {
    SignatureStatus status = SignatureStatus::Unsigned;
    // The signer certificate's subject name exactly as encoded in the certificate, compared
    // byte for byte; empty when no signer certificate could be read.
    std::string signerSubject;
    // The same subject as readable text ("CN=…, O=…, C=…"), for messages only.
    std::string signerName;
    // Why the signature did not verify, in the system's words (Untrusted only).
    std::string problem;
};

class CodeSignature {
public:
    virtual ~CodeSignature() = default;
    // Examines the signature of the program file at `path` (UTF-8). Never fails: a file
    // that cannot be checked is reported as Untrusted with the reason in `problem`. May
    // block while certificate revocation lists are fetched.
    virtual SignatureFacts examine(const std::string& path) = 0;
    // The same for the file of the running program.
    virtual SignatureFacts examineRunningProgram() = 0;
};

std::shared_ptr<CodeSignature> MakeCodeSignature();

// Whether a setup program with the signature `setup` may be started by a program whose
// own signature is `running`. Nullopt allows it; an error says why not.
//  - The setup program must carry a signature that verifies.
//  - When the running program is signed, the setup program's signer must have the same
//    subject as the running program's signer, so an update can only come from the
//    publisher of the installed program. A running program that is signed but whose
//    signer cannot be read allows nothing.
//  - When the running program is unsigned (a developer build), any trusted signer will do.
Status DecideSetupTrust(const SignatureFacts& setup, const SignatureFacts& running);

// Examines the setup program at `path` and the running program and applies
// DecideSetupTrust; the error reads "the setup program was not started: <reason>".
Status CheckSetupSignature(CodeSignature& signatures, const std::string& path);

}  // namespace halvex::host
