#pragma once
// The filter list in nftables' own language: one table of the inet family with the `owner`
// flag (the kernel deletes it when the netlink socket that made it closes, so it lives exactly
// as long as the session — and the process — that holds it), an output chain for the
// outbound layers and an input chain for the inbound ones.
//
// Evaluation order: nftables stops at the first rule that decides, so the filters are written
// in the order in which the platform's arbitration would let them decide — hard permits
// first, then by weight from high to low, a block before a permit of equal weight, else as
// added. One deliberate difference: loopback permits come before everything, because on Linux
// the local resolver (systemd-resolved's 127.0.0.53) is reached over loopback, where nothing
// can leak; the DNS block would otherwise cut every program off from names while the tunnel
// runs. (On Windows programs reach the DNS client over RPC, never over port 53 on loopback.)
//
// Translation of the platform's fields, per direction (outbound / inbound):
//   remote address  daddr / saddr        local address  saddr / daddr
//   remote port     th dport / th sport  local port     th sport / th dport
//   interface       oif / iif (the LUID is the interface index on Linux)
//   loopback flag   oif lo / iif lo
//   this service    meta mark / socket mark = the tunnel's packet mark (its own UDP socket)
// Pure text, so it is tested without privileges.

#include <cstdint>
#include <string>
#include <vector>

#include "sys/error.h"
#include "service/wgtunnel/firewall/filters.h"

namespace halvex::fw::nft {

inline constexpr const char* kTableName = "halvex";
// The lockdown's table: no owner, so it stands after the process that made it has gone
// (and is loaded at boot from the same text).
inline constexpr const char* kLockdownTableName = "halvex_lockdown";

// One rule, without the "add rule" prefix: "<expressions> <verdict> comment \"<name>\"".
Result<std::string> ruleText(const Filter& filter, std::uint32_t serviceMark);

// The whole batch: the table, its two chains, and every filter as a rule, in evaluation order.
Result<std::string> tableText(const std::vector<Filter>& filters, std::uint32_t serviceMark);

// The lockdown's batch: replaces the lockdown table (or makes it) in one step, so no packet
// ever passes between the old rules and the new.
Result<std::string> lockdownTableText(const std::vector<Filter>& filters, std::uint32_t serviceMark);

// The batch that removes the lockdown table; it fails when there is none.
std::string lockdownRemovalText();

}  // namespace halvex::fw::nft
