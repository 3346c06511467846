/*
 * Drives the interface watcher with notifications fired by hand on a fake network and checks what
 * it configures, which failures it reports and how it shuts down. The fixture owns the fakes and
 * collects log lines, started families and failures through the watcher's callbacks. Those lists
 * share one mutex, because the missing-interface failure is waited for while it is reported from
 * elsewhere. Events may come before or after configure, and the tests cover both orders.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "service/wgtunnel/driver/tests/fake_driver.h"
#include "service/wgtunnel/firewall/fake_filter_engine.h"
#include "service/wgtunnel/service/interface_watcher.h"
#include "service/wgtunnel/system/testing/fake_network.h"

namespace halvex::tunnel::testing {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;

// The MTU is fixed, so the MTU follower stays out of play unless a test sets it to 0. The only
// address is v4, so configuring v6 sets no address.
const std::string kConf =
    "[Interface]\nPrivateKey = yAup8SN+mJEFao15oed8vzBId+xv2aVTQvLJtJ7mBbs=\nAddress = 10.7.0.5/32\nDNS = 10.7.0.1\n"
    "MTU = 1420\n[Peer]\nPublicKey = xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=\nAllowedIPs = 0.0.0.0/0\n";

class Watcher : public ::testing::Test {
protected:
    Watcher() {
        auto created = driver.createAdapter("Halvex", "WireGuard", std::nullopt);
        adapter = std::move(*created);
        luid = adapter->luid();
        network->addInterface(luid, "Halvex");
        config = *parseConfig(kConf, "Halvex");
    }

    InterfaceWatcher::Dependencies dependencies() {
        InterfaceWatcher::Dependencies d;
        d.network = network;
        d.events = network;
        d.dns = network;
        d.firewall = &firewall;
        d.log = [this](const std::string& line) {
            std::lock_guard lock(mutex);
            lines.push_back(line);
        };
        d.sinceBoot = [] { return std::chrono::milliseconds(0); };
        d.sleep = [](std::chrono::milliseconds) {};
        // Shortens the wait for the interface, so that the timeout test ends in milliseconds.
        d.interfaceWait = std::chrono::milliseconds(20);
        d.started = [this](net::Family f) {
            std::lock_guard lock(mutex);
            started.push_back(f);
        };
        d.failed = [this](ServiceError code, const Error& e) {
            std::lock_guard lock(mutex);
            // Code and message are joined into one string, so a single comparison checks both:
            // code 3 is createAdapter, 9 monitorMTUChanges and 10 setNetConfig.
            failures.push_back(std::to_string(static_cast<int>(code)) + " " + e.message());
            failed.notify_all();
        };
        return d;
    }

    // Each test holds the watcher as a local, so it is destroyed before the fixture members that
    // its callbacks write to.
    std::unique_ptr<InterfaceWatcher> watch() {
        auto w = InterfaceWatcher::watch(dependencies());
        EXPECT_TRUE(w);
        return std::move(*w);
    }

    FakeDriver driver;
    std::unique_ptr<Adapter> adapter;
    std::uint64_t luid = 0;
    std::shared_ptr<FakeNetwork> network = std::make_shared<FakeNetwork>();
    fw::FakeFilterEngine engine{{"app", "S-1-5-80-1-2-3-4-5"}};
    fw::Firewall firewall{engine};
    Config config;

    std::mutex mutex;
    std::condition_variable failed;
    std::vector<std::string> lines, failures;
    std::vector<net::Family> started;
};

TEST_F(Watcher, InterfaceSeenBeforeConfigureIsConfiguredThen) {
    auto watcher = watch();
    network->fireInterface({luid, net::Family::v4, InterfaceChange::added});
    network->fireInterface({999, net::Family::v4, InterfaceChange::added});  // another adapter
    network->fireInterface({luid, net::Family::v6, InterfaceChange::parameters});  // not an arrival
    // Only remembered so far: without a configuration there is nothing to apply yet.
    EXPECT_TRUE(started.empty());
    EXPECT_EQ(network->interfaceState(luid).v4.addresses.size(), 0u);

    watcher->configure(*adapter, config, luid);
    // Just v4 was remembered. The foreign adapter and the parameters event for v6 must leave no
    // trace, or v6 would be listed here as well.
    EXPECT_THAT(started, ElementsAre(net::Family::v4));
    EXPECT_EQ(network->interfaceState(luid).v4.addresses.size(), 1u);
    EXPECT_THAT(lines, Contains("Setting device v4 addresses"));

    // Later arrivals are configured as they come.
    network->fireInterface({luid, net::Family::v6, InterfaceChange::added});
    EXPECT_THAT(started, ElementsAre(net::Family::v4, net::Family::v6));
}

TEST_F(Watcher, NoInterfaceInTimeIsCode3) {
    auto watcher = watch();
    watcher->configure(*adapter, config, luid);
    std::unique_lock lock(mutex);
    // The predicate also covers a failure reported before the wait begins. The expected text
    // speaks of one minute whatever wait was set, here 20 ms.
    failed.wait(lock, [&] { return !failures.empty(); });
    EXPECT_THAT(failures, ElementsAre("3 TCP/IP interface for adapter did not appear after one minute"));
}

TEST_F(Watcher, TheAdaptersInterfaceGoingAwayStopsTheTunnelOnce) {
    auto watcher = watch();
    network->fireInterface({luid, net::Family::v4, InterfaceChange::deleted});  // before configure: not ours yet
    watcher->configure(*adapter, config, luid);
    network->fireInterface({luid, net::Family::v4, InterfaceChange::added});
    network->fireInterface({999, net::Family::v4, InterfaceChange::deleted});  // another adapter
    EXPECT_TRUE(failures.empty());
    network->fireInterface({luid, net::Family::v4, InterfaceChange::deleted});
    // The second family's removal must not add another failure, since the first has already ended
    // the tunnel.
    network->fireInterface({luid, net::Family::v6, InterfaceChange::deleted});
    EXPECT_THAT(failures, ElementsAre("3 the network adapter disappeared"));
}

TEST_F(Watcher, FailuresAreReportedWithTheirCodes) {
    config.iface.mtu = 0;  // the MTU follower starts, and fails
    network->failNext("routes", 5);
    auto watcher = watch();
    watcher->configure(*adapter, config, luid);
    // The armed routes failure stops the MTU follower from starting, which is reported as code 9,
    // and v4 is not counted as started.
    network->fireInterface({luid, net::Family::v4, InterfaceChange::added});
    network->fireInterface({luid, net::Family::v4, InterfaceChange::added});  // this time the follower starts
    network->failNext("setAddresses", 5);
    network->fireInterface({luid, net::Family::v6, InterfaceChange::added});  // no v6 addresses: not reached
    // The setAddresses failure armed above is still waiting, because the v6 event did not use it
    // up. It strikes here as code 10, so started holds v4 from the second event and v6 from the
    // third, and nothing from this one.
    network->fireInterface({luid, net::Family::v4, InterfaceChange::added});
    EXPECT_THAT(failures, ElementsAre("9 routes failed", "10 unable to set ips: setAddresses failed"));
    EXPECT_THAT(lines, Contains("Monitoring MTU of default v4 routes"));
    EXPECT_THAT(started, ElementsAre(net::Family::v4, net::Family::v6));
}

TEST_F(Watcher, DestroyRemovesWhatWasSetAndSwitchesTheFirewallOff) {
    // Switched on by hand, so that the check after destroy proves a change and not just the
    // initial state.
    ASSERT_FALSE(firewall.enable({luid, false, {}}));
    auto watcher = watch();
    watcher->configure(*adapter, config, luid);
    network->fireInterface({luid, net::Family::v4, InterfaceChange::added});
    ASSERT_EQ(network->interfaceState(luid).v4.addresses.size(), 1u);
    watcher->destroy();
    // Routes, addresses and DNS are emptied, while the MTU of 1420 and the metric of 0 stay as
    // configured. No v6 interface arrived, so that line shows untouched settings.
    EXPECT_EQ(network->describe(luid),
              "v4 routes=[] addrs=[] mtu=1420 metric=0 dns=[] search=[]\n"
              "v6 routes=[] addrs=[] mtu=0 metric=auto dns=[] search=[] rd dad\n");
    EXPECT_FALSE(firewall.isEnabled());
    EXPECT_EQ(network->interfaceWatchers(), 0);
    watcher->destroy();  // harmless
}

// Destroy unregisters outside the watcher's lock: a notification that waits for the lock
// while Destroy runs must not deadlock them.
TEST_F(Watcher, DestroyNeverDeadlocksAgainstANotificationWaitingForTheLock) {
    // The outcome depends on how the threads interleave, so one passing round would show little.
    for (int round = 0; round < 50; ++round) {
        auto d = dependencies();
        std::promise<void> inside;
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
        std::atomic<bool> first{true};
        // The first configuration holds the lock until released.
        d.dynamicPitfalls = [&](net::Family, const Config&, std::uint64_t) {
            // Only the first call blocks; the exchange lets a configuration started by the second
            // event run straight through.
            if (first.exchange(false)) {
                inside.set_value();
                released.wait();
            }
        };
        // Declared after the promises and the flag that the callback refers to, so the watcher is
        // destroyed before them.
        auto watcher = InterfaceWatcher::watch(d).value();
        watcher->configure(*adapter, config, luid);
        // The events need their own thread, because the first one does not return until the
        // configuration is released.
        std::thread notifications([&] {
            network->fireInterface({luid, net::Family::v4, InterfaceChange::added});
            network->fireInterface({luid, net::Family::v4, InterfaceChange::added});
        });
        // Waits until the first configuration is under way with the lock held, so that destroy
        // really meets a busy watcher.
        inside.get_future().wait();
        auto destroyed = std::async(std::launch::async, [&] { watcher->destroy(); });
        release.set_value();
        // A bounded wait turns a deadlock into a failed assertion that names the round.
        ASSERT_EQ(destroyed.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "deadlock in round " << round;
        notifications.join();
        EXPECT_EQ(network->interfaceWatchers(), 0);
    }
}

}  // namespace
}  // namespace halvex::tunnel::testing
