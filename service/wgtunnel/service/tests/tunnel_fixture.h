/*
 * Lets a test write a configuration, run the service against fakes and then inspect what it did to
 * them. writeConf() comes first; start() runs the service on its own thread, while runToEnd() runs
 * it on the caller's. stop() and waitForExit() join that thread and return the exit codes the host
 * was given, after which serviceResult can be read without racing it. The log is read back from
 * its file through logLines().
 */
#pragma once
// A tunnel service wired to fakes: driver, filter engine, network, resolver, privileges,
// scripts, settings and service host, with a fresh folder for the configuration and the
// log, and durations short enough for tests.

#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "service/wgtunnel/driver/tests/fake_driver.h"
#include "service/wgtunnel/firewall/fake_filter_engine.h"
#include "service/wgtunnel/service/ring_log.h"
#include "service/wgtunnel/service/tunnel_service.h"
#include "service/wgtunnel/system/testing/fake_network.h"
#include "service/wgtunnel/system/testing/fake_system.h"

namespace halvex::tunnel::testing {

// PrivateKeyAppearsNowhere searches the log for this text and for the bytes it decodes to.
inline const std::string kPrivateKey = "yAup8SN+mJEFao15oed8vzBId+xv2aVTQvLJtJ7mBbs=";
inline const std::string kPeerKey = "xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=";
inline const std::string kPeerKey2 = "TrMvSoP4jYQlY6RIzBgbssQqY3vxI2Pi+y71lOWWXX0=";

// The configuration the manager writes for a full tunnel.
// `extraInterface` adds lines to the [Interface] section (scripts).
inline std::string fullTunnelConf(const std::string& endpoint = "vpn.example.com:51820",
                                  const std::string& extraInterface = "") {
    // The extra lines go in ahead of [Peer], so they still belong to [Interface]; the newline
    // after them also ends a last line that has none.
    return "[Interface]\nPrivateKey = " + kPrivateKey +
           "\nAddress = 10.7.0.5/32, fd00::5/128\nDNS = 10.7.0.1, 2001:db8::53\nMTU = 1420\n" + extraInterface + "\n"
           "[Peer]\nPublicKey = " + kPeerKey + "\nEndpoint = " + endpoint +
           "\nAllowedIPs = 0.0.0.0/0, ::/0\nPersistentKeepalive = 25\n";
}

inline std::filesystem::path freshFolder() {
    // The process id and a random number keep test processes running side by side out of each
    // other's folders.
    std::random_device random;
    auto dir = std::filesystem::temp_directory_path() /
               ("halvex-tunnel-" + std::to_string(::getpid()) + "-" + std::to_string(random()));
    std::filesystem::create_directories(dir);
    return dir;
}

// Members are public because the start-up failure cases arrange and inspect a fixture from
// outside, through a reference.
class TunnelFixture : public ::testing::Test {
public:
    TunnelFixture() {
        // IPv6 is listed first, so a service that simply took the first address would not end up
        // with the IPv4 one the tests expect.
        resolver->hosts["vpn.example.com"] = {*net::IpAddress::parse("2001:db8::1"),
                                              *net::IpAddress::parse("192.0.2.1")};
        // The adapter's IP interfaces exist as soon as it does; their arrival is announced
        // by the test (arrive()), or at once when `announceOnCreate` is set.
        driver->onCreate = [this](const std::string& name, std::uint64_t luid) {
            network->addInterface(luid, name);
            if (announceOnCreate) arrive(luid);
        };
        network->addInterface(100, "Ethernet");
    }
    ~TunnelFixture() override {
        // A failed ASSERT leaves the test with the service still running; destroying a joinable
        // std::thread would end the whole process, and the folder must not go while the service
        // logs into it.
        if (service.joinable()) {
            host->sendControl(ServiceControlCode::Stop);
            service.join();
        }
        std::filesystem::remove_all(dir);
    }

    void arrive(std::uint64_t luid) {
        network->fireInterface({luid, net::Family::v4, InterfaceChange::added});
        network->fireInterface({luid, net::Family::v6, InterfaceChange::added});
    }

    SystemSeams seams() {
        SystemSeams s;
        s.driver = driver;
        s.filterEngine = engine;
        // One object plays three parts, so calls such as setRoutes and clearDns land in a single
        // record.
        s.network = network;
        s.events = network;
        s.dns = network;
        s.resolver = resolver;
        s.privileges = privileges;
        s.scripts = scripts;
        s.settings = settings;
        s.host = host;
        return s;
    }

    TunnelServiceOptions options() {
        TunnelServiceOptions o;
        o.path = confPath;
        o.logFolder = dir;
        o.version = "1.0.0";
        o.timings.adapterRetryPause = std::chrono::milliseconds(1);
        o.timings.configRetryPause = std::chrono::milliseconds(1);
        o.timings.interfaceWait = std::chrono::milliseconds(50);
        // Generous, so an ordinary stop stays within it; the hang test sets 20 ms instead.
        o.timings.shutdownLimit = std::chrono::seconds(20);
        o.sinceBoot = [] { return std::chrono::milliseconds(12500); };
        // Returns at once, so pauses made through it cost the tests no time.
        o.sleep = [](std::chrono::milliseconds) {};
        o.systemText = [] { return "Testix 1.0; amd64"; };
        o.threadDump = [] { return std::vector<std::string>{"thread 1 (main)", "   ", "    waits in futex"}; };
        o.abortProcess = [this] { aborted = true; };
        // Runs the job on the caller's thread: it is finished when startTask returns.
        o.startTask = [](std::function<void()> job) { job(); };
        return o;
    }

    // The temporary stream closes at the end of the statement, so the text is written out before
    // the service starts.
    void writeConf(const std::string& text) { std::ofstream(confPath) << text; }

    // Runs the service to its end (a failure during start-up, or the wait with no way out).
    Status runToEnd() {
        seamsHeld = seams();
        optionsHeld = options();
        return runTunnelService(seamsHeld, optionsHeld);
    }
    // Starts the service on its own thread (after `adjust` has changed what it gets).
    using Adjust = std::function<void(SystemSeams&, TunnelServiceOptions&)>;
    void start(const Adjust& adjust = {}) {
        seamsHeld = seams();
        optionsHeld = options();
        if (adjust) adjust(seamsHeld, optionsHeld);
        // The thread uses both members, so they must stay unchanged until it is joined.
        service = std::thread([this] { serviceResult = runTunnelService(seamsHeld, optionsHeld); });
    }
    ServiceExit stop() {
        host->sendControl(ServiceControlCode::Stop);
        service.join();
        // 999 stands for a host that was given no exit codes; it makes the comparison fail instead
        // of reading an empty value.
        return host->exit().value_or(ServiceExit{999, 999});
    }
    ServiceExit waitForExit() {
        service.join();
        return host->exit().value_or(ServiceExit{999, 999});
    }

    std::vector<std::string> logLines() {
        std::vector<std::string> lines;
        auto entries = RingLog::read(dir / "log.bin");
        if (entries)
            for (const auto& e : *entries) lines.push_back(e.text);
        return lines;
    }
    bool logged(const std::string& line) {
        for (const auto& l : logLines())
            if (l == line) return true;
        return false;
    }
    std::uint64_t adapterLuid() { return driver->adapter("Halvex").luid; }

    std::filesystem::path dir = freshFolder();
    std::filesystem::path confPath = dir / "Halvex.conf";
    std::shared_ptr<FakeDriver> driver = std::make_shared<FakeDriver>();
    std::shared_ptr<fw::FakeFilterEngine> engine =
        std::make_shared<fw::FakeFilterEngine>(fw::FakeFilterEngine::Identity{"halvex-service", "S-1-5-80-1-2-3-4-5"});
    std::shared_ptr<FakeNetwork> network = std::make_shared<FakeNetwork>();
    std::shared_ptr<FakeResolver> resolver = std::make_shared<FakeResolver>();
    std::shared_ptr<FakePrivileges> privileges = std::make_shared<FakePrivileges>();
    std::shared_ptr<FakeScriptRunner> scripts = std::make_shared<FakeScriptRunner>();
    std::shared_ptr<FakeAdminSettings> settings = std::make_shared<FakeAdminSettings>();
    std::shared_ptr<FakeServiceHost> host = std::make_shared<FakeServiceHost>();
    bool announceOnCreate = true;
    // Atomic, as the abort callback may come from another thread than the test's.
    std::atomic<bool> aborted{false};

    SystemSeams seamsHeld;
    TunnelServiceOptions optionsHeld;
    std::thread service;
    Status serviceResult;
};

}  // namespace halvex::tunnel::testing
