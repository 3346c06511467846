// Which downloaded setup programs may start: the decision from signature facts, and the
// check a launcher runs on the file before it starts it.
#include "host/bridge/code_signature.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>

#include "fake_socket_server.h"

namespace halvex::host {
namespace {

using test::TempDir;

// Serves both sides of the tables: as the running program it is a developer build, which has no
// publisher to hold a setup to, and as the setup it is refused.
const SignatureFacts kUnsigned{SignatureStatus::Unsigned, {}, {}, {}};
const std::string kOurName = "CN=Halvex Ltd, C=GB";
// The explicit length 8 keeps the four bytes after the embedded zero. Built from the bare literal,
// the string would end at the zero with three bytes left, and the subjects of kOurs, kTheirs and
// kOursLookalike would all be equal, so the cases about another publisher could not tell them
// apart.
const SignatureFacts kOurs{SignatureStatus::Trusted, std::string("0\x0b\x31\0ours", 8), kOurName, {}};
const SignatureFacts kTheirs{
    SignatureStatus::Trusted, std::string("0\x0b\x31\0them", 8), "CN=Someone Else", {}};
// Differs from kOurs only after an embedded zero byte: subjects are compared as bytes.
const SignatureFacts kOursLookalike{
    SignatureStatus::Trusted, std::string("0\x0b\x31\0oury", 8), "CN=Halvex Ltd, C=US", {}};
// Same subject bytes as kOurs but a failed chain: as a setup it can only be refused for the chain,
// and as the running program it still tells which publisher to expect. It copies from kOurs, so it
// must stay below it; constants in one file are initialised in the order they stand.
const SignatureFacts kRevoked{SignatureStatus::Untrusted, kOurs.signerSubject, kOurName,
                              "The certificate is revoked."};
// Has no subject, unlike kRevoked, so as the running program it leaves nothing to compare a setup
// with.
const SignatureFacts kUnreadable{SignatureStatus::Untrusted, {}, {}, "The revocation server was offline."};

// An unsigned or untrusted setup is refused for that reason whatever program is running. Only a
// trusted setup is weighed against the running program: an unsigned one accepts it, one with a
// known subject demands the same bytes, and one that is signed but has no subject refuses it.
TEST(SetupTrust, DecidesFromTheSetupAndTheRunningProgram) {
    struct Case {
        const char* name;
        SignatureFacts setup;
        SignatureFacts running;
        const char* denial;  // null: allowed
    };
    // Subjects decide and names only explain: the lookalike differs from kOurs in its last subject
    // byte, yet the message quotes the two readable names. An empty name is shown as "unknown".
    const Case cases[] = {
        {"developer build takes any trusted publisher", kTheirs, kUnsigned, nullptr},
        {"same publisher as the running program", kOurs, kOurs, nullptr},
        {"running program's chain fails but its publisher is known", kOurs, kRevoked, nullptr},
        {"another publisher", kTheirs, kOurs,
         "it is signed by another publisher (\"CN=Someone Else\", expected \"CN=Halvex Ltd, C=GB\")"},
        {"subjects equal up to a zero byte only", kOursLookalike, kOurs,
         "it is signed by another publisher (\"CN=Halvex Ltd, C=US\", expected \"CN=Halvex Ltd, C=GB\")"},
        {"trusted setup without a readable signer",
         {SignatureStatus::Trusted, {}, {}, {}},
         kOurs,
         "it is signed by another publisher (\"unknown\", expected \"CN=Halvex Ltd, C=GB\")"},
        {"unsigned setup, developer build", kUnsigned, kUnsigned, "it is not signed"},
        {"unsigned setup, signed program", kUnsigned, kOurs, "it is not signed"},
        {"untrusted chain, even from the same publisher", kRevoked, kOurs,
         "its signature is not trusted: The certificate is revoked."},
        {"untrusted chain, developer build", kRevoked, kUnsigned,
         "its signature is not trusted: The certificate is revoked."},
        {"untrusted without a reason",
         {SignatureStatus::Untrusted, {}, {}, {}},
         kUnsigned,
         "its signature is not trusted"},
        {"running program signed but its publisher unreadable", kOurs, kUnreadable,
         "the publisher of the running program could not be read: The revocation server was offline."},
    };
    for (const auto& c : cases) {
        Status decision = DecideSetupTrust(c.setup, c.running);
        if (!c.denial) {
            // An empty Status means allowed. The message after << is evaluated only when the
            // expectation fails, and then the Status does hold an error, so the dereference is
            // valid.
            EXPECT_FALSE(decision) << c.name << ": " << decision->message();
        } else {
            // ASSERT rather than EXPECT, because the next line dereferences the decision; an empty
            // one ends the test here.
            ASSERT_TRUE(decision) << c.name;
            EXPECT_EQ(decision->message(), c.denial) << c.name;
        }
    }
}

// Returns scripted facts whatever the file holds, but really reads the file, so a test can prove
// that the path it passed on was the one examined.
class FakeCodeSignature : public CodeSignature {
public:
    FakeCodeSignature(SignatureFacts setup, SignatureFacts running) : _setup(setup), _running(running) {}
    SignatureFacts examine(const std::string& path) override {
        std::ifstream in(path);
        // A file that cannot be opened leaves the text empty, which a test then sees as a mismatch
        // with the content it wrote.
        examinedText.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (duringCheck) duringCheck();
        return _setup;
    }
    SignatureFacts examineRunningProgram() override { return _running; }
    std::string examinedText;               // what the checked file held
    std::function<void()> duringCheck;      // runs while the check is under way

private:
    SignatureFacts _setup, _running;
};

// The check a launcher runs before a start: the file at the path is examined and the
// decision applied, its reason prefixed. (The Windows launcher starts what passes; the
// Linux one starts nothing, see linux_platform_test.)
TEST(SetupTrust, CheckSetupSignatureExaminesTheFileAndDecides) {
    struct Case {
        const char* name;
        SignatureFacts setup;
        SignatureFacts running;
        const char* denial;  // null: allowed
    };
    const Case cases[] = {
        {"another-publisher", kTheirs, kOurs,
         "the setup program was not started: it is signed by another publisher (\"CN=Someone Else\", "
         "expected \"CN=Halvex Ltd, C=GB\")"},
        {"unsigned", kUnsigned, kUnsigned, "the setup program was not started: it is not signed"},
        {"untrusted", kRevoked, kUnsigned,
         "the setup program was not started: its signature is not trusted: The certificate is revoked."},
        {"same-publisher", kOurs, kOurs, nullptr},
    };
    TempDir dir;
    for (const auto& c : cases) {
        std::string setup = dir / (std::string(c.name) + ".setup");
        // The unnamed stream closes at the end of this statement, so the content is on disk before
        // the check reads it. Each file holds its own case name, which makes a mixed-up path
        // visible.
        std::ofstream(setup) << c.name;
        FakeCodeSignature signatures(c.setup, c.running);
        Status decision = CheckSetupSignature(signatures, setup);
        // Holds for refused and allowed cases alike: the file is examined before either answer is
        // given.
        EXPECT_EQ(signatures.examinedText, c.name) << c.name;
        if (!c.denial) {
            EXPECT_FALSE(decision) << c.name;
        } else {
            ASSERT_TRUE(decision) << c.name;
            EXPECT_EQ(decision->message(), c.denial) << c.name;
        }
    }
}

}  // namespace
}  // namespace halvex::host
