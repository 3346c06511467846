/*
 * Runs parseSid over two tables of text: SIDs it must accept, each with the exact form toString
 * must give back, and near misses it must refuse. linuxUserSid is checked for its text and for
 * being parseable in turn.
 */
#include <gtest/gtest.h>

#include "service/keys/sid.h"

namespace halvex::keys {
namespace {

TEST(Sid, ParsesAndPrintsCanonicalForm) {
    const std::pair<const char*, const char*> cases[] = {
        {"S-1-5-18", "S-1-5-18"},
        {"S-1-5-21-3623811015-3361044348-30300820-1013", "S-1-5-21-3623811015-3361044348-30300820-1013"},
        {"S-1-22-1-1000", "S-1-22-1-1000"},
        {"S-1-22-1-4294967295", "S-1-22-1-4294967295"},
        {"S-1-0x000000000005-18", "S-1-5-18"},
        {"S-1-281474976710655-1", "S-1-0xFFFFFFFFFFFF-1"},
        {"S-1-5-1-2-3-4-5-6-7-8-9-10-11-12-13-14-15", "S-1-5-1-2-3-4-5-6-7-8-9-10-11-12-13-14-15"},
    };
    for (const auto& [in, out] : cases) {
        auto sid = parseSid(in);
        ASSERT_TRUE(sid) << in;
        EXPECT_EQ(sid->toString(), out);
    }
    EXPECT_EQ(linuxUserSid(0), "S-1-22-1-0");
    EXPECT_TRUE(parseSid(linuxUserSid(1000)));
}

TEST(Sid, RejectsEverythingElse) {
    // Several entries sit one step past an accepted case: 4294967296 is 2^32, 281474976710656 is
    // 2^48, and the last has 16 numbers after the authority where 15 still pass.
    const char* bad[] = {
        "", "S", "S-1", "S-1-5", "s-1-5-18", "S-2-5-18", "S-01-5-18", "S-1-5-018", "S-1--18", "S-1-5-18-",
        "S-1-5-4294967296", "S-1-281474976710656-1", "S-1-0x5-18", "S-1-5--1", "S-1-5-+1", " S-1-5-18",
        "S-1-5-18 ", "S-1-5-18/../../x", "S-1-5-18\\x", "SY", "S-1-5-1-2-3-4-5-6-7-8-9-10-11-12-13-14-15-16",
    };
    for (const char* text : bad) EXPECT_FALSE(parseSid(text)) << '"' << text << '"';
}

}  // namespace
}  // namespace halvex::keys
