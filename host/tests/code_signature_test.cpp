// Which downloaded setup programs may start: the decision from signature facts, and the
// launcher that refuses to start a program the decision rejects.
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
#include "host/bridge/setup_launcher.h"

namespace halvex::host {
namespace {

using test::TempDir;

const SignatureFacts kUnsigned{SignatureStatus::Unsigned, {}, {}, {}};
const std::string kOurName = "CN=Halvex Ltd, C=GB";
const SignatureFacts kOurs{SignatureStatus::Trusted, std::string("0\x0b\x31\0ours", 8), kOurName, {}};
const SignatureFacts kTheirs{
    SignatureStatus::Trusted, std::string("0\x0b\x31\0them", 8), "CN=Someone Else", {}};
// Differs from kOurs only after an embedded zero byte: subjects are compared as bytes.
const SignatureFacts kOursLookalike{
    SignatureStatus::Trusted, std::string("0\x0b\x31\0oury", 8), "CN=Halvex Ltd, C=US", {}};
const SignatureFacts kRevoked{SignatureStatus::Untrusted, kOurs.signerSubject, kOurName,
                              "The certificate is revoked."};
const SignatureFacts kUnreadable{SignatureStatus::Untrusted, {}, {}, "The revocation server was offline."};

TEST(SetupTrust, DecidesFromTheSetupAndTheRunningProgram) {
    struct Case {
        const char* name;
        SignatureFacts setup;
        SignatureFacts running;
        const char* denial;  // null: allowed
    };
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
            EXPECT_FALSE(decision) << c.name << ": " << decision->message();
        } else {
            ASSERT_TRUE(decision) << c.name;
            EXPECT_EQ(decision->message(), c.denial) << c.name;
        }
    }
}

class FakeCodeSignature : public CodeSignature {
public:
    FakeCodeSignature(SignatureFacts setup, SignatureFacts running) : _setup(setup), _running(running) {}
    SignatureFacts examine(const std::string& path) override {
        std::ifstream in(path);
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

bool fileExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// A file swapped in at the setup's path while its signature is being checked is not
// what starts: the launcher runs the file it checked.
TEST(SetupLauncher, StartsTheFileThatWasCheckedNotWhatItsPathNamesLater) {
    TempDir dir;
    const std::string setup = dir / "update.exe";
    const std::string planted = dir / "planted";
    const std::string ran = dir / "ran";
    std::ofstream(setup) << "#!/bin/sh\necho checked > '" << ran << ".tmp' && mv '" << ran << ".tmp' '" << ran << "'\n";
    std::ofstream(planted) << "#!/bin/sh\necho planted > '" << ran << ".tmp' && mv '" << ran << ".tmp' '" << ran << "'\n";
    ::chmod(setup.c_str(), 0755);
    ::chmod(planted.c_str(), 0755);
    auto signatures = std::make_shared<FakeCodeSignature>(kOurs, kOurs);
    signatures->duringCheck = [&] { ASSERT_EQ(::rename(planted.c_str(), setup.c_str()), 0); };

    LaunchResult r = MakeSetupLauncher(signatures)->launch(setup, nullptr);
    ASSERT_EQ(r.outcome, LaunchOutcome::Started) << (r.error ? r.error->message() : "");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!fileExists(ran) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::ifstream in(ran);
    std::string who;
    in >> who;
    EXPECT_EQ(who, "checked");
}

// The real launcher with the facts of each case: a rejected setup program never runs and
// the failure says why; an accepted one runs.
TEST(SetupLauncher, StartsOnlySetupProgramsWhoseSignatureIsAccepted) {
    struct Case {
        const char* name;
        SignatureFacts setup;
        SignatureFacts running;
        const char* denial;  // null: started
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
        std::ofstream(setup) << "#!/bin/sh\ntouch '" << setup << ".ran'\n";
        ::chmod(setup.c_str(), 0755);
        auto signatures = std::make_shared<FakeCodeSignature>(c.setup, c.running);
        LaunchResult r = MakeSetupLauncher(signatures)->launch(setup, nullptr);
        EXPECT_NE(signatures->examinedText.find(setup + ".ran"), std::string::npos) << c.name;
        if (!c.denial) {
            EXPECT_EQ(r.outcome, LaunchOutcome::Started) << c.name;
        } else {
            EXPECT_EQ(r.outcome, LaunchOutcome::Failed) << c.name;
            ASSERT_TRUE(r.error) << c.name;
            EXPECT_EQ(r.error->message(), c.denial) << c.name;
        }
    }
    // The accepted program, launched last, has run; none of the rejected ones has.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!fileExists(dir / "same-publisher.setup.ran") && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(fileExists(dir / "same-publisher.setup.ran"));
    for (const auto& c : cases) {
        if (c.denial) {
            EXPECT_FALSE(fileExists(dir / (std::string(c.name) + ".setup.ran"))) << c.name;
        }
    }
}

}  // namespace
}  // namespace halvex::host
