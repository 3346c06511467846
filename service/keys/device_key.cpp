/*
 * Turns the text of a user's SID into that user's key pair and keeps the private half on disk.
 * Under one lock, a request parses the SID, runs the data-folder callback, then loads the stored
 * key or creates and writes a new one. The public half is computed again for each request and is
 * not stored. Inside this code an all-zero key means that nothing usable was found.
 */
#include "service/keys/device_key.h"

#include <algorithm>
#include <fstream>
#include <system_error>

#include "sys/text.h"
#include "service/keys/base64.h"
#include "service/keys/secret_file.h"
#include "service/keys/sid.h"

namespace halvex::keys {
namespace {

// A key file is 44 characters; anything much longer is not one of ours.
constexpr std::size_t kMaxKeyFileBytes = 4096;

using sys::trimmed;

// The stored private key, or all zeros when there is none usable.
Key readStoredKey(const std::filesystem::path& path) {
    Key key{};
    std::ifstream in(path, std::ios::binary);
    if (!in) return key;
    // One byte more than the limit is requested: a file of 4096 bytes passes the size check below,
    // while a longer one fills all 4097 and is refused.
    std::string text(kMaxKeyFileBytes + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    // A file shorter than the buffer sets the eof and fail bits but not bad, so a normal key file
    // gets past this.
    if (in.bad()) return key;
    text.resize(static_cast<std::size_t>(in.gcount()));
    if (text.size() > kMaxKeyFileBytes) return key;
    auto bytes = base64Decode(trimmed(text));
    if (bytes && bytes->size() == key.size()) std::copy(bytes->begin(), bytes->end(), key.begin());
    if (bytes) std::fill(bytes->begin(), bytes->end(), std::uint8_t{0});
    std::fill(text.begin(), text.end(), '\0');
    return key;
}

bool allZero(const Key& key) {
    std::uint8_t acc = 0;
    for (std::uint8_t b : key) acc |= b;
    return acc == 0;
}

}  // namespace

// The Crypto object is held by reference and must outlive the store.
DeviceKeyStore::DeviceKeyStore(std::filesystem::path dataDir, std::function<Status()> ensureDataDir,
                               Crypto& crypto)
    : _dataDir(std::move(dataDir)), _ensureDataDir(std::move(ensureDataDir)), _crypto(crypto) {}

std::filesystem::path DeviceKeyStore::keyPath(std::string_view canonicalSid) const {
    return _dataDir / "keys" / (std::string(canonicalSid) + ".key");
}

Result<DeviceKey> DeviceKeyStore::deviceKey(std::string_view sidText) {
    std::lock_guard guard(_lock);

    auto sid = parseSid(sidText);
    if (!sid) return Error("bad user");
    if (_ensureDataDir) {
        if (auto err = _ensureDataDir()) return *err;
    }

    // The file name comes from the parsed SID, not the caller's text, so S-1-0x000000000005-18 and
    // S-1-5-18 share one file and no path separator can get in.
    auto priv = loadOrCreate(keyPath(sid->toString()));
    if (!priv) return priv.error();
    auto pub = _crypto.publicKey(*priv);
    if (!pub) return Error::prefixed("could not compute the public key", pub.error());

    DeviceKey out{base64Encode(*priv), base64Encode(*pub)};
    priv->fill(0);
    return out;
}

Result<Key> DeviceKeyStore::loadOrCreate(const std::filesystem::path& path) {
    Key key = readStoredKey(path);
    if (!allZero(key)) return key;

    if (auto err = _crypto.randomBytes(key)) return *err;
    // Clamping sets bit 6 of byte 31, so a new key is never all zeros and will not be taken for a
    // missing one when it is read back.
    clampPrivateKey(key);

    // The keys folder normally comes with the data folder; make sure it is there.
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return Error("could not create " + path.parent_path().string() + ": " + ec.message());

    std::string text = base64Encode(key);
    Status written = writeSecretFile(path, text);
    std::fill(text.begin(), text.end(), '\0');
    // A key that could not be stored is not handed out, since the next request would create a
    // different one.
    if (written) return *written;
    return key;
}

}  // namespace halvex::keys
