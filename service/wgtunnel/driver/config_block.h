#pragma once
// The driver's configuration block: an interface header, then per peer a peer header
// followed by that peer's allowed prefixes. Every record starts on an 8-byte boundary and
// integers are little-endian, as the x86-64 and arm64 drivers lay them out.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "sys/error.h"
#include "service/wgtunnel/driver/driver.h"

namespace halvex::tunnel::block {

// Record sizes and field offsets of the block.
inline constexpr std::size_t kInterfaceSize = 80;
inline constexpr std::size_t kInterfaceListenPort = 4;
inline constexpr std::size_t kInterfacePrivateKey = 6;
inline constexpr std::size_t kInterfacePublicKey = 38;
inline constexpr std::size_t kInterfacePeersCount = 72;

inline constexpr std::size_t kPeerSize = 136;
inline constexpr std::size_t kPeerPublicKey = 8;
inline constexpr std::size_t kPeerPresharedKey = 40;
inline constexpr std::size_t kPeerKeepalive = 72;
inline constexpr std::size_t kPeerEndpoint = 76;
inline constexpr std::size_t kPeerTxBytes = 104;
inline constexpr std::size_t kPeerRxBytes = 112;
inline constexpr std::size_t kPeerLastHandshake = 120;
inline constexpr std::size_t kPeerAllowedIpsCount = 128;

inline constexpr std::size_t kAllowedIpSize = 24;
inline constexpr std::size_t kAllowedIpFamily = 16;
inline constexpr std::size_t kAllowedIpCidr = 18;

// Interface flags.
inline constexpr std::uint32_t kInterfaceHasPublicKey = 1u << 0;
inline constexpr std::uint32_t kInterfaceHasPrivateKey = 1u << 1;
inline constexpr std::uint32_t kInterfaceHasListenPort = 1u << 2;
inline constexpr std::uint32_t kInterfaceReplacePeers = 1u << 3;

// Peer flags.
inline constexpr std::uint32_t kPeerHasPublicKey = 1u << 0;
inline constexpr std::uint32_t kPeerHasPresharedKey = 1u << 1;
inline constexpr std::uint32_t kPeerHasKeepalive = 1u << 2;
inline constexpr std::uint32_t kPeerHasEndpoint = 1u << 3;
inline constexpr std::uint32_t kPeerReplaceAllowedIps = 1u << 5;
inline constexpr std::uint32_t kPeerRemove = 1u << 6;
inline constexpr std::uint32_t kPeerUpdate = 1u << 7;

// Address family numbers of the Windows socket layer, used inside the block.
inline constexpr std::uint16_t kFamilyIpv4 = 2;
inline constexpr std::uint16_t kFamilyIpv6 = 23;

// The block for a configuration. The buffer is 8-byte aligned storage.
std::vector<std::uint64_t> encode(const InterfaceConfig& config);
// Size of the encoded block in bytes.
std::size_t encodedSize(const InterfaceConfig& config);

// A configuration read back from `size` bytes; a block that does not hold what its counts
// announce is an error.
Result<InterfaceConfig> decode(const void* data, std::size_t size);

}  // namespace halvex::tunnel::block
