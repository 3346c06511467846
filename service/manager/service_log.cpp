#include "service/manager/service_log.h"

#include <filesystem>
#include <memory>
#include <system_error>

#include "sys/paths.h"
#include "service/manager/private_file.h"

namespace halvex::svc {
namespace {

std::uintmax_t sizeOf(const std::string& path) {
    std::error_code ec;
    std::uintmax_t size =
        std::filesystem::file_size(std::filesystem::path(reinterpret_cast<const char8_t*>(path.c_str())), ec);
    return ec ? 0 : size;
}

Result<std::FILE*> openUnbuffered(const std::string& path) {
    Result<std::FILE*> file = openPrivateAppend(path);
    if (file) std::setvbuf(*file, nullptr, _IONBF, 0);  // each line reaches the file at once
    return file;
}

// The open log file and its size; called under the logger's lock.
class RotatingFile {
public:
    RotatingFile(std::string path, std::FILE* file, std::uintmax_t size, std::uintmax_t maxBytes)
        : _path(std::move(path)), _file(file), _size(size), _maxBytes(maxBytes) {}
    ~RotatingFile() {
        if (_file) std::fclose(_file);
    }

    void write(const std::string& line) {
        if (_size > _maxBytes) rotate();
        if (_file) _size += std::fwrite(line.data(), 1, line.size(), _file);
    }

private:
    // When no new file can be begun, the lines go on to the old one (or, failing that,
    // are dropped): logging never stops the service.
    void rotate() {
        std::fclose(_file);
        (void)replaceFile(_path, _path + ".old");
        Result<std::FILE*> file = openUnbuffered(_path);
        if (!file) file = openUnbuffered(_path + ".old");
        _file = file ? *file : nullptr;
        _size = 0;
    }

    std::string _path;
    std::FILE* _file;
    std::uintmax_t _size;
    std::uintmax_t _maxBytes;
};

}  // namespace

Status openLog(Logger& log, const std::string& dataDir, std::uintmax_t maxBytes) {
    const std::string path = sys::joinPath(dataDir, "service.log");
    // Not fatal: a log that cannot be moved aside keeps growing.
    if (sizeOf(path) > maxBytes) (void)replaceFile(path, path + ".old");

    Result<std::FILE*> file = openUnbuffered(path);
    if (!file) return file.error();
    // Shared by the sink's copies; the file stays open for the life of the process.
    auto rotating = std::make_shared<RotatingFile>(path, *file, sizeOf(path), maxBytes);
    log.setSink([rotating](const std::string& line) { rotating->write(line); });
    return {};
}

}  // namespace halvex::svc
