// The nftables engine against the kernel, in the test's private network namespace.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nftables/libnftables.h>

#include "service/wgtunnel/firewall/filter_engine.h"
#include "service/wgtunnel/firewall/firewall.h"
#include "service/wgtunnel/testing/private_network_linux.h"

namespace halvex::fw {
namespace {

using ::testing::HasSubstr;

// What `nft list table inet halvex` prints, through a context of its own; empty when the
// table does not exist.
std::string listTable() {
    nft_ctx* ctx = nft_ctx_new(NFT_CTX_DEFAULT);
    // Buffering keeps the listing in the context instead of printing it. The error buffer does the
    // same for the complaint about a missing table, which is an expected result here.
    nft_ctx_buffer_output(ctx);
    nft_ctx_buffer_error(ctx);
    std::string out;
    // The output belongs to the context, so it is copied into the string before the context is
    // freed.
    if (nft_run_cmd_from_buffer(ctx, "list table inet halvex") == 0) out = nft_ctx_get_output_buffer(ctx);
    nft_ctx_free(ctx);
    return out;
}

int count(const std::string& text, const std::string& word) {
    int n = 0;
    for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++n;
    return n;
}

FirewallRequest strictRequest() {
    FirewallRequest r;
    // The number ends up as the interface index in the `oif` rules. Index 1 is the loopback
    // interface, which a network namespace has from the start.
    r.tunnelLuid = 1;
    r.dnsServers = {*IpAddress::parse("10.0.0.1"), *IpAddress::parse("2001:db8::53")};
    return r;
}

TEST(NftEngine, TheStrictSetLivesExactlyAsLongAsTheSession) {
    HALVEX_REQUIRE_PRIVATE_NETWORK();
    auto engine = makeSystemFilterEngine();
    {
        Firewall firewall(*engine);
        ASSERT_FALSE(firewall.enable(strictRequest()));
        const std::string table = listTable();
        EXPECT_THAT(table, HasSubstr("flags owner"));
        EXPECT_THAT(table, HasSubstr("comment \"Block all outbound (IPv4)\""));
        EXPECT_THAT(table, HasSubstr("socket mark 0x00004856 accept"));
        // The spaces around the word keep the count to verdicts. 8 drops and 31 accepts add up to
        // the 39 filters of the strict set.
        EXPECT_EQ(count(table, " drop "), 8) << table;     // four DNS blocks, four blocks of all
        EXPECT_EQ(count(table, " accept "), 31) << table;  // every permit of the set
        firewall.disable();
        EXPECT_EQ(listTable(), "");
        ASSERT_FALSE(firewall.enable(strictRequest())) << "a new session after the old one closed";
        EXPECT_NE(listTable(), "");
    }
    EXPECT_EQ(listTable(), "") << "the table ends with the object that owns it";
}

TEST(NftEngine, AnotherOwnersTableIsNotTakenOver) {
    HALVEX_REQUIRE_PRIVATE_NETWORK();
    auto engine = makeSystemFilterEngine();
    // Two separate objects, so the check for "already enabled" inside one Firewall cannot catch
    // this. The refusal has to come from installing a table that another owner holds.
    Firewall first(*engine), second(*engine);
    ASSERT_FALSE(first.enable(strictRequest()));
    const std::string before = listTable();
    Status refused = second.enable(strictRequest());
    ASSERT_TRUE(refused);
    EXPECT_THAT(refused->message(), HasSubstr("install the firewall table: "));
    EXPECT_FALSE(second.isEnabled());
    EXPECT_EQ(listTable(), before);
}

}  // namespace
}  // namespace halvex::fw
