/*
 * Turns addresses, families and prefix lengths into the plain values filters hold, and prints a
 * filter list as text. dump() walks the list in its given order, names layers and fields through
 * switches, and passes each condition's value to ValueText through std::visit. The functions share
 * no state, so equal lists give equal text.
 */
#include "service/wgtunnel/firewall/filters.h"

#include <cstdio>
#include <sstream>

namespace halvex::fw {

std::uint32_t v4Number(const IpAddress& address) {
    const auto& b = address.bytes();
    return std::uint32_t(b[0]) << 24 | std::uint32_t(b[1]) << 16 | std::uint32_t(b[2]) << 8 | std::uint32_t(b[3]);
}

namespace {

std::string v6Text(const Bytes16& bytes) { return IpAddress::v6(bytes).toString(); }

std::string v4Text(std::uint32_t n) {
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", n >> 24, (n >> 16) & 0xFF, (n >> 8) & 0xFF, n & 0xFF);
    return text;
}

const char* layerName(Layer layer) {
    switch (layer) {
        case Layer::ConnectV4: return "connect-v4";
        case Layer::RecvAcceptV4: return "recv-accept-v4";
        case Layer::ConnectV6: return "connect-v6";
        case Layer::RecvAcceptV6: return "recv-accept-v6";
    }
    return "?";
}

const char* fieldName(Field field) {
    switch (field) {
        case Field::AppId: return "app-id";
        case Field::UserId: return "user-id";
        case Field::Protocol: return "protocol";
        case Field::LocalAddress: return "local-address";
        case Field::RemoteAddress: return "remote-address";
        case Field::LocalPort: return "local-port";
        case Field::RemotePort: return "remote-port";
        case Field::IcmpType: return "icmp-type";
        case Field::IcmpCode: return "icmp-code";
        case Field::LocalInterface: return "local-interface";
        case Field::Flags: return "flags";
    }
    return "?";
}

// std::visit needs a callable overload for every alternative of Value, so a new alternative needs
// one here too. The type prefix keeps equal numbers of different widths apart: an 8-bit 6 prints
// as u8:6, a 16-bit 6 as u16:6.
struct ValueText {
    std::string operator()(std::uint8_t v) const { return "u8:" + std::to_string(v); }
    std::string operator()(std::uint16_t v) const { return "u16:" + std::to_string(v); }
    std::string operator()(std::uint32_t v) const {
        char text[16];
        std::snprintf(text, sizeof text, "u32:0x%08x", v);
        return text;
    }
    std::string operator()(std::uint64_t v) const {
        char text[32];
        std::snprintf(text, sizeof text, "u64:0x%016llx", static_cast<unsigned long long>(v));
        return text;
    }
    std::string operator()(const Bytes16& v) const { return "bytes16:" + v6Text(v); }
    std::string operator()(const V4AddressAndMask& v) const {
        return "v4mask:" + v4Text(v.address) + "/" + v4Text(v.mask);
    }
    std::string operator()(const V6AddressAndPrefix& v) const {
        return "v6prefix:" + v6Text(v.address) + "/" + std::to_string(v.prefixLength);
    }
    // Both identity markers print as fixed text and are not resolved, so the dump does not depend
    // on the program's path or service.
    std::string operator()(ThisExecutable) const { return "<app id of this executable>"; }
    std::string operator()(ServiceIdentity) const { return "<service SID security descriptor>"; }
    std::string operator()(const InterfaceName& v) const { return "name:" + v.name; }
};

}  // namespace

Layer layerFor(Family family, Direction direction) {
    if (family == Family::v4) return direction == Direction::Outbound ? Layer::ConnectV4 : Layer::RecvAcceptV4;
    return direction == Direction::Outbound ? Layer::ConnectV6 : Layer::RecvAcceptV6;
}

Family familyOf(Layer layer) {
    return layer == Layer::ConnectV4 || layer == Layer::RecvAcceptV4 ? Family::v4 : Family::v6;
}

std::uint32_t v4Mask(unsigned prefixLength) {
    // Length 0 returns early because shifting a 32-bit value by 32 is undefined. Length 24 shifts
    // by 8 and gives 0xFFFFFF00; lengths above 32 count as 32.
    if (prefixLength == 0) return 0;
    if (prefixLength >= 32) return 0xFFFFFFFFu;
    return ~std::uint32_t(0) << (32 - prefixLength);
}

std::string dump(const std::vector<Filter>& filters) {
    std::ostringstream out;
    for (const Filter& f : filters) {
        // Without the cast the stream would print the 8-bit weight as a character.
        out << layerName(f.layer) << " w" << unsigned(f.weight) << ' '
            << (f.action == Action::Permit ? "permit" : "block") << (f.clearActionRight ? " hard" : "") << " \""
            << f.displayName << "\"\n";
        for (const Condition& c : f.conditions) {
            out << "  " << fieldName(c.field) << (c.match == Match::Equal ? " = " : " all-set ")
                << std::visit(ValueText{}, c.value) << '\n';
        }
    }
    return out.str();
}

}  // namespace halvex::fw
