/*
 * Derives a WireGuard adapter's GUID from its tunnel name and converts GUIDs between fields, bytes
 * and text. requestedAdapterGuid reads a process-wide flag that starts off, so it must be switched
 * on before the request; deterministicGUID then normalises the name, hashes it and reads part of
 * the digest as a GUID.
 */
#include "service/wgtunnel/adapter/adapter_guid.h"

#include <algorithm>
#include <atomic>
#include <cstdio>

#include "service/wgtunnel/adapter/blake2s.h"
#include "service/wgtunnel/adapter/unicode_nfc.h"

namespace halvex::adapter {
namespace {

// Changing this label changes every adapter GUID this program creates.
constexpr std::string_view kGuidLabel = "Halvex: adapter GUID derived from a tunnel name";
static_assert(kGuidLabel.size() == 47);

// Atomic, so one thread may switch the mode while another reads it.
std::atomic<bool> g_fixedGuidMode{false};

}  // namespace

Guid Guid::fromMemoryLayout(const std::array<std::uint8_t, 16>& b) {
    Guid g;
    // Shifts make the result independent of the host's byte order: bytes 01 02 03 04 give
    // 0x04030201.
    g.data1 = std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16 | std::uint32_t(b[3]) << 24;
    g.data2 = std::uint16_t(b[4] | b[5] << 8);
    g.data3 = std::uint16_t(b[6] | b[7] << 8);
    for (int i = 0; i < 8; ++i) g.data4[i] = b[8 + i];
    return g;
}

std::array<std::uint8_t, 16> Guid::memoryLayout() const {
    std::array<std::uint8_t, 16> b{};
    for (int i = 0; i < 4; ++i) b[i] = std::uint8_t(data1 >> (8 * i));
    b[4] = std::uint8_t(data2), b[5] = std::uint8_t(data2 >> 8);
    b[6] = std::uint8_t(data3), b[7] = std::uint8_t(data3 >> 8);
    for (int i = 0; i < 8; ++i) b[8 + i] = data4[i];
    return b;
}

std::string Guid::toString() const {
    // The text takes 38 characters and a terminator, so 40 bytes hold it.
    char text[40];
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", unsigned(data1),
                  unsigned(data2), unsigned(data3), data4[0], data4[1], data4[2], data4[3], data4[4], data4[5],
                  data4[6], data4[7]);
    return text;
}

Result<Guid> deterministicGUID(std::string_view tunnelName) {
    auto name = toNfc(tunnelName);
    if (!name) return Error::prefixed("Unable to derive the adapter GUID", name.error());

    Blake2s256 hash;
    hash.update(kGuidLabel);
    // Counts the bytes of the normalised name, not of the input: a decomposed "Café" comes in as 6
    // bytes but is hashed as 5, like the composed one.
    const auto length = std::uint32_t(name->size());
    const std::uint8_t lengthBytes[4] = {std::uint8_t(length), std::uint8_t(length >> 8), std::uint8_t(length >> 16),
                                         std::uint8_t(length >> 24)};
    hash.update(lengthBytes, sizeof lengthBytes);
    hash.update(*name);
    const auto digest = hash.finish();

    std::array<std::uint8_t, 16> layout{};
    // The bytes are taken as they are, with no UUID version or variant bits set.
    std::copy(digest.begin(), digest.begin() + 16, layout.begin());
    return Guid::fromMemoryLayout(layout);
}

void setFixedGuidMode(bool on) { g_fixedGuidMode.store(on); }
bool fixedGuidMode() { return g_fixedGuidMode.load(); }

Result<std::optional<Guid>> requestedAdapterGuid(std::string_view tunnelName) {
    if (!fixedGuidMode()) return std::optional<Guid>{};
    auto guid = deterministicGUID(tunnelName);
    if (!guid) return guid.error();
    return std::optional<Guid>(*guid);
}

}  // namespace halvex::adapter
