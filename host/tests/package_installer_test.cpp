// The Linux package installer: which files it takes (real packages made with dpkg-deb,
// real folders and links), and what it hands to the package installer (a recording seam
// instead of pkexec).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "fake_socket_server.h"
#include "host/bridge/package_installer_linux.h"
#include "sys/child_process.h"

namespace halvex::host {
namespace {

using test::TempDir;

// Runs a program to its end (dpkg-deb here), its output the test's own.
Result<sys::ProgramRun> run(std::vector<std::string> argv, std::chrono::milliseconds limit) {
    sys::ChildOptions options;
    options.argv = std::move(argv);
    options.streams = sys::ChildStreams::inherited;
    return sys::runAndCollect(options, limit);
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

class PackageInstallerTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto dpkgDeb = run({"dpkg-deb", "--version"}, std::chrono::seconds(10));
        // Covers a program that could not be started, did not finish in time or failed. Skipping
        // in SetUp() also skips the test body.
        if (!dpkgDeb || !dpkgDeb->finished || dpkgDeb->exitCode != 0) GTEST_SKIP() << "dpkg-deb is not installed";
        // Mode 0700 is part of the setup: the installer takes nothing from a folder others may
        // enter.
        ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
        options.updateFolder = folder;
        options.elevationProgram = "/usr/bin/pkexec";
        // Stands in for starting pkexec: it keeps the argument list and returns `startError`,
        // which is empty, meaning success, by default. The value is read at the time of the call,
        // so a test may still set it after SetUp().
        options.start = [this](const std::vector<std::string>& argv) -> Status {
            started.push_back(argv);
            return startError;
        };
    }

    // A package made by dpkg-deb, with some content so that a cut one is missing a part.
    std::string makePackage(const std::string& file, const std::string& name, const std::string& version) {
        // Name and version are in the folder name, so several packages built in one test do not
        // share a tree.
        const std::string root = dir / ("root-" + name + "-" + version);
        ::mkdir(root.c_str(), 0755);
        ::mkdir((root + "/DEBIAN").c_str(), 0755);
        ::mkdir((root + "/usr").c_str(), 0755);
        writeFile(root + "/DEBIAN/control", "Package: " + name + "\nVersion: " + version +
                                                "\nArchitecture: all\nMaintainer: Test <test@example.invalid>\n"
                                                "Description: a test package\n");
        std::string filler;
        // The numbers look irregular (0, 7919, 5831 and so on), so gzip cannot shrink them to
        // almost nothing. The data part stays large, and a cut at three quarters falls inside it.
        for (int i = 0; i < 20000; ++i) filler += std::to_string(i * 7919 % 10007) + "\n";
        writeFile(root + "/usr/filler", filler);
        // Built outside the update folder; tests rename it into place, which keeps its 0600 mode.
        const std::string out = dir / file;
        // --root-owner-group records the files as owned by root without the test having to run as
        // root.
        auto built = run({"dpkg-deb", "--root-owner-group", "-Zgzip", "--build", root, out},
                                std::chrono::seconds(30));
        // EXPECT, because ASSERT returns without a value and cannot be used in a function that
        // returns a string.
        EXPECT_TRUE(built && built->exitCode == 0) << "dpkg-deb --build failed";
        ::chmod(out.c_str(), 0600);
        return out;
    }

    std::string inFolder(const std::string& name) const { return folder + "/" + name; }

    PackageResult install(const std::string& path, const std::string& version = "1.2.0") {
        // Makes a new installer from the current options for each call. The default version
        // matches the packages named "good", so tests about other faults need not pass one.
        return MakeDebianPackageInstaller(options)->install(path, version);
    }

    // Must stay ahead of `folder`, whose path is built from it.
    TempDir dir;
    std::string folder = dir / "HalvexUpdate";
    DebianPackageOptions options;
    std::vector<std::vector<std::string>> started;
    Status startError;
};

// The checked package goes to `pkexec apt-get install` by its path in the private folder,
// one argument each, nothing else.
TEST_F(PackageInstallerTest, HandsTheCheckedPackageToAptThroughPkexec) {
    const std::string package = inFolder("update-20.deb");
    ::rename(makePackage("good.deb", "halvex", "1.2.0").c_str(), package.c_str());

    PackageResult r = install(package);
    // The error is looked at only if it exists, since a failure without one should be reported and
    // not crash the test.
    ASSERT_EQ(r.outcome, PackageOutcome::Started) << (r.error ? r.error->message() : "");
    ASSERT_EQ(started.size(), 1u);
    // Compared as a list, not as a joined line, so a path can never be split into several
    // arguments. --no-remove makes apt-get stop rather than remove other packages.
    EXPECT_EQ(started[0], (std::vector<std::string>{"/usr/bin/pkexec", "/usr/bin/apt-get", "install", "--yes",
                                                    "--no-remove", package}));
}

// Files that are not the announced package, or not where packages are taken from, are
// refused and never reach the installer.
TEST_F(PackageInstallerTest, RefusesAnythingButTheAnnouncedPackageInThePrivateFolder) {
    const std::string good = makePackage("good.deb", "halvex", "1.2.0");
    const std::string bytes = readFile(good);
    ::rename(makePackage("other.deb", "halvex-tools", "1.2.0").c_str(), inFolder("other-name.deb").c_str());
    ::rename(makePackage("old.deb", "halvex", "1.1.0").c_str(), inFolder("old-version.deb").c_str());
    // The small control part comes first in a .deb, so name and version survive the cut and only
    // the data is incomplete. Reading the fields alone would accept this file.
    writeFile(inFolder("cut.deb"), bytes.substr(0, bytes.size() * 3 / 4));
    // Holds the right fields as plain text, so matching the text is not enough either.
    writeFile(inFolder("text.deb"), "Package: halvex\nVersion: 1.2.0\n");
    writeFile(inFolder("empty.deb"), "");
    writeFile(inFolder("good.bin"), bytes);
    // The outside and .bin copies have the bytes of the good package, so only their place or name
    // can be what is refused.
    writeFile(dir / "outside.deb", bytes);
    ::symlink(good.c_str(), inFolder("link.deb").c_str());
    writeFile(inFolder("shared.deb"), bytes);
    ::chmod(inFolder("shared.deb").c_str(), 0666);
    // Private modes for the rest, so that "may be written by other users" cannot be the reason by
    // accident.
    for (const char* name : {"cut.deb", "text.deb", "empty.deb", "good.bin"}) ::chmod(inFolder(name).c_str(), 0600);
    ::chmod((dir / "outside.deb").c_str(), 0600);

    struct Case {
        std::string path;
        const char* why;  // part of the reason given
    };
    // The path with `..` begins with the update folder and yet leaves it, so comparing the start
    // of the path would not do. The link leads to a good package but is refused at opening, with
    // the same words as a missing file.
    const Case cases[] = {
        {inFolder("other-name.deb"), "is the package \"halvex-tools\", not \"halvex\""},
        {inFolder("old-version.deb"), "has the version \"1.1.0\", not the announced \"1.2.0\""},
        {inFolder("cut.deb"), "is not a complete Debian package"},
        {inFolder("text.deb"), "is not a complete Debian package"},
        {inFolder("empty.deb"), "is not a complete Debian package"},
        {inFolder("good.bin"), "is not a .deb file in the update folder"},
        {inFolder("missing.deb"), "could not open"},
        {dir / "outside.deb", "is not a .deb file in the update folder"},
        {folder + "/../outside.deb", "is not a .deb file in the update folder"},
        {inFolder("link.deb"), "could not open"},
        {inFolder("shared.deb"), "may be written by other users"},
    };
    for (const auto& c : cases) {
        PackageResult r = install(c.path);
        // Rejected is the verdict on a file. Trouble with the folder or with starting the
        // installer gives Failed instead.
        EXPECT_EQ(r.outcome, PackageOutcome::Rejected) << c.path;
        ASSERT_TRUE(r.error) << c.path;
        EXPECT_NE(r.error->message().find(c.why), std::string::npos) << c.path << ": " << r.error->message();
    }
    EXPECT_TRUE(started.empty());
}

// A folder that is not the user's own private one gives nothing at all: not a link to a
// private folder, not one others may enter, not another user's.
TEST_F(PackageInstallerTest, TakesNothingFromAFolderThatIsNotPrivate) {
    const std::string good = makePackage("good.deb", "halvex", "1.2.0");
    // Puts a good, private package at the usual path each time, through whatever `folder` is at
    // that moment, so that only the folder can be the cause of the refusal.
    auto expectRefused = [&](const char* what) {
        std::string copy = inFolder("update-20.deb");
        writeFile(copy, readFile(good));
        ::chmod(copy.c_str(), 0600);
        PackageResult r = install(copy);
        EXPECT_EQ(r.outcome, PackageOutcome::Failed) << what;
        EXPECT_TRUE(started.empty()) << what;
    };

    ::chmod(folder.c_str(), 0755);
    expectRefused("open to others");
    ::chmod(folder.c_str(), 0700);

    // The folder is moved aside with its 0700 mode and replaced by a link to it, then moved back
    // so the last case begins with a real folder again.
    const std::string real = dir / "real-folder";
    ::rename(folder.c_str(), real.c_str());
    ::symlink(real.c_str(), folder.c_str());
    expectRefused("a link");
    ::unlink(folder.c_str());
    ::rename(real.c_str(), folder.c_str());

    // Needs root to change the owner; root can still write the package into a folder it does not
    // own, so the helper works here too.
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
        expectRefused("another user's");
        ASSERT_EQ(::chown(folder.c_str(), 0, 0), 0);
    }
}

TEST_F(PackageInstallerTest, AnInstallerThatCannotStartFails) {
    const std::string package = inFolder("update-20.deb");
    ::rename(makePackage("good.deb", "halvex", "1.2.0").c_str(), package.c_str());
    // Set after SetUp(), which works because the start function reads it only when called.
    startError = Error("could not start /usr/bin/pkexec: No such file or directory");
    PackageResult r = install(package);
    EXPECT_EQ(r.outcome, PackageOutcome::Failed);
    ASSERT_TRUE(r.error);
    // The reason from the start function is kept whole behind a prefix that says which step
    // failed.
    EXPECT_EQ(r.error->message(),
              "the package installer did not start: could not start /usr/bin/pkexec: No such file or directory");
}

TEST(PackageFields, ReadsTheNamedFieldsOfDpkgDebOutput) {
    // Spaces around a value are dropped, so " 1.0.0-2 " becomes "1.0.0-2"; otherwise the
    // comparison with the announced version would fail. Fields other than the two are passed over.
    PackageFields f = ParsePackageFields("Package: halvex\nVersion:  1.0.0-2 \nArchitecture: amd64\n");
    EXPECT_EQ(f.package, "halvex");
    EXPECT_EQ(f.version, "1.0.0-2");
    // A line without a colon is ignored, and a field without a value reads the same as a missing
    // one: empty. The new result also replaces both values from above.
    f = ParsePackageFields("garbage\nVersion:\n");
    EXPECT_EQ(f.package, "");
    EXPECT_EQ(f.version, "");
}

}  // namespace
}  // namespace halvex::host
