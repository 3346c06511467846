#pragma once
// The tunnel configuration file for a connect request: every field checked, the caller's
// device key added, and the text checked again by the reader the tunnel service loads it
// with. The text holds the private key: it goes to the configuration file and nowhere
// else (never into a log line or a reply).

#include <string>

#include "channel/channel_contract.h"
#include "sys/error.h"
#include "service/keys/device_key.h"
#include "service/protocol.h"

namespace halvex::svc {

// A request without an MTU (0) gets the one the app's connect call defaults to.
inline constexpr int kDefaultMtu = channel::kDefaultMtu;

// The checks run in this order and the first failure is the error, with one of these
// texts: "bad tunnel address", "bad DNS server", "bad MTU", "bad server key", the texts
// of splitEndpoint, "bad allowed address", "bad keepalive", "could not read the device
// key" (wrapping the key store's error), "bad configuration: <reader's text>". Text
// fields are trimmed of surrounding white space first. Lines end with a line feed.
Result<std::string> tunnelFile(const Caller& caller, const Request& request, keys::DeviceKeyStore& keys);

}  // namespace halvex::svc
