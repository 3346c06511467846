/*
 * Simulates a packet filter in memory: sessions install filters, and classify tells what a packet
 * would meet. The engine and its sessions share one State, whose mutex guards all of it that can
 * change. A session collects additions in its own pending set and moves them into the shared
 * committed map on commit; its destructor takes its entry out again. Filters are checked by suits
 * when added, and the matching code relies on that check. Injected failures wait in State until a
 * session or openDynamicSession meets them.
 */
#include "service/wgtunnel/firewall/fake_filter_engine.h"

#include <algorithm>

#include "service/wgtunnel/firewall/firewall_error.h"

namespace halvex::fw {

// Held through shared_ptr by the engine and each session, so a session can still unregister itself
// after the engine is gone.
struct FakeFilterEngine::State {
    explicit State(Identity self) : self(std::move(self)) {}

    struct Objects {
        int providers = 0;
        int sublayers = 0;
        std::vector<Filter> filters;
    };

    const Identity self;
    mutable std::mutex mutex;
    int nextSessionId = 1;
    // An entry lives from openDynamicSession until the session's destructor, also while nothing is
    // committed, so the map's size is the number of open sessions.
    std::map<int, Objects> committed;  // per open session
    std::optional<Error> openFailure;
    // Calls left until addFailure strikes; 1 means the next one. It counts down only while
    // addFailure is set.
    int addFailureCountdown = 0;
    std::optional<Error> addFailure;
    std::optional<Error> commitFailure;
};

namespace {

// Platform error codes the fake reports.
constexpr std::uint32_t kInvalidParameter = 87;
constexpr std::uint32_t kTxnInProgress = 0x8032000D;
constexpr std::uint32_t kNoTxnInProgress = 0x8032000C;

// Whether the platform accepts `value` for `field` on a layer of `family`.
bool suits(const Condition& c, Family family) {
    const Value& v = c.value;
    // A flag test makes sense on the Flags field only; what follows is for equality matches.
    if (c.match == Match::FlagsAllSet) return c.field == Field::Flags && std::holds_alternative<std::uint32_t>(v);
    switch (c.field) {
        case Field::AppId: return std::holds_alternative<ThisExecutable>(v);
        case Field::UserId: return std::holds_alternative<ServiceIdentity>(v);
        case Field::Protocol: return std::holds_alternative<std::uint8_t>(v);
        case Field::LocalPort:
        case Field::RemotePort:
        case Field::IcmpType:
        case Field::IcmpCode: return std::holds_alternative<std::uint16_t>(v);
        case Field::LocalInterface:
            return std::holds_alternative<std::uint64_t>(v) || std::holds_alternative<InterfaceName>(v);
        case Field::Flags: return std::holds_alternative<std::uint32_t>(v);
        case Field::LocalAddress:
        case Field::RemoteAddress:
            // An address value has to fit the layer's family: a number or number with mask for
            // IPv4, sixteen bytes or a prefix for IPv6.
            if (family == Family::v4)
                return std::holds_alternative<std::uint32_t>(v) || std::holds_alternative<V4AddressAndMask>(v);
            return std::holds_alternative<Bytes16>(v) || std::holds_alternative<V6AddressAndPrefix>(v);
    }
    return false;
}

// ICMP type and code travel in the port fields.
Field platformField(Field f) {
    if (f == Field::IcmpType) return Field::LocalPort;
    if (f == Field::IcmpCode) return Field::RemotePort;
    return f;
}

// Protocol 1 is ICMP, 58 is ICMPv6.
bool isIcmp(const Packet& p) { return p.protocol == 1 || p.protocol == 58; }

// Compares bit by bit from the top of each byte. Length 10 covers byte 0 and the bits 0x80 and
// 0x40 of byte 1; length 0 matches any address, and lengths above 128 act as 128.
bool prefixMatches(const Bytes16& a, const Bytes16& b, unsigned length) {
    for (unsigned bit = 0; bit < length && bit < 128; ++bit) {
        const unsigned mask = 0x80u >> (bit % 8);
        if ((a[bit / 8] & mask) != (b[bit / 8] & mask)) return false;
    }
    return true;
}

// The type of the value fixes the family, so a packet of the other family fails the condition
// instead of raising an error.
bool addressMatches(const Value& v, const IpAddress& address) {
    if (const auto* n = std::get_if<std::uint32_t>(&v))
        return address.family() == Family::v4 && v4Number(address) == *n;
    // Both sides are masked, so host bits left in the filter's address do not matter.
    if (const auto* m = std::get_if<V4AddressAndMask>(&v))
        return address.family() == Family::v4 && (v4Number(address) & m->mask) == (m->address & m->mask);
    if (const auto* b = std::get_if<Bytes16>(&v)) return address.family() == Family::v6 && address.bytes() == *b;
    if (const auto* p = std::get_if<V6AddressAndPrefix>(&v))
        return address.family() == Family::v6 && prefixMatches(address.bytes(), p->address, p->prefixLength);
    return false;
}

// False if the value holds another type than T, even when the numbers are equal.
template <typename T>
bool equals(const Value& v, std::uint64_t actual) {
    const auto* x = std::get_if<T>(&v);
    return x && std::uint64_t(*x) == actual;
}

bool conditionHolds(const Condition& c, const Packet& p, const FakeFilterEngine::Identity& self) {
    switch (platformField(c.field)) {
        // An empty id never matches, not even an empty one in the identity; the SID below works
        // alike.
        case Field::AppId: return !p.appId.empty() && p.appId == self.appId;
        case Field::UserId: return !p.userSid.empty() && p.userSid == self.serviceSid;
        case Field::Protocol: return equals<std::uint8_t>(c.value, p.protocol);
        case Field::LocalAddress: return addressMatches(c.value, p.localAddress);
        case Field::RemoteAddress: return addressMatches(c.value, p.remoteAddress);
        // An ICMP packet shows its type and code here, so a LocalPort or IcmpType condition of 8
        // holds for ICMP type 8.
        case Field::LocalPort: return equals<std::uint16_t>(c.value, isIcmp(p) ? p.icmpType : p.localPort);
        case Field::RemotePort: return equals<std::uint16_t>(c.value, isIcmp(p) ? p.icmpCode : p.remotePort);
        case Field::LocalInterface:
            if (const auto* name = std::get_if<InterfaceName>(&c.value)) return name->name == p.interfaceName;
            return equals<std::uint64_t>(c.value, p.interfaceLuid);
        case Field::Flags: {
            const std::uint32_t flags = p.loopback ? 1u : 0u;
            // std::get throws on another type; suits has let only 32-bit values through for this
            // field.
            const std::uint32_t wanted = std::get<std::uint32_t>(c.value);
            return c.match == Match::FlagsAllSet ? (flags & wanted) == wanted : flags == wanted;
        }
        default: return false;
    }
}

bool filterMatches(const Filter& f, const Packet& p, const FakeFilterEngine::Identity& self) {
    if (f.layer != layerFor(p.family, p.direction)) return false;
    // A filter without conditions leaves the map empty, and all_of is then true: it matches every
    // packet of its layer.
    std::map<Field, bool> anyHolds;  // per platform field: does one alternative hold?
    // With RemotePort 53, RemotePort 853 and Protocol 17, a protocol 17 packet to port 853 gives
    // RemotePort false | true and Protocol true, so the filter matches. A new map entry starts as
    // false.
    for (const Condition& c : f.conditions) anyHolds[platformField(c.field)] |= conditionHolds(c, p, self);
    return std::all_of(anyHolds.begin(), anyHolds.end(), [](const auto& entry) { return entry.second; });
}

// One client's session. _pending is set exactly while a transaction is open and is not covered by
// the mutex; only the shared State is.
class FakeSession : public FilterSession {
public:
    FakeSession(std::shared_ptr<FakeFilterEngine::State> state, int id) : _state(std::move(state)), _id(id) {}
    ~FakeSession() override {
        std::lock_guard lock(_state->mutex);
        _state->committed.erase(_id);
    }

    Status beginTransaction() override {
        if (_pending) return HALVEX_FIREWALL_ERROR(Error("A transaction is already in progress", kTxnInProgress));
        _pending.emplace();
        return {};
    }
    Status addProviderAndSublayer() override {
        if (!_pending) return noTransaction();
        ++_pending->providers;
        ++_pending->sublayers;
        return {};
    }
    Status addFilter(const Filter& filter) override {
        if (!_pending) return noTransaction();
        {
            std::lock_guard lock(_state->mutex);
            // After failAddFilter(2, e) the first call lowers the count to 1 and passes, the
            // second reaches 0, fails and disarms the failure. The count runs before the checks
            // below, so a call they refuse counts too.
            if (_state->addFailure && --_state->addFailureCountdown == 0) {
                Error failure = *_state->addFailure;
                _state->addFailure.reset();
                return HALVEX_FIREWALL_ERROR(std::move(failure));
            }
        }
        // Looks at this transaction only, so addProviderAndSublayer has to come first in each one.
        if (_pending->sublayers == 0)
            return HALVEX_FIREWALL_ERROR(Error("The sublayer does not exist", 0x80320007));
        // A refused filter leaves the transaction open with the earlier filters still in it;
        // ending it is up to the caller.
        for (const Condition& c : filter.conditions)
            if (!suits(c, familyOf(filter.layer)))
                return HALVEX_FIREWALL_ERROR(Error("The parameter is incorrect", kInvalidParameter));
        _pending->filters.push_back(filter);
        return {};
    }
    Status commitTransaction() override {
        if (!_pending) return noTransaction();
        std::lock_guard lock(_state->mutex);
        if (_state->commitFailure) {
            Error failure = *_state->commitFailure;
            _state->commitFailure.reset();
            _pending.reset();  // a failed commit ends the transaction
            return HALVEX_FIREWALL_ERROR(std::move(failure));
        }
        // Adds to what the session committed before; nothing is replaced.
        auto& objects = _state->committed[_id];
        objects.providers += _pending->providers;
        objects.sublayers += _pending->sublayers;
        objects.filters.insert(objects.filters.end(), _pending->filters.begin(), _pending->filters.end());
        _pending.reset();
        return {};
    }
    void abortTransaction() override { _pending.reset(); }

private:
    static Error noTransaction() {
        return HALVEX_FIREWALL_ERROR(Error("No transaction is in progress", kNoTxnInProgress));
    }

    std::shared_ptr<FakeFilterEngine::State> _state;
    const int _id;
    std::optional<FakeFilterEngine::State::Objects> _pending;
};

}  // namespace

FakeFilterEngine::FakeFilterEngine(Identity self) : _state(std::make_shared<State>(std::move(self))) {}
FakeFilterEngine::~FakeFilterEngine() = default;

Result<std::unique_ptr<FilterSession>> FakeFilterEngine::openDynamicSession() {
    std::lock_guard lock(_state->mutex);
    // Unlike the other injected failures this one is not cleared, so each later open fails too.
    if (_state->openFailure) return *_state->openFailure;
    const int id = _state->nextSessionId++;
    // Indexing creates the empty entry that makes the session count as open.
    _state->committed[id];
    return std::unique_ptr<FilterSession>(std::make_unique<FakeSession>(_state, id));
}

void FakeFilterEngine::failAddFilter(int n, Error error) {
    std::lock_guard lock(_state->mutex);
    _state->addFailureCountdown = n;
    _state->addFailure = std::move(error);
}

void FakeFilterEngine::failCommit(Error error) {
    std::lock_guard lock(_state->mutex);
    _state->commitFailure = std::move(error);
}

void FakeFilterEngine::failOpen(Error error) {
    std::lock_guard lock(_state->mutex);
    _state->openFailure = std::move(error);
}

// Returns a copy, ordered by session id and, within a session, by the order of adding.
std::vector<Filter> FakeFilterEngine::installedFilters() const {
    std::lock_guard lock(_state->mutex);
    std::vector<Filter> all;
    for (const auto& [id, objects] : _state->committed)
        all.insert(all.end(), objects.filters.begin(), objects.filters.end());
    return all;
}

int FakeFilterEngine::providerCount() const {
    std::lock_guard lock(_state->mutex);
    int n = 0;
    for (const auto& [id, objects] : _state->committed) n += objects.providers;
    return n;
}

int FakeFilterEngine::sublayerCount() const {
    std::lock_guard lock(_state->mutex);
    int n = 0;
    for (const auto& [id, objects] : _state->committed) n += objects.sublayers;
    return n;
}

int FakeFilterEngine::openSessionCount() const {
    std::lock_guard lock(_state->mutex);
    return int(_state->committed.size());
}

Verdict FakeFilterEngine::classify(const Packet& packet) const {
    // Works on a snapshot, so the mutex is not held while matching; the identity is const and
    // needs no lock.
    const std::vector<Filter> filters = installedFilters();
    std::optional<std::uint8_t> bestWeight;
    Action bestAction = Action::Permit;
    for (const Filter& f : filters) {
        if (!filterMatches(f, packet, _state->self)) continue;
        // Ends the search whatever the weights, even if a heavier block was seen before.
        if (f.action == Action::Permit && f.clearActionRight) return Verdict::Permit;
        // The tie rule makes order irrelevant: for a permit and a block both of weight 10, the
        // block replaces the permit or is not replaced by it.
        if (!bestWeight || f.weight > *bestWeight || (f.weight == *bestWeight && f.action == Action::Block)) {
            bestWeight = f.weight;
            bestAction = f.action;
        }
    }
    // With no match bestAction still has its initial Permit.
    return bestAction == Action::Permit ? Verdict::Permit : Verdict::Block;
}

}  // namespace halvex::fw
