/*
 * Reads the script gate from a settings file. The file is opened again on each query, so an edit
 * takes effect without a restart, and scriptGateIn() does the parsing on plain text, apart from
 * any file access.
 */
#include <charconv>
#include <fstream>
#include <sstream>
#include <string>

#include "sys/text.h"
#include "service/wgtunnel/system/linux_parts.h"

namespace halvex::tunnel {
namespace {

bool sameLetters(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
    return true;
}

class FileAdminSettings final : public AdminSettings {
public:
    explicit FileAdminSettings(std::filesystem::path path) : _path(std::move(path)) {}
    bool dangerousScriptExecution() override {
        std::ifstream in(_path);
        if (!in) return false;
        std::ostringstream text;
        text << in.rdbuf();
        return scriptGateIn(text.str());
    }

private:
    std::filesystem::path _path;
};

}  // namespace

// The last matching line wins, even a malformed one: "= 1" followed by "= yes" ends as off. Names
// match regardless of case.
bool scriptGateIn(std::string_view text) {
    bool on = false;
    std::istringstream lines{std::string(text)};
    for (std::string line; std::getline(lines, line);) {
        std::string_view rest = line;
        rest = rest.substr(0, rest.find('#'));
        std::size_t equals = rest.find('=');
        if (equals == std::string_view::npos) continue;
        if (!sameLetters(sys::trimmed(rest.substr(0, equals)), "DangerousScriptExecution")) continue;
        std::string_view value = sys::trimmed(rest.substr(equals + 1));
        long long number = 0;
        auto [end, err] = std::from_chars(value.data(), value.data() + value.size(), number);
        // The whole value must be a number that fits. "1 # note" is on, since the comment was cut
        // and the rest trimmed; "0", "1x", an empty value and an overflowing one are off.
        on = err == std::errc() && end == value.data() + value.size() && number != 0;
    }
    return on;
}

std::unique_ptr<AdminSettings> makeFileAdminSettings(std::filesystem::path path) {
    return std::make_unique<FileAdminSettings>(std::move(path));
}

}  // namespace halvex::tunnel
