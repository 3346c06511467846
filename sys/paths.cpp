/*
 * Shortens POSIX and Windows paths by their text alone, without looking at the disk, so links are
 * not followed. Each public function first settles what ".." may not remove (a root, a drive, a
 * share) and hands the remainder to cleanElements, which splits it, drops elements and joins the
 * rest. A result with nothing left in it becomes ".".
 */
#include "sys/paths.h"

#include <vector>

namespace halvex::sys {
namespace {

// Cleans the part after any root/volume prefix. `rooted` tells whether a separator
// precedes it, in which case ".." cannot climb above it.
std::string cleanElements(const std::string& rest, bool rooted, char separator, bool isSeparator(char)) {
    std::vector<std::string> parts;
    std::string element;
    auto flush = [&] {
        if (element.empty() || element == ".") {
        } else if (element == "..") {
            // Only a real name is removed by "..". Unrooted "a/../../b" pops "a", keeps the second
            // ".." and gives "../b"; rooted "/../b" gives "/b".
            if (!parts.empty() && parts.back() != "..")
                parts.pop_back();
            else if (!rooted)
                parts.push_back("..");
        } else {
            parts.push_back(element);
        }
        element.clear();
    };
    for (char c : rest) {
        if (isSeparator(c))
            flush();
        else
            element += c;
    }
    // The last element has no separator after it, so the loop leaves it unflushed.
    flush();

    std::string out = rooted ? std::string(1, separator) : std::string();
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out += separator;
        out += parts[i];
    }
    return out;
}

bool isSlash(char c) { return c == '/'; }
bool isWindowsSeparator(char c) { return c == '/' || c == '\\'; }
bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

std::string cleanPosixPath(const std::string& path) {
    if (path.empty()) return ".";
    bool rooted = path[0] == '/';
    std::string out = cleanElements(path, rooted, '/', isSlash);
    return out.empty() ? "." : out;
}

std::string cleanWindowsPath(const std::string& path) {
    if (path.empty()) return ".";
    // The volume: "C:", or "\\server\share" (also "\\?\..." and "\\.\..." forms).
    std::string volume;
    std::size_t pos = 0;
    if (path.size() >= 2 && isLetter(path[0]) && path[1] == ':') {
        volume = path.substr(0, 2);
        pos = 2;
    } else if (path.size() >= 2 && isWindowsSeparator(path[0]) && isWindowsSeparator(path[1])) {
        // Two elements after the leading separators belong to the volume.
        std::size_t i = 2;
        for (int element = 0; element < 2 && i <= path.size(); ++element) {
            while (i < path.size() && !isWindowsSeparator(path[i])) ++i;
            if (element == 0 && i < path.size()) ++i;
        }
        // For "//server/share/a" i is 14 here: the volume becomes "\\server\share", and the rest,
        // "/a", counts as rooted.
        volume = "\\\\" + path.substr(2, i - 2);
        for (char& c : volume)
            if (c == '/') c = '\\';
        pos = i;
    }
    std::string rest = path.substr(pos);
    bool rooted = !rest.empty() && isWindowsSeparator(rest[0]);
    std::string cleaned = cleanElements(rest, rooted, '\\', isWindowsSeparator);
    // A volume can stand on its own: "C:x\.." gives "C:", not ".".
    if (cleaned.empty() && volume.empty()) return ".";
    return volume + cleaned;
}

}  // namespace halvex::sys
