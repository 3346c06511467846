#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>

#include "sys/paths.h"
#include "service/scm.h"

namespace halvex::svc {

// The data folder belongs to root alone (mode 0700), like the keys folder inside it.
Status ensureDataDir() {
    namespace fs = std::filesystem;
    const std::string dir = sys::dataDir();
    std::error_code ec;
    // Created private from the start; create_directories then supplies missing parents.
    ::mkdir(dir.c_str(), 0700);
    fs::create_directories(dir, ec);
    if (ec) return Error("create " + dir + ": " + ec.message());
    ::chmod(dir.c_str(), 0700);  // whether it existed before or not; failures ignored
    const std::string keys = sys::joinPath(dir, "keys");
    ::mkdir(keys.c_str(), 0700);
    fs::create_directories(keys, ec);
    if (ec) return Error("create " + keys + ": " + ec.message());
    ::chmod(keys.c_str(), 0700);
    return {};
}

}  // namespace halvex::svc
