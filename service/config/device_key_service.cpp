/*
 * Answers publicKey requests and produces the configuration text for connect from one shared key
 * store, and wraps both as functions the manager can hold.
 */
#include "service/config/device_key_service.h"

#include "sys/paths.h"
#include "service/scm.h"

namespace halvex::svc {

DeviceKeyService::DeviceKeyService(Logger& log)
    : DeviceKeyService(log, sys::dataDir(), [] { return ensureDataDir(); }, keys::systemCrypto()) {}

// _store is given *_crypto, so _crypto must stay declared before _store in the class: members are
// initialised in declaration order.
DeviceKeyService::DeviceKeyService(Logger& log, std::filesystem::path dataDir,
                                   std::function<Status()> ensureDataDir, std::unique_ptr<keys::Crypto> crypto)
    : _log(log), _crypto(std::move(crypto)), _store(std::move(dataDir), std::move(ensureDataDir), *_crypto) {}

Response DeviceKeyService::publicKey(const Caller& caller) {
    auto key = _store.deviceKey(caller.sid);
    if (!key) {
        _log.print("device key: " + key.error().message());
        return errorResponse(code::kDeviceKey, kDeviceKeyFailed);
    }
    // Only the public half goes into the reply; the private half is overwritten before its string
    // is freed.
    std::fill(key->privateKey.begin(), key->privateKey.end(), '\0');
    Response reply = okResponse();
    reply["publicKey"] = key->publicKey;
    return reply;
}

Result<std::string> DeviceKeyService::tunnelFile(const Caller& caller, const Request& request) {
    // The svc:: prefix picks the free function; the bare name would find this method.
    return svc::tunnelFile(caller, request, _store);
}

Operation DeviceKeyService::publicKeyOperation() {
    return [this](const Caller& caller, const Request&) { return publicKey(caller); };
}

std::function<Result<std::string>(const Caller&, const Request&)> DeviceKeyService::tunnelFileFunction() {
    return [this](const Caller& caller, const Request& request) { return tunnelFile(caller, request); };
}

}  // namespace halvex::svc
