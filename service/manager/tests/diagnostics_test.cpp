/*
 * Checks the diagnostics report built from the service log, the tunnel's ring log, its
 * configuration and the reported tunnel and firewall state. The fixture plants known secrets in
 * these sources, and the tests then search the finished text for what must be gone and what must
 * remain. Further cases cover the size limit and sources that do not exist. Each test works in a
 * fresh folder that is removed afterwards.
 */
#include "service/manager/diagnostics.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "sys/testing/planted_secrets.h"
#include "service/manager/tests/temp_dir.h"
#include "service/wgtunnel/service/ring_log.h"

namespace halvex::svc {
namespace {

namespace fs = std::filesystem;
using planted::kPlantedSecrets;

class DiagnosticsTest : public ::testing::Test {
protected:
    void SetUp() override { dir = testing::freshTempDir("halvex-diagnostics"); }
    void TearDown() override { fs::remove_all(dir); }

    // The temporary stream closes at the end of the statement, so the text is on file before a
    // report reads it. Binary mode keeps each "\n" a single byte.
    void write(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

    // Every secret in service.log, in the ring log, in the tunnel's configuration and in
    // what the tunnel and the firewall report.
    DiagnosticsSources plantEverywhere() {
        std::string serviceLog = "2024/01/02 12:30:45 Halvex service 1.0.0 starting\n";
        std::string conf = "[Interface]\nAddress = 10.8.0.2/32\n";
        for (const auto& p : kPlantedSecrets) {
            // Each secret sits inside a whole line of ordinary text, so the tests can tell
            // removing the secret from dropping the line.
            serviceLog += "2024/01/02 12:30:46 " + std::string(p.line) + "\n";
            conf += "# " + std::string(p.line) + "\n";
        }
        write(dir / "service.log", serviceLog);
        write(dir / "service.log.old", "2024/01/01 08:00:00 " + std::string(kPlantedSecrets[0].line) + "\n");
        write(dir / "Halvex.conf", conf);
        // No source below names log.bin: the report has to find the ring log through `dataDir`.
        auto ring = tunnel::RingLog::open(dir / "log.bin", 64);
        EXPECT_TRUE(ring.ok());
        for (const auto& p : kPlantedSecrets) (*ring)->write("[Halvex] " + std::string(p.line));
        (*ring)->write("[Halvex] Keypair 1 created for peer 1");

        DiagnosticsSources sources;
        sources.dataDir = dir;
        sources.confPath = dir / "Halvex.conf";
        sources.osVersion = [] { return std::string("Linux 6.1.0 amd64"); };
        sources.tunnelState = [] {
            // 1704198645000 ms is 2024-01-02 12:30:45 UTC, the time the report is expected to
            // print for the last handshake.
            return Response{{"ok", true}, {"up", true}, {"rx", 1200}, {"tx", 3400}, {"handshakeMs", 1704198645000}};
        };
        sources.firewallState = [] {
            return std::string("on, table inet halvex:\n  ip daddr 93.184.216.34 udp dport 51820 accept\n");
        };
        return sources;
    }

    fs::path dir;
};

TEST_F(DiagnosticsTest, NoPlantedSecretLeavesTheServiceAndTheTextStaysReadable) {
    const std::string report = serviceDiagnostics(plantEverywhere());
    // The search is for the bare secret, not its line, so a secret that turns up in another
    // section fails as well.
    for (const auto& p : kPlantedSecrets)
        EXPECT_EQ(report.find(p.secret), std::string::npos) << p.what << " survived in:\n" << report;

    // What support reads is still there, with markers where the secrets were.
    for (const char* readable : {"Halvex service 1.0.0\n", "OS: Linux 6.1.0 amd64\n",
                                 "Tunnel: running, last handshake 2024-01-02 12:30:45 UTC, received 1200 bytes, sent 3400 bytes\n",
                                 "ip daddr [address] udp dport 51820 accept", "Address = 10.8.0.2/32",
                                 "# PrivateKey = [key]", "Endpoint = [address]:51820", "caller /home/[user]/apps/halvex",
                                 "Halvex service 1.0.0 starting", ": [Halvex] Keypair 1 created for peer 1",
                                 "--- service.log\n", "--- Tunnel log\n", "--- Tunnel configuration\n"})
        EXPECT_NE(report.find(readable), std::string::npos) << readable << " missing in:\n" << report;
}

TEST_F(DiagnosticsTest, TheAnswerCarriesTheReport) {
    const Response reply = diagnosticsResponse(plantEverywhere());
    EXPECT_TRUE(reply.value("ok", false));
    // The empty default makes a missing "report" field fail this check instead of throwing.
    EXPECT_NE(reply.value("report", std::string()).find("Tunnel: running"), std::string::npos);
}

TEST_F(DiagnosticsTest, LargeLogsKeepTheirNewestLinesWithinTheLimit) {
    DiagnosticsSources sources = plantEverywhere();
    std::string big;
    // A line takes 41 bytes plus its digits, so the 40000 lines come to about 1.8 MB, far beyond
    // the 64 KiB limit set below.
    for (int i = 0; i < 40000; ++i) big += "2024/01/02 12:30:45 line " + std::to_string(i) + " of the service\n";
    write(dir / "service.log", big);
    sources.maxBytes = 64 * 1024;

    const std::string report = serviceDiagnostics(sources);
    EXPECT_LE(report.size(), sources.maxBytes);
    EXPECT_NE(report.find("line 39999 of the service\n"), std::string::npos);
    EXPECT_EQ(report.find("line 0 of the service\n"), std::string::npos);
    EXPECT_NE(report.find("older lines left out]"), std::string::npos);
    EXPECT_NE(report.find("Tunnel: running"), std::string::npos) << "the head is never cut";
    EXPECT_NE(report.find("Keypair 1 created"), std::string::npos) << "the tunnel log keeps its share";
}

TEST_F(DiagnosticsTest, MissingSourcesAreNamed) {
    // The folder is empty and no OS or firewall callback is set, so the report has to be built
    // with just the tunnel state and still say what is absent.
    DiagnosticsSources sources;
    sources.dataDir = dir;
    sources.confPath = dir / "Halvex.conf";
    sources.tunnelState = [] { return Response{{"ok", true}, {"up", false}}; };
    const std::string report = serviceDiagnostics(sources);
    EXPECT_NE(report.find("Tunnel: not running\n"), std::string::npos) << report;
    EXPECT_NE(report.find("(no service.log)"), std::string::npos);
    EXPECT_NE(report.find("(no tunnel log)"), std::string::npos);
    EXPECT_NE(report.find("(none: no tunnel is configured)"), std::string::npos);
}

}  // namespace
}  // namespace halvex::svc
