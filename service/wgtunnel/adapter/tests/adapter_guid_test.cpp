/*
 * Pins the GUID derivation to literal values and checks the normalisation beneath it. Any change
 * to the label, the length field or the byte order shows up here as a mismatch, where it would
 * otherwise give existing tunnels a new adapter identity. The fixed-GUID mode is shared by the
 * whole process, so the test that switches it also switches it off again.
 */
#include <gtest/gtest.h>

#include "service/wgtunnel/adapter/adapter_guid.h"
#include "service/wgtunnel/adapter/unicode_nfc.h"

namespace halvex::adapter {
namespace {

// ASSERT macros need a void function, so a failure is recorded with EXPECT and an empty text is
// returned, which then fails the caller's comparison too.
std::string guidText(std::string_view name) {
    auto guid = deterministicGUID(name);
    EXPECT_TRUE(guid.ok()) << (guid.ok() ? "" : guid.error().message());
    return guid.ok() ? guid->toString() : "";
}

TEST(AdapterGuid, DerivedFromTheNormalisedTunnelName) {
    struct Case {
        const char* name;
        const char* guid;
    };
    // Letter case counts, so "Halvex" and "halvex" differ; only the Unicode form is evened out.
    const Case cases[] = {
        {"Halvex", "{5E4FF8E5-1A14-8C8A-E083-EF1FD842DADC}"},
        {"halvex", "{82024DD1-C9A5-1EC8-8FC0-B4D9841FF75C}"},
        {"Caf\u00e9", "{93F94D77-C923-2F99-8405-CB4D8A076F37}"},
        {"Cafe\u0301", "{93F94D77-C923-2F99-8405-CB4D8A076F37}"},  // decomposed: same adapter
    };
    for (const Case& c : cases) EXPECT_EQ(guidText(c.name), c.guid) << c.name;
    EXPECT_EQ(guidText("Halvex"), guidText("Halvex")) << "stable across calls";
}

TEST(AdapterGuid, MemoryLayoutHasLittleEndianLeadingFields) {
    // Ascending bytes make any swap visible: the first three fields print reversed, the last eight
    // bytes in order.
    const std::array<std::uint8_t, 16> bytes{0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,
                                             0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f, 0x10};
    const Guid g = Guid::fromMemoryLayout(bytes);
    EXPECT_EQ(g.toString(), "{04030201-0605-0807-090A-0B0C0D0E0F10}");
    EXPECT_EQ(g.memoryLayout(), bytes);
}

TEST(AdapterGuid, RefusesNamesThatAreNotUtf8) {
    // The byte 0xff never occurs in UTF-8.
    auto guid = deterministicGUID("Halvex\xff");
    ASSERT_FALSE(guid.ok());
    EXPECT_TRUE(guid.error().message().starts_with("Unable to derive the adapter GUID: ")) << guid.error().message();
}

TEST(AdapterGuid, RequestedOnlyInFixedGuidMode) {
    setFixedGuidMode(false);
    auto none = requestedAdapterGuid("Halvex");
    ASSERT_TRUE(none.ok());
    EXPECT_FALSE(none->has_value());

    setFixedGuidMode(true);
    auto fixed = requestedAdapterGuid("Halvex");
    // Reset before the assertions, because a failing ASSERT leaves the test at once and would
    // leave the mode on.
    setFixedGuidMode(false);
    ASSERT_TRUE(fixed.ok());
    ASSERT_TRUE(fixed->has_value());
    EXPECT_EQ((*fixed)->toString(), "{5E4FF8E5-1A14-8C8A-E083-EF1FD842DADC}");
}

TEST(UnicodeNfc, ComposesAndKeepsComposedText) {
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"", ""},
        {"Halvex", "Halvex"},
        {"e\u0301", "\u00e9"},
        {"\u1100\u1161", "\uac00"},             // Hangul jamo compose to one syllable
        {"\u212b", "\u00c5"},                   // the Angstrom sign is a singleton decomposition
        {"\u00c5\u0327", "\u00c5\u0327"},       // no precomposed form: stays as is
    };
    for (const Case& c : cases) {
        auto nfc = toNfc(c.in);
        ASSERT_TRUE(nfc.ok()) << c.in;
        EXPECT_EQ(*nfc, c.out) << c.in;
    }
    // 0xc3 opens a two-byte sequence whose second byte is absent.
    EXPECT_FALSE(toNfc("\xc3").ok()) << "truncated sequence";
    // These three bytes would decode to U+D800, which UTF-8 does not allow.
    EXPECT_FALSE(toNfc("\xed\xa0\x80").ok()) << "encoded surrogate";
}

}  // namespace
}  // namespace halvex::adapter
