#include "service/caller_check.h"

#include "sys/paths.h"

namespace halvex::svc {
namespace {

bool equalIgnoringCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

}  // namespace

TrustRule trustRuleForThisInstall() {
    TrustRule rule;
    rule.installDir = sys::installDir();
    rule.hostProgram = sys::hostProgramName();
    rule.ownExe = sys::executablePath();
    rule.windowsPaths = sys::hostProgramName().ends_with(".exe");
    return rule;
}

bool trusted(const Caller& caller, const TrustRule& rule) {
    if (rule.installDir.empty()) return false;
    auto clean = [&](const std::string& path) {
        return rule.windowsPaths ? sys::cleanWindowsPath(path) : sys::cleanPosixPath(path);
    };
    const std::string separator = rule.windowsPaths ? "\\" : "/";
    // Windows file names ignore letter case; POSIX ones do not, so there a name that
    // differs only in case is another file and must not pass.
    auto samePath = [&](const std::string& a, const std::string& b) {
        return rule.windowsPaths ? equalIgnoringCase(a, b) : a == b;
    };
    const std::string callerPath = clean(caller.exe);
    if (samePath(callerPath, clean(rule.installDir + separator + rule.hostProgram))) return true;
    if (!rule.ownExe.empty() && samePath(callerPath, clean(rule.ownExe))) return caller.elevated;
    return false;
}

}  // namespace halvex::svc
