#pragma once
// The contract between the app library and the desktop host: the two method channels,
// their methods, the keys of their argument and answer maps, the failure codes the host
// gives, and the tunnel of a connect call with its defaults. Both sides include this
// header and nothing else states these names, so a change to the contract is one edit
// here (and whatever reads or writes the new field on each side).
//
// It holds no Qt and no system headers: the host's Qt-free bridge (built by the Windows
// cross build) and the Qt app library read the same constants. Names are plain character
// arrays so each side wraps them in its own string type (QLatin1String, std::string_view).
//
// The service's pipe protocol (service/protocol.h) is a different contract, between the
// host and the service; the host translates a channel call into a service request in one
// place (host/bridge/wireguard_protocol.cpp).

namespace halvex::channel {

// "app.halvex.client/wireguard": the VPN operations, which the host carries to the
// service. Every method but isSupported fails with a PlatformException whose code is the
// service's failure code or one of the codes below.
namespace wireguard {
inline constexpr char kName[] = "app.halvex.client/wireguard";

namespace method {
inline constexpr char kIsSupported[] = "isSupported";  // → true, or why not (text)
inline constexpr char kPublicKey[] = "publicKey";      // → the device key (text)
inline constexpr char kConnect[] = "connect";          // {tunnel fields, name, serverId, label}
inline constexpr char kDisconnect[] = "disconnect";
inline constexpr char kForget[] = "forget";            // the tunnel and its configuration, for good
inline constexpr char kStats[] = "stats";              // → {up, rx, tx, handshakeMs}
inline constexpr char kDiagnostics[] = "diagnostics";  // → the service's part of a problem report (text)
inline constexpr char kLockdown[] = "lockdown";        // {enabled?, apiHost, apiPort} → {enabled, apiHost, apiAddresses}
}  // namespace method

// Keys of the connect call's map besides the tunnel fields (below).
namespace key {
inline constexpr char kTunnelName[] = "name";
inline constexpr char kServerId[] = "serverId";
inline constexpr char kLabel[] = "label";
// The stats answer.
inline constexpr char kUp[] = "up";
inline constexpr char kRx[] = "rx";
inline constexpr char kTx[] = "tx";
inline constexpr char kHandshakeMs[] = "handshakeMs";  // milliseconds since the epoch; 0 = none yet
// The lockdown call and its answer.
inline constexpr char kEnabled[] = "enabled";
inline constexpr char kApiHost[] = "apiHost";
inline constexpr char kApiPort[] = "apiPort";  // 0 or absent: the service's default, 443
inline constexpr char kApiAddresses[] = "apiAddresses";  // separated by spaces
}  // namespace key

// Failure codes the host gives itself (the service's own codes pass through unchanged).
namespace code {
inline constexpr char kServiceUnreachable[] = "vpn_service";        // no service answered
inline constexpr char kServiceDeclined[] = "vpn_service_declined";  // the user refused its installation
inline constexpr char kServiceBlocked[] = "vpn_service_blocked";    // its installation may not be asked again yet
inline constexpr char kWireGuard[] = "wireguard";                   // a failure the service did not name
}  // namespace code
}  // namespace wireguard

// "app.halvex.client/update": the download folder and starting an update.
namespace update {
inline constexpr char kName[] = "app.halvex.client/update";

namespace method {
inline constexpr char kCacheDir[] = "cacheDir";                      // → the download folder (text)
inline constexpr char kCanInstallPackages[] = "canInstallPackages";  // → bool
inline constexpr char kInstallSetup[] = "installSetup";              // {path} → true once the setup started
inline constexpr char kInstallPackage[] = "installPackage";          // {path, version} → true once started
}  // namespace method

namespace key {
inline constexpr char kPath[] = "path";
inline constexpr char kVersion[] = "version";
}  // namespace key

namespace code {
inline constexpr char kNoCacheDir[] = "NO_CACHE_DIR";
inline constexpr char kInvalidSetup[] = "INVALID_SETUP";        // the host refuses the setup file
inline constexpr char kInvalidPackage[] = "INVALID_PACKAGE";  // the file is not the announced package
inline constexpr char kCancelled[] = "CANCELLED";             // the user did not let the setup start
inline constexpr char kLaunchFailed[] = "LAUNCH_FAILED";
}  // namespace code
}  // namespace update

// The tunnel of a connect call. A field missing from the call (or of another type) takes
// the default given here; the provider's tunnel answer without an MTU or keep-alive does too.
inline constexpr int kDefaultMtu = 1420;
inline constexpr int kDefaultPersistentKeepalive = 25;  // seconds; 0 switches keep-alives off

namespace key {
inline constexpr char kAddress[] = "address";  // with prefix length, e.g. 10.8.0.5/32
inline constexpr char kDns[] = "dns";
inline constexpr char kMtu[] = "mtu";
inline constexpr char kPeerPublicKey[] = "peerPublicKey";
inline constexpr char kEndpoint[] = "endpoint";  // host:port
inline constexpr char kAllowedIps[] = "allowedIps";
inline constexpr char kPersistentKeepalive[] = "persistentKeepalive";
}  // namespace key

// The tunnel fields in the text types of the side that holds them: std::string on the
// host, QString in the app.
template <class Text, class TextList, class Integer>
struct TunnelFields {
    Text address;
    TextList dns;
    Integer mtu = kDefaultMtu;
    Text peerPublicKey;
    Text endpoint;
    TextList allowedIps;
    Integer persistentKeepalive = kDefaultPersistentKeepalive;

    bool operator==(const TunnelFields&) const = default;
};

// Calls visit(key, field) for every tunnel field, in the order the service's request
// lists them. The one list both sides read and write the fields by.
template <class Fields, class Visit>
void forEachTunnelField(Fields& fields, Visit&& visit) {
    visit(key::kAddress, fields.address);
    visit(key::kDns, fields.dns);
    visit(key::kMtu, fields.mtu);
    visit(key::kPeerPublicKey, fields.peerPublicKey);
    visit(key::kEndpoint, fields.endpoint);
    visit(key::kAllowedIps, fields.allowedIps);
    visit(key::kPersistentKeepalive, fields.persistentKeepalive);
}

}  // namespace halvex::channel
