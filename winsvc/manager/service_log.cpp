#include "winsvc/manager/service_log.h"

#include <filesystem>
#include <system_error>

#include "sys/paths.h"
#include "winsvc/manager/private_file.h"

namespace halvex::svc {

Status openLog(Logger& log, const std::string& dataDir) {
    namespace fs = std::filesystem;
    const std::string path = sys::joinPath(dataDir, "service.log");
    std::error_code ec;
    std::uintmax_t size = fs::file_size(fs::path(reinterpret_cast<const char8_t*>(path.c_str())), ec);
    if (!ec && size > kLogRotateBytes) {
        // Not fatal: a log that cannot be moved aside keeps growing.
        (void)replaceFile(path, path + ".old");
    }

    Result<std::FILE*> file = openPrivateAppend(path);
    if (!file) return file.error();
    std::setvbuf(*file, nullptr, _IONBF, 0);  // each line reaches the file at once
    log.setOutput(*file);
    return {};
}

}  // namespace halvex::svc
