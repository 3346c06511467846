#include "host/bridge/package_installer_linux.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>
#include <utility>

#include "host/bridge/update_folder_linux.h"
#include "sys/child_process.h"
#include "sys/posix_error_linux.h"

namespace halvex::host {

namespace {

// The hand-over is `pkexec apt-get install --yes --no-remove <path>`:
//  - apt-get is on every system that can install our .deb, resolves the package's
//    dependencies the way `apt install ./halvex_….deb` does for a first install, and runs
//    the package's maintainer scripts (which restart the manager);
//  - pkexec is where the user confirms: polkit's agent asks for an administrator's
//    consent, showing the command with the package's path. Desktop software centres
//    would also do, but which program opens a .deb varies from desktop to desktop (often
//    an archive viewer that installs nothing), while this works the same everywhere;
//  - "--yes" because apt-get runs without a terminal, so it could not ask again, and
//    "--no-remove" so that the consent can never remove another package: apt-get stops
//    instead.
// apt-get reads the file by its path, which is in the user's private update folder:
// only the user (who gives the consent) or root can change it between the check and the
// install.
std::vector<std::string> installerCommand(const std::string& elevation, const std::string& aptGet,
                                          const std::string& path) {
    return {elevation, aptGet, "install", "--yes", "--no-remove", path};
}

PackageResult rejected(std::string why) { return {PackageOutcome::Rejected, Error(std::move(why))}; }

// Closes the descriptor when the check is over, whatever its outcome.
struct HeldFile {
    int fd = -1;
    ~HeldFile() {
        if (fd >= 0) ::close(fd);
    }
};

class DebianPackageInstaller final : public PackageInstaller {
public:
    explicit DebianPackageInstaller(DebianPackageOptions options) : _options(std::move(options)) {
        if (!_options.start) _options.start = sys::startDetachedProgram;
    }

    PackageResult install(const std::string& path, const std::string& version) override {
        std::optional<std::string> folder = updateFolder();
        if (!folder) return {PackageOutcome::Failed, Error("there is no private update folder")};
        const std::string prefix = *folder + "/";
        const std::string name = path.compare(0, prefix.size(), prefix) == 0 ? path.substr(prefix.size()) : "";
        if (name.empty() || name.find('/') != std::string::npos || name.size() <= 4 ||
            name.compare(name.size() - 4, 4, ".deb") != 0)
            return rejected("the package " + path + " is not a .deb file in the update folder " + *folder);

        // Held open from the check to the hand-over: the check reads this very file, and
        // the hand-over goes ahead only while the path still names it.
        HeldFile held{::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC)};
        if (held.fd < 0) return {PackageOutcome::Rejected, sys::posixError("could not open the package " + path, errno)};
        struct stat opened {};
        if (::fstat(held.fd, &opened) != 0)
            return {PackageOutcome::Rejected, sys::posixError("could not examine the package " + path, errno)};
        if (!S_ISREG(opened.st_mode)) return rejected("the package " + path + " is not a file");
        if (opened.st_uid != ::geteuid()) return rejected("the package " + path + " belongs to another user");
        if ((opened.st_mode & 022) != 0) return rejected("the package " + path + " may be written by other users");

        if (auto wrong = checkPackage(held.fd, version)) return rejected("the package " + path + " " + wrong->message());

        struct stat named {};
        if (::lstat(path.c_str(), &named) != 0 || named.st_dev != opened.st_dev || named.st_ino != opened.st_ino)
            return rejected("the package " + path + " was replaced after its check");

        const std::string elevation =
            _options.elevationProgram.empty() ? sys::findOnPath("pkexec") : _options.elevationProgram;
        if (elevation.empty())
            return {PackageOutcome::Failed, Error("pkexec is not installed: the package cannot be installed")};
        if (auto failed = _options.start(installerCommand(elevation, _options.aptGet, path)))
            return {PackageOutcome::Failed, Error::prefixed("the package installer did not start", *failed)};
        return {PackageOutcome::Started, std::nullopt};
    }

private:
    std::optional<std::string> updateFolder() const {
        if (_options.updateFolder.empty()) return UpdateFolder();
        if (auto refused = EnsurePrivateFolder(_options.updateFolder)) return std::nullopt;
        return _options.updateFolder;
    }

    // dpkg-deb reads the file open at `fd` as its standard input, named through
    // /proc/self/fd/0 (a seekable reopening of the same file): first the whole archive
    // (its file list, which fails on a truncated or damaged package), then the fields.
    Status checkPackage(int fd, const std::string& version) {
        const std::string self = "/proc/self/fd/0";
        auto contents = readPackage({_options.dpkgDeb, "--contents", self}, fd, 0);
        if (!contents) return Error::prefixed("could not be checked", contents.error());
        if (!contents->finished || contents->exitCode != 0) return Error("is not a complete Debian package");
        auto fields = readPackage({_options.dpkgDeb, "--field", self, "Package", "Version"}, fd, 64 * 1024);
        if (!fields) return Error::prefixed("could not be checked", fields.error());
        if (!fields->finished || fields->exitCode != 0) return Error("is not a Debian package");
        const PackageFields found = ParsePackageFields(fields->output);
        if (found.package != kUpdatePackageName)
            return Error("is the package \"" + found.package + "\", not \"" + kUpdatePackageName + "\"");
        if (found.version != version)
            return Error("has the version \"" + found.version + "\", not the announced \"" + version + "\"");
        return std::nullopt;
    }

    // Runs dpkg-deb on the held file as its standard input, keeping `maxOutput` bytes of
    // what it prints; one still running at the check's limit is stopped.
    Result<sys::ProgramRun> readPackage(std::vector<std::string> argv, int fd, std::size_t maxOutput) const {
        sys::ChildOptions options;
        options.argv = std::move(argv);
        options.inputFd = fd;
        options.streams = sys::ChildStreams::outputOnly;
        return sys::runAndCollect(options, _options.checkLimit, sys::AtLimit::stop, maxOutput);
    }

    DebianPackageOptions _options;
};

}  // namespace

PackageFields ParsePackageFields(const std::string& output) {
    PackageFields fields;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        const std::string key = line.substr(0, colon);
        std::string value = line.substr(colon + 1);
        const auto start = value.find_first_not_of(" \t");
        const auto end = value.find_last_not_of(" \t\r");
        value = start == std::string::npos ? "" : value.substr(start, end - start + 1);
        if (key == "Package") fields.package = value;
        if (key == "Version") fields.version = value;
    }
    return fields;
}

std::shared_ptr<PackageInstaller> MakeDebianPackageInstaller(DebianPackageOptions options) {
    return std::make_shared<DebianPackageInstaller>(std::move(options));
}

std::shared_ptr<PackageInstaller> MakePackageInstaller() { return MakeDebianPackageInstaller({}); }

}  // namespace halvex::host
