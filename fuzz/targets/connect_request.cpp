// A connect request from any local user, through the checks that turn it into the tunnel
// configuration file. Whatever passes must be a text the tunnel service's reader accepts,
// and a request line never smuggles a second line or section into the file.
#include "fuzz/fuzz_target.h"
#include "service/config/tunnel_file.h"
#include "service/keys/crypto.h"
#include "service/wgtunnel/conf/config.h"

#include <filesystem>
#include <memory>
#include <random>
#include <string>

using namespace halvex;

namespace {

// One private data folder for the whole run, removed when the program ends.
struct DataFolder {
    std::filesystem::path path = std::filesystem::temp_directory_path() /
                                 ("halvex-fuzz-connect-" + std::to_string(std::random_device{}()));
    DataFolder() { std::filesystem::create_directories(path); }
    ~DataFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

const std::filesystem::path& dataFolder() {
    static const DataFolder folder;
    return folder.path;
}

keys::DeviceKeyStore& keyStore() {
    static std::unique_ptr<keys::Crypto> crypto = keys::systemCrypto();
    static keys::DeviceKeyStore store(dataFolder(), [] { return Status{}; }, *crypto);
    return store;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > svc::kMaxRequestBytes) return 0;
    const auto request = svc::decodeRequest(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!request.ok()) return 0;
    const svc::Caller caller{.pid = 1, .exe = "/opt/halvex/halvex", .sid = "S-1-22-1-1000", .elevated = false};
    const auto text = svc::tunnelFile(caller, *request, keyStore());
    if (!text.ok()) return 0;
    FUZZ_CHECK(tunnel::parseConfig(*text, "Halvex").ok());
    // Exactly two sections: the interface and the one peer.
    std::size_t sections = 0;
    for (std::size_t at = text->find('['); at != std::string::npos; at = text->find('[', at + 1))
        if (at == 0 || (*text)[at - 1] == '\n') ++sections;
    FUZZ_CHECK(sections == 2);
    return 0;
}
