/*
 * Loads a .deb into memory together with the version dpkg-deb reports for it and the SHA-256 of
 * the bytes read.
 */
#include "linux_package.h"

#include <openssl/evp.h>

#include <fstream>
#include <sstream>

#include "process.h"

namespace halvex::demo {

std::string sha256Hex(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    static const char* hex = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        // High half of the byte first, so 0x0A becomes "0a" and the 32-byte digest gives 64
        // digits.
        text += hex[digest[i] >> 4];
        text += hex[digest[i] & 0xF];
    }
    return text;
}

Result<LinuxPackageRelease> loadLinuxPackage(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return Error("cannot read the Linux package " + file.string());
    std::ostringstream bytes;
    bytes << in.rdbuf();
    // dpkg-deb opens the path itself, so a missing tool, a non-zero exit and a run over 30 seconds
    // all end in the error below.
    auto version = programOutput({"dpkg-deb", "--field", file.string(), "Version"}, std::chrono::seconds(30));
    if (!version) return Error::prefixed("the Linux package " + file.string() + " is no Debian package", version.error());
    while (!version->empty() && (version->back() == '\n' || version->back() == ' ')) version->pop_back();
    // Output of "\n" alone is trimmed to nothing and ends here.
    if (version->empty()) return Error("the Linux package " + file.string() + " has no version");
    LinuxPackageRelease release{bytes.str(), *version, {}};
    release.sha256 = sha256Hex(release.body);
    return release;
}

}  // namespace halvex::demo
