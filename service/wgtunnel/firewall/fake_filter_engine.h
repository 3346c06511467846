#pragma once
// An in-memory filter engine for tests: it keeps what sessions install and decides what a
// packet meets, by the same rules as the platform:
// - only filters of the packet's layer (family and direction) take part;
// - within a filter, conditions on the same field are alternatives, different fields must all
//   hold (ICMP type and code share the local and remote port fields);
// - a matching hard permit (clear-action-right) lets the packet through, since nothing below
//   may veto it; otherwise the matching filter with the highest weight decides, a block winning
//   a tie; a packet no filter matches is permitted.
// Filters whose condition values do not suit the field or the layer are refused, as the
// platform refuses them.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "service/wgtunnel/firewall/filter_engine.h"

namespace halvex::fw {

struct Packet {
    Direction direction = Direction::Outbound;
    Family family = Family::v4;
    std::uint8_t protocol = 0;
    IpAddress localAddress;
    IpAddress remoteAddress;
    std::uint16_t localPort = 0;
    std::uint16_t remotePort = 0;
    std::uint16_t icmpType = 0;  // for ICMP / ICMPv6 packets
    std::uint16_t icmpCode = 0;
    std::uint64_t interfaceLuid = 0;
    std::string interfaceName;
    bool loopback = false;
    std::string appId;    // application id of the owning process
    std::string userSid;  // the owning process's service SID, if it has one
};

enum class Verdict { Permit, Block };

class FakeFilterEngine : public FilterEngine {
public:
    // The running process as the service rule sees it.
    struct Identity {
        std::string appId;
        std::string serviceSid;
    };
    explicit FakeFilterEngine(Identity self);
    ~FakeFilterEngine() override;

    Result<std::unique_ptr<FilterSession>> openDynamicSession() override;

    // Failure injection: the n-th addFilter call from now (1-based), the next commit, or every
    // openDynamicSession fails with `error`.
    void failAddFilter(int n, Error error);
    void failCommit(Error error);
    void failOpen(Error error);

    // Committed state of all open sessions.
    std::vector<Filter> installedFilters() const;
    int providerCount() const;
    int sublayerCount() const;
    int openSessionCount() const;

    Verdict classify(const Packet& packet) const;

    struct State;  // shared with the sessions

private:
    std::shared_ptr<State> _state;
};

}  // namespace halvex::fw
