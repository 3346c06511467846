#pragma once
// The device keys as the manager service offers them: the `publicKey` pipe operation and
// the configuration text for `connect`, both over one key store in the data folder.
//
//   DeviceKeyService keys(log);
//   ManagerService tunnels(log, keys.tunnelFileFunction());
//   hooks.operations.publicKey = keys.publicKeyOperation();

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "sys/error.h"
#include "service/config/tunnel_file.h"
#include "service/keys/crypto.h"
#include "service/keys/device_key.h"
#include "service/log.h"
#include "service/operations.h"

namespace halvex::svc {

inline constexpr const char* kDeviceKeyFailed = "could not create the device key";

class DeviceKeyService {
public:
    // Keys under the service's data folder, created through ensureDataDir(), with the
    // system's cryptography.
    explicit DeviceKeyService(Logger& log);
    DeviceKeyService(Logger& log, std::filesystem::path dataDir, std::function<Status()> ensureDataDir,
                     std::unique_ptr<keys::Crypto> crypto);

    // `ok` true and `publicKey` (44 characters); on failure the log line
    // "device key: <error>" and `ok` false with "could not create the device key".
    Response publicKey(const Caller& caller);
    Result<std::string> tunnelFile(const Caller& caller, const Request& request);

    // The two as the manager's plug-ins; they refer to this object.
    Operation publicKeyOperation();
    std::function<Result<std::string>(const Caller&, const Request&)> tunnelFileFunction();

private:
    Logger& _log;
    std::unique_ptr<keys::Crypto> _crypto;
    keys::DeviceKeyStore _store;
};

}  // namespace halvex::svc
