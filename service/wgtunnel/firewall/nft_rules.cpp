/*
 * Turns a list of filters into the text of an nftables batch. The two table functions differ only
 * in the header they pass to chainsAndRules, which sorts the filters, declares both chains and
 * asks ruleText for one line per filter. ruleText groups a filter's conditions by field and writes
 * each group through selector and ValueText. No state is kept between calls, and the first filter
 * that cannot be expressed fails the whole batch, so a caller never gets a rule set with a gap in
 * it.
 */
#include "service/wgtunnel/firewall/nft_rules.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <variant>

namespace halvex::fw::nft {
namespace {

bool outbound(Layer layer) { return layer == Layer::ConnectV4 || layer == Layer::ConnectV6; }

// Takes the address with its first octet in the highest byte: 0x0A000001 gives 10.0.0.1.
std::string v4Text(std::uint32_t n) {
    return std::to_string(n >> 24) + "." + std::to_string((n >> 16) & 0xFF) + "." + std::to_string((n >> 8) & 0xFF) +
           "." + std::to_string(n & 0xFF);
}

// Counts the leading one bits, so 0xFFF00000 gives 12 and 0 gives 0. Counting stops at the first
// zero bit, so the mask must be contiguous. The bound of 32 also keeps the shift defined for a
// full mask.
int prefixOf(std::uint32_t mask) {
    int bits = 0;
    while (bits < 32 && (mask & (0x80000000u >> bits))) ++bits;
    return bits;
}

// The value as nftables writes it for an address or number field.
struct ValueText {
    // Needed for 32-bit values alone: in an IPv4 rule such a value is written as an address, in an
    // IPv6 rule as a plain number.
    bool v6;
    Result<std::string> operator()(std::uint8_t v) const { return std::to_string(v); }
    Result<std::string> operator()(std::uint16_t v) const { return std::to_string(v); }
    Result<std::string> operator()(std::uint32_t v) const { return v6 ? std::to_string(v) : v4Text(v); }
    Result<std::string> operator()(std::uint64_t v) const { return std::to_string(v); }
    Result<std::string> operator()(const Bytes16& v) const { return IpAddress::v6(v).toString(); }
    Result<std::string> operator()(const V4AddressAndMask& v) const {
        return v4Text(v.address & v.mask) + "/" + std::to_string(prefixOf(v.mask));
    }
    Result<std::string> operator()(const V6AddressAndPrefix& v) const {
        Result<net::IpPrefix> p = net::IpPrefix::make(IpAddress::v6(v.address), v.prefixLength);
        if (!p) return p.error();
        return p->masked().toString();
    }
    // ruleText turns the fields for the program and its user into a mark match before it visits
    // any value, so these two overloads only answer a value placed under some other field.
    Result<std::string> operator()(ThisExecutable) const { return Error("not a plain value"); }
    Result<std::string> operator()(ServiceIdentity) const { return Error("not a plain value"); }
    Result<std::string> operator()(const InterfaceName& v) const {
        // Interface names are at most 15 bytes of letters, digits and a few marks; anything
        // else could end the quoted string.
        if (v.name.empty() || v.name.size() > 15) return Error("not an interface name");
        for (char c : v.name)
            if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_' && c != '.')
                return Error("not an interface name");
        return "\"" + v.name + "\"";
    }
};

// The nftables expression for a field, or empty when the field is matched another way.
std::string selector(Field field, Layer layer) {
    const bool out = outbound(layer);
    const std::string ip = familyOf(layer) == Family::v4 ? "ip" : "ip6";
    const std::string icmp = familyOf(layer) == Family::v4 ? "icmp" : "icmpv6";
    switch (field) {
        case Field::Protocol: return "meta l4proto";
        case Field::RemoteAddress: return ip + (out ? " daddr" : " saddr");
        case Field::LocalAddress: return ip + (out ? " saddr" : " daddr");
        case Field::RemotePort: return out ? "th dport" : "th sport";
        case Field::LocalPort: return out ? "th sport" : "th dport";
        case Field::IcmpType: return icmp + " type";
        case Field::IcmpCode: return icmp + " code";
        case Field::LocalInterface: return out ? "oif" : "iif";
        // Covers AppId, UserId and Flags, which ruleText writes itself before it would ask for a
        // selector.
        default: return {};
    }
}

// Fields in the order their expressions are written: cheap and selective ones first.
constexpr Field kFieldOrder[] = {Field::AppId,     Field::UserId,        Field::Flags,        Field::LocalInterface,
                                 Field::Protocol,  Field::IcmpType,      Field::IcmpCode,     Field::LocalAddress,
                                 Field::LocalPort, Field::RemoteAddress, Field::RemotePort};

// Gives the first sort key: 0 for a filter whose sole condition is the loopback flag, 1 for a hard
// permit, 2 for the rest. A filter that combines the flag with another condition does not get rank
// 0.
int rank(const Filter& f) { return f.conditions.size() == 1 && f.conditions[0].field == Field::Flags ? 0 : f.clearActionRight ? 1 : 2; }

}  // namespace

// Conditions on the same field are alternatives and become a set; different fields must all match
// and are written one after another. The outbound IPv4 DNS block thus reads: meta nfproto ipv4
// meta l4proto { 17, 6 } th dport 53 drop, followed by its comment.
Result<std::string> ruleText(const Filter& filter, std::uint32_t serviceMark) {
    const bool out = outbound(filter.layer);
    const bool v6 = familyOf(filter.layer) == Family::v6;
    std::map<Field, std::vector<const Condition*>> byField;
    for (const Condition& c : filter.conditions) byField[c.field].push_back(&c);

    // An inet table sees both families, so each rule names its own. Without this a filter with no
    // conditions, such as the IPv4 block of everything, would also hit IPv6.
    std::string text = v6 ? "meta nfproto ipv6" : "meta nfproto ipv4";
    bool serviceMatched = false;
    for (Field field : kFieldOrder) {
        auto found = byField.find(field);
        if (found == byField.end()) continue;
        const std::vector<const Condition*>& conditions = found->second;
        // Outbound packets already carry the mark of their socket; an inbound packet does not, so
        // there the mark is read from the socket that will receive it.
        if (field == Field::AppId || field == Field::UserId) {
            // The service's own traffic: its UDP socket carries the tunnel's packet mark.
            if (!serviceMatched) text += (out ? " meta mark " : " socket mark ") + std::to_string(serviceMark);
            // AppId and UserId together describe one sender, so the second of them adds no further
            // text.
            serviceMatched = true;
            continue;
        }
        if (field == Field::Flags) {
            text += out ? " oif lo" : " iif lo";
            continue;
        }
        std::vector<std::string> values;
        for (const Condition* c : conditions) {
            Result<std::string> value = std::visit(ValueText{v6}, c->value);
            // ValueText's own error is replaced by one that names the filter, which is what leads
            // back to the rule at fault.
            if (!value) return Error("filter \"" + filter.displayName + "\" has a value nftables cannot match");
            values.push_back(*value);
        }
        // A name is compared for each packet by oifname or iifname, so the interface need not
        // exist when the rule is loaded; oif and iif compare an index. The first value decides for
        // the whole group, so names and indexes must not be mixed in one filter.
        const bool byName = std::holds_alternative<InterfaceName>(conditions.front()->value);
        text += " " + (byName ? std::string(out ? "oifname" : "iifname") : selector(field, filter.layer)) + " ";
        if (values.size() == 1) {
            text += values[0];
        } else {
            text += "{ ";
            for (std::size_t i = 0; i < values.size(); ++i) text += (i ? ", " : "") + values[i];
            text += " }";
        }
    }
    text += filter.action == Action::Permit ? " accept" : " drop";
    // The name is inserted as it stands, so it must not contain a double quote.
    return text + " comment \"" + filter.displayName + "\"";
}

namespace {

// The chains and rules of `table`, in evaluation order, after `header`.
Result<std::string> chainsAndRules(const std::vector<Filter>& filters, std::uint32_t serviceMark,
                                   const std::string& table, std::string text) {
    std::vector<const Filter*> ordered;
    for (const Filter& f : filters) ordered.push_back(&f);
    // The stable sort keeps filters that tie on rank, weight and action in the order they were
    // added. With the default weights the DNS permit (15) comes before the DNS block (14), and the
    // block of everything (0) comes last.
    std::stable_sort(ordered.begin(), ordered.end(), [](const Filter* a, const Filter* b) {
        if (rank(*a) != rank(*b)) return rank(*a) < rank(*b);
        if (a->weight != b->weight) return a->weight > b->weight;
        return a->action == Action::Block && b->action == Action::Permit;
    });

    // The policy accepts what no rule decides, so blocking depends entirely on the drop rules that
    // follow.
    text += "add chain " + table + " output { type filter hook output priority filter; policy accept; }\n";
    text += "add chain " + table + " input { type filter hook input priority filter; policy accept; }\n";
    for (const Filter* f : ordered) {
        Result<std::string> rule = ruleText(*f, serviceMark);
        if (!rule) return rule.error();
        // Both chains are filled from the one sorted list, so each keeps the evaluation order.
        text += "add rule " + table + (outbound(f->layer) ? " output " : " input ") + *rule + "\n";
    }
    return text;
}

}  // namespace

Result<std::string> tableText(const std::vector<Filter>& filters, std::uint32_t serviceMark) {
    const std::string table = std::string("inet ") + kTableName;
    return chainsAndRules(filters, serviceMark, table, "add table " + table + " { flags owner; }\n");
}

Result<std::string> lockdownTableText(const std::vector<Filter>& filters, std::uint32_t serviceMark) {
    const std::string table = std::string("inet ") + kLockdownTableName;
    // add-delete-add: the delete never fails, and the batch is one transaction.
    return chainsAndRules(filters, serviceMark, table,
                          "add table " + table + "\ndelete table " + table + "\nadd table " + table + "\n");
}

// Because deleting a missing table is an error, NftLockdownBlock::remove asks installed() before
// it runs this.
std::string lockdownRemovalText() { return std::string("delete table inet ") + kLockdownTableName + "\n"; }

}  // namespace halvex::fw::nft
