#pragma once
// What the operating system holds of the kill switch right now, as text for a problem
// report: the nftables table with its rules (Linux), or the WFP sublayer and the names
// of its filters (Windows). Reading only; a failure to read is told in the text.

#include <string>

namespace halvex::fw {

std::string installedFirewallText();

}  // namespace halvex::fw
