#pragma once
// The program a process runs, from its /proc/<pid>/exe link. When the file was replaced or
// removed after the process started (a package upgrade replaces the programs under a
// running app and manager), the kernel appends " (deleted)" to the link's text; the path
// the process was started from is still what identifies it. Only root can replace files
// in the programs' folder, so the mark says nothing about who runs the process.
#include <string>
#include <string_view>

namespace halvex::sys {

inline std::string programPathFromExeLink(std::string link) {
    constexpr std::string_view kDeleted = " (deleted)";
    if (link.size() > kDeleted.size() && link.ends_with(kDeleted)) link.resize(link.size() - kDeleted.size());
    return link;
}

}  // namespace halvex::sys
