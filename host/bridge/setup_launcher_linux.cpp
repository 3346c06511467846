#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "host/bridge/child_process.h"
#include "host/bridge/setup_launcher.h"
#include "sys/posix_error_linux.h"

namespace halvex::host {

namespace {

// The folder that holds the user's private run-time files: $XDG_RUNTIME_DIR (made by the
// login manager, only the user's), else the user's cache folder. Empty when neither is known.
std::string privateBase() {
    for (const char* name : {"XDG_RUNTIME_DIR", "XDG_CACHE_HOME"}) {
        const char* value = std::getenv(name);
        if (value && value[0] == '/') return value;
    }
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/') return std::string(home) + "/.cache";
    return {};
}

// Makes `dir` if it is missing and accepts it only as a real folder (not a link) of this
// user that nobody else may enter: another user must not be able to plant or swap a file
// in it between the download and the start.
Status ensurePrivateFolder(const std::string& dir) {
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return sys::posixError("could not make the update folder " + dir, errno);
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0) return sys::posixError("could not examine the update folder " + dir, errno);
    if (!S_ISDIR(st.st_mode)) return Error("the update folder " + dir + " is not a folder");
    if (st.st_uid != ::geteuid()) return Error("the update folder " + dir + " belongs to another user");
    if ((st.st_mode & 077) != 0) return Error("the update folder " + dir + " is open to other users");
    return std::nullopt;
}

class LinuxSetupLauncher final : public SetupLauncher {
public:
    explicit LinuxSetupLauncher(std::shared_ptr<CodeSignature> signatures)
        : _signatures(std::move(signatures)) {}

    std::optional<std::string> cacheDir() override {
        const std::string base = privateBase();
        if (base.empty()) return std::nullopt;
        const std::string dir = base + "/HalvexUpdate";
        if (auto refused = ensurePrivateFolder(dir)) {
            std::fprintf(stderr, "[Update] %s\n", refused->message().c_str());
            return std::nullopt;
        }
        return dir;
    }

    LaunchResult launch(const std::string& path, void*) override {
        // The program is held open from the check to the start, and started through that
        // descriptor: a file put at `path` meanwhile is neither checked nor run.
        const int program = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (program < 0)
            return {LaunchOutcome::Failed, sys::posixError("could not open the setup program " + path, errno)};
        const std::string heldPath = "/proc/self/fd/" + std::to_string(program);
        LaunchResult result{LaunchOutcome::Started, std::nullopt};
        if (auto denied = CheckSetupSignature(*_signatures, heldPath)) {
            result = {LaunchOutcome::Failed, *denied};
        } else if (auto failed = StartDetachedFile(program, {path, "/SILENT", "/SUPPRESSMSGBOXES", "/NORESTART"})) {
            // The same switches as on Windows, one argument each; no shell sees the path.
            result = {LaunchOutcome::Failed, *failed};
        }
        ::close(program);
        return result;
    }

private:
    std::shared_ptr<CodeSignature> _signatures;
};

}  // namespace

std::shared_ptr<SetupLauncher> MakeSetupLauncher(std::shared_ptr<CodeSignature> signatures) {
    return std::make_shared<LinuxSetupLauncher>(std::move(signatures));
}

}  // namespace halvex::host
