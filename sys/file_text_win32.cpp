/*
 * Reads and writes whole files through standard streams in binary mode, so line ends pass
 * unchanged; the mode argument is ignored.
 */
#include "sys/file_text.h"

#include <fstream>
#include <sstream>

namespace halvex::sys {

Result<std::string> readTextFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return Error("read " + path.string() + ": cannot open the file");
    std::ostringstream content;
    content << in.rdbuf();
    if (in.bad()) return Error("read " + path.string() + ": a read failed");
    return content.str();
}

Status writeTextFile(const std::filesystem::path& path, std::string_view content, unsigned) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    // Closing flushes the buffer, so the one test below covers a failed open, write or flush.
    out.close();
    if (!out) return Error("write " + path.string() + ": the file could not be written");
    return {};
}

}  // namespace halvex::sys
