#pragma once
// The WireGuard adapter's GUID. With the fixed-GUID mode on (the tunnel command switches it
// on before the tunnel service runs), the GUID is derived from the tunnel name alone, so the
// adapter of a tunnel keeps one identity on every machine and for every connection and the
// system does not collect a new network profile per connection.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "sys/error.h"

namespace halvex::adapter {

struct Guid {
    std::uint32_t data1 = 0;
    std::uint16_t data2 = 0;
    std::uint16_t data3 = 0;
    std::array<std::uint8_t, 8> data4{};

    // From / to the 16 bytes of the GUID structure in memory (little-endian fields).
    static Guid fromMemoryLayout(const std::array<std::uint8_t, 16>& bytes);
    std::array<std::uint8_t, 16> memoryLayout() const;
    // "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper case.
    std::string toString() const;

    friend bool operator==(const Guid&, const Guid&) = default;
};

// BLAKE2s-256 over a fixed 47-byte label, then the NFC form of `tunnelName` preceded by its
// byte length (32-bit little-endian); the digest's first 16 bytes are the GUID's memory layout.
// Fails only when the name is not valid UTF-8.
Result<Guid> deterministicGUID(std::string_view tunnelName);

// The process-wide fixed-GUID mode.
void setFixedGuidMode(bool on);
bool fixedGuidMode();

// The GUID to request for a new adapter: deterministicGUID in fixed-GUID mode, otherwise none
// (the driver picks one).
Result<std::optional<Guid>> requestedAdapterGuid(std::string_view tunnelName);

}  // namespace halvex::adapter
