/*
 * Adds and removes WireGuard peers by running one `wg set` command per call, and tells whether a
 * text can serve as an interface name. Both registrar methods check the key first, then start the
 * program under the same time limit. A failure comes back as an Error that names the interface; an
 * empty Status means success.
 */
#include "wg_command.h"

#include "process.h"
#include "wg_key.h"

namespace halvex::demo {

bool isInterfaceName(const std::string& name) {
    // Linux keeps an interface name in 16 bytes including the closing zero, hence 15 characters. A
    // leading "-" could be taken for an option.
    if (name.empty() || name.size() > 15 || name[0] == '-') return false;
    for (char c : name) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                  c == '-' || c == '.' || c == '=' || c == '+';
        if (!ok) return false;
    }
    return true;
}

WgCommandRegistrar::WgCommandRegistrar(std::string program, std::string interfaceName,
                                       std::chrono::milliseconds limit)
    : _program(std::move(program)), _interface(std::move(interfaceName)), _limit(limit) {}

Status WgCommandRegistrar::addPeer(const std::string& publicKey, const std::string& allowedIp) {
    // A key starting with "-" or holding blanks would be read as something else by wg;
    // a checked key cannot.
    if (!isWireGuardKey(publicKey)) return Error("refusing to register a malformed public key");
    if (auto err =
            runProgram({_program, "set", _interface, "peer", publicKey, "allowed-ips", allowedIp}, _limit))
        return Error::prefixed("cannot add the device to " + _interface, *err);
    return std::nullopt;
}

Status WgCommandRegistrar::removePeer(const std::string& publicKey) {
    if (!isWireGuardKey(publicKey)) return Error("refusing to remove a malformed public key");
    // The key alone picks the peer; its allowed addresses go with it.
    if (auto err = runProgram({_program, "set", _interface, "peer", publicKey, "remove"}, _limit))
        return Error::prefixed("cannot remove the device from " + _interface, *err);
    return std::nullopt;
}

}  // namespace halvex::demo
