#pragma once
// Linux: the mark the tunnel's own UDP packets carry (set on the driver's socket). The
// routing rules send everything without it into the tunnel, and the kill switch lets
// packets with it leave outside the tunnel. The tunnel's routing table has the same number.

#include <cstdint>

namespace halvex::tunnel {

inline constexpr std::uint32_t kTunnelPacketMark = 0x4856;  // "HV"
inline constexpr std::uint32_t kTunnelRoutingTable = kTunnelPacketMark;

}  // namespace halvex::tunnel
