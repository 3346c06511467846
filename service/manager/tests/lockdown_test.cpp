/*
 * Tests the lockdown, which keeps a firewall block in place that still permits the provider's API,
 * and stores its setting in lockdown.json. Lockdown objects from make() run over a fake block and
 * a fake resolver, both owned by the fixture, and over a settings file in a temporary folder.
 * Because block and file outlive any one object, building a second Lockdown plays the part of a
 * restarted service. Requests go in through handle(), and the tests compare the answer, the
 * standing filters and the file.
 */
#include "service/manager/lockdown.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "service/manager/tests/temp_dir.h"

namespace halvex::svc {
namespace {

// Dereferences the parse result unchecked, so the text must be a valid address literal.
net::IpAddress ip(const char* text) { return *net::IpAddress::parse(text); }

// Records what stands; `failInstall` makes the next install fail.
struct FakeBlock : fw::LockdownBlock {
    std::vector<fw::Filter> standing;
    // Kept apart from `standing`, so a test can declare a block present without listing filters.
    bool present = false;
    bool failInstall = false;
    bool unreachable = false;  // the firewall cannot be asked at all
    int removals = 0;
    Status install(const std::vector<fw::Filter>& filters) override {
        // Returns before anything is stored, so a failed install leaves the earlier block as it
        // was.
        if (failInstall) return Error("nftables refused the rules");
        standing = filters;
        present = true;
        return {};
    }
    Status remove() override {
        // Counted before the failure check, so a count of zero proves that removal was not even
        // tried.
        ++removals;
        if (unreachable) return Error("Operation not supported.");
        standing.clear();
        present = false;
        return {};
    }
    Result<bool> installed() override {
        if (unreachable) return Error("Operation not supported.");
        return present;
    }
};

class LockdownTest : public ::testing::Test {
protected:
    void SetUp() override {
        _dir = testing::freshTempDir("halvex-lockdown");
        // Discards the log lines, which these tests do not look at.
        _log.setSink([](const std::string&) {});
    }
    void TearDown() override { std::filesystem::remove_all(_dir); }

    std::unique_ptr<Lockdown> make() {
        Lockdown::Dependencies deps;
        // The block is shared, so filters installed by one Lockdown are seen by the next.
        deps.block = _block;
        deps.settingsPath = (_dir / "lockdown.json").string();
        deps.tunnelInterfaceName = "Halvex";
        deps.resolve = [this](const std::string& host) -> Result<std::vector<net::IpAddress>> {
            // Counts failed look-ups too, so zero means the resolver was not asked.
            ++lookups;
            if (!resolverWorks) return Error("unable to resolve " + host);
            return std::vector<net::IpAddress>{ip("198.51.100.2"), ip("2001:db8:5::2")};
        };
        return std::make_unique<Lockdown>(std::move(deps), _log);
    }
    // An `enabled` without a value asks for the current setting without changing it; true and
    // false switch the lockdown. With the port left at 0, the tests expect 443.
    Request request(std::optional<bool> enabled, std::string host = "api.example.test", std::int64_t port = 0) {
        Request r;
        r.op = "lockdown";
        r.enabled = enabled;
        r.apiHost = std::move(host);
        r.apiPort = port;
        return r;
    }
    bool permitsApiOn(std::uint16_t port) const {
        for (const auto& f : _block->standing)
            for (const auto& c : f.conditions)
                if (f.displayName.find("API") != std::string::npos && c.field == fw::Field::RemotePort &&
                    std::get<std::uint16_t>(c.value) == port)
                    return true;
        return false;
    }

    std::filesystem::path _dir;
    Logger _log;
    std::shared_ptr<FakeBlock> _block = std::make_shared<FakeBlock>();
    bool resolverWorks = true;
    int lookups = 0;
};

TEST_F(LockdownTest, OnResolvesTheApiStoresTheSettingAndPutsTheBlockInPlace) {
    auto lockdown = make();
    Response answer = lockdown->handle(request(true));
    ASSERT_TRUE(answer["ok"].get<bool>()) << answer.dump();
    EXPECT_TRUE(answer["enabled"].get<bool>());
    EXPECT_EQ(answer["apiAddresses"], "198.51.100.2 2001:db8:5::2");
    EXPECT_TRUE(_block->present);
    // The request carried port 0, so this also covers the default port.
    EXPECT_TRUE(permitsApiOn(443));

    // The stored setting holds without this object: a new manager finds and restores it.
    _block->remove();
    // The block was just removed behind the object's back, while lockdown.json stayed. The new
    // object has nothing but that file to work from, and it is gone again at the end of the
    // statement, yet the block must stand.
    make()->restore();
    EXPECT_TRUE(_block->present);
    EXPECT_TRUE(permitsApiOn(443));
}

TEST_F(LockdownTest, WithTheBlockStandingTheStoredAddressesServeWhenNoNameResolves) {
    auto lockdown = make();
    ASSERT_TRUE(lockdown->handle(request(true))["ok"].get<bool>());
    // From here each look-up fails, so a successful answer can only use the addresses stored by
    // the first request.
    resolverWorks = false;
    Response again = lockdown->handle(request(true));
    EXPECT_TRUE(again["ok"].get<bool>()) << again.dump();
    EXPECT_EQ(again["apiAddresses"], "198.51.100.2 2001:db8:5::2");

    // Another host cannot borrow those addresses.
    Response other = lockdown->handle(request(true, "api.other.test"));
    EXPECT_FALSE(other["ok"].get<bool>());
    EXPECT_EQ(other["error"], "the provider's address could not be looked up: unable to resolve api.other.test");
    EXPECT_EQ(lockdown->handle(request(std::nullopt))["apiHost"], "api.example.test") << "the old setting stays";
}

TEST_F(LockdownTest, AnAddressLiteralNeedsNoLookUpAndThePortIsKept) {
    auto lockdown = make();
    Response answer = lockdown->handle(request(true, "198.51.100.2", 8787));
    ASSERT_TRUE(answer["ok"].get<bool>()) << answer.dump();
    // A host that is already an address must not reach the resolver, which would have added a
    // second address.
    EXPECT_EQ(lookups, 0);
    EXPECT_TRUE(permitsApiOn(8787));
}

TEST_F(LockdownTest, OffLiftsTheBlockAndForgetsTheSetting) {
    auto lockdown = make();
    ASSERT_TRUE(lockdown->handle(request(true))["ok"].get<bool>());
    Response off = lockdown->handle(request(false));
    EXPECT_TRUE(off["ok"].get<bool>());
    EXPECT_FALSE(off["enabled"].get<bool>());
    EXPECT_FALSE(_block->present);
    EXPECT_FALSE(std::filesystem::exists(_dir / "lockdown.json"));
    // With the file gone, a restart must find nothing to restore; otherwise switching off would
    // last only until the next start.
    make()->restore();
    EXPECT_FALSE(_block->present);
}

// Each case breaks one field of an otherwise valid request: the quote in the third could end a
// quoted string in a firewall rule, and 70000 exceeds the largest port, 65535.
TEST_F(LockdownTest, RefusedRequestsChangeNothing) {
    auto lockdown = make();
    const struct {
        const char* what;
        Request request;
        const char* error;
    } cases[] = {
        {"no host", request(true, ""), "lockdown needs the provider's API host name"},
        {"a host with a space", request(true, "api example"), "lockdown needs the provider's API host name"},
        {"a host that is a rule", request(true, "x\" accept"), "lockdown needs the provider's API host name"},
        {"a port out of range", request(true, "api.example.test", 70000), "lockdown needs the provider's API port"},
    };
    for (const auto& c : cases) {
        Response answer = lockdown->handle(c.request);
        EXPECT_FALSE(answer["ok"].get<bool>()) << c.what;
        EXPECT_EQ(answer["error"], c.error) << c.what;
    }
    // Checked once after all cases, so one refused request that left a block or a file behind is
    // enough to fail.
    EXPECT_FALSE(_block->present);
    EXPECT_FALSE(std::filesystem::exists(_dir / "lockdown.json"));
}

TEST_F(LockdownTest, ABlockThatCannotBeInstalledLeavesTheFormerSetting) {
    auto lockdown = make();
    _block->failInstall = true;
    Response answer = lockdown->handle(request(true));
    EXPECT_FALSE(answer["ok"].get<bool>());
    EXPECT_EQ(answer["error"], "the lockdown could not be put in place: nftables refused the rules");
    // Nothing was stored before, so the former setting is off; a failed install must not be
    // reported as enabled.
    EXPECT_FALSE(lockdown->handle(request(std::nullopt))["enabled"].get<bool>());
}

TEST_F(LockdownTest, ADamagedSettingKeepsWhateverBlockStands) {
    // The JSON breaks off in the middle of `true`, like a file only partly written.
    std::ofstream(_dir / "lockdown.json") << "{\"enabled\":tru";
    _block->present = true;
    auto lockdown = make();
    lockdown->restore();
    // The setting cannot tell on from off here, so restore() must leave the block alone rather
    // than lift it.
    EXPECT_TRUE(_block->present);
    Response answer = lockdown->handle(request(std::nullopt));
    EXPECT_FALSE(answer["ok"].get<bool>());
    EXPECT_EQ(answer["error"], "the stored lockdown setting is damaged");
    // The way out still works.
    EXPECT_FALSE(lockdown->turnOff());
    EXPECT_FALSE(_block->present);
}

// Uninstall lifts the lockdown on every machine; one whose firewall cannot be asked (Wine)
// holds nothing of ours when nothing was switched on, but must not be reported lifted when
// it was.
TEST_F(LockdownTest, OffWithAFirewallThatCannotBeAskedFailsOnlyWhenLockdownWasOn) {
    _block->unreachable = true;
    // An empty Status means success, so EXPECT_FALSE expects turnOff() to succeed.
    EXPECT_FALSE(make()->turnOff());
    EXPECT_EQ(_block->removals, 0);

    // Writes the setting directly, as if lockdown had been switched on earlier, since install was
    // never called on this block.
    std::ofstream(_dir / "lockdown.json")
        << lockdownSettingsText({true, "api.example.test", 443, {ip("198.51.100.2")}});
    const Status err = make()->turnOff();
    ASSERT_TRUE(err);
    EXPECT_EQ(err->message(), "the lockdown could not be lifted: Operation not supported.");
    // The file must outlast the failed removal, or a later query would report off while the block
    // may still stand.
    EXPECT_TRUE(std::filesystem::exists(_dir / "lockdown.json")) << "still on, as stored";
}

TEST(LockdownSettings, TheStoredFormReadsBackAndRefusesWhatIsNotWhole) {
    LockdownSettings s{true, "api.example.test", 8443, {*net::IpAddress::parse("198.51.100.2")}};
    auto back = parseLockdownSettings(lockdownSettingsText(s));
    ASSERT_TRUE(back.ok());
    EXPECT_TRUE(back->enabled);
    EXPECT_EQ(back->apiHost, "api.example.test");
    EXPECT_EQ(back->apiPort, 8443);
    ASSERT_EQ(back->apiAddresses.size(), 1u);
    // Besides text that is no JSON object, the cases are missing fields, an empty address list,
    // port 0 and an address that does not parse. A setting with any of these gaps is refused
    // whole.
    for (const char* bad : {"", "[]", R"({"enabled":true})",
                            R"({"enabled":true,"apiHost":"a.test","apiPort":443,"apiAddresses":[]})",
                            R"({"enabled":true,"apiHost":"a.test","apiPort":0,"apiAddresses":["198.51.100.2"]})",
                            R"({"enabled":true,"apiHost":"a.test","apiPort":443,"apiAddresses":["x"]})"})
        EXPECT_FALSE(parseLockdownSettings(bad).ok()) << bad;
}

}  // namespace
}  // namespace halvex::svc
