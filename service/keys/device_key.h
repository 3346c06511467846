#pragma once
// The device keys: one WireGuard key pair per user of the machine, kept by the service
// in <data folder>/keys/<SID>.key as the base64 text of the 32-byte private key.
//
// Only the public half ever leaves the service over the control pipe; the private half
// goes only into the tunnel configuration file. Nothing here logs a key.

#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "sys/error.h"
#include "service/keys/crypto.h"

namespace halvex::keys {

// Both halves in standard base64 (44 characters each).
struct DeviceKey {
    std::string privateKey;
    std::string publicKey;
};

class DeviceKeyStore {
public:
    // `dataDir` is the service's data folder; `ensureDataDir` creates it with its access
    // rules (called before every use, so a folder deleted meanwhile comes back).
    DeviceKeyStore(std::filesystem::path dataDir, std::function<Status()> ensureDataDir, Crypto& crypto);

    // The key pair of the user `sid`, created on first use. A key file that is missing,
    // unreadable or does not hold exactly 32 bytes of base64 (or holds 32 zero bytes) is
    // replaced by a fresh clamped random key. Calls are serialised, so two first requests
    // of one user create one key. Errors: "bad user" for a text that is not a SID, else
    // the data-folder, random, write, rename or X25519 error.
    Result<DeviceKey> deviceKey(std::string_view sid);

    // <data folder>/keys/<canonical SID>.key
    std::filesystem::path keyPath(std::string_view canonicalSid) const;

private:
    Result<Key> loadOrCreate(const std::filesystem::path& path);

    std::filesystem::path _dataDir;
    std::function<Status()> _ensureDataDir;
    Crypto& _crypto;
    std::mutex _lock;  // the device-key lock
};

}  // namespace halvex::keys
