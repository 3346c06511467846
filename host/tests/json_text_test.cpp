/*
 * Pins down how strings are written as JSON text and how a one-level JSON object is read back. The
 * writing side must give a single line that any JSON reader decodes to the same bytes. The reading
 * side yields a map from key to null, boolean, number or string, or nothing at all when the text
 * is malformed or nested. It is more lenient than the JSON standard in a few places, and the
 * tables fix those too, so tightening the parser would fail here.
 */
#include "host/bridge/json_text.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace halvex::host {
namespace {

TEST(JsonQuote, EscapesWhatJsonRequiresAndKeepsOtherBytes) {
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"", R"("")"},
        {"10.0.0.2/32", R"("10.0.0.2/32")"},
        {"a\"b", R"("a\"b")"},
        {"back\\slash", R"("back\\slash")"},
        {"t\tn\nr\r", R"("t\tn\nr\r")"},
        {std::string("nul\0x", 5), R"("nul\u0000x")"},
        {"\x01\x1f", R"("\u0001\u001f")"},
        {"\x7f", "\"\x7f\""},
        {"Zürich – 東京", "\"Zürich – 東京\""},  // UTF-8 bytes pass unchanged
        {"/", R"("/")"},
    };
    for (const auto& c : cases) EXPECT_EQ(JsonQuote(c.in), c.out) << c.in;
}

TEST(JsonQuote, AlwaysYieldsOneLineThatDecodesBack) {
    // Pasted in unescaped, this text would close its string and add a second "op" key, and its
    // newline would split the line in two.
    std::string hostile = "x\"},\"op\":\"forget\n\r\t\\\x02";
    std::string quoted = JsonQuote(hostile);
    EXPECT_EQ(quoted.find('\n'), std::string::npos);
    // A separate JSON library does the decoding, so a mistake shared by JsonQuote and
    // ParseFlatJsonObject cannot hide.
    EXPECT_EQ(nlohmann::json::parse(quoted).get<std::string>(), hostile);
}

TEST(JsonStringArray, JoinsQuotedItems) {
    EXPECT_EQ(JsonStringArray({}), "[]");
    EXPECT_EQ(JsonStringArray({"1.1.1.1"}), R"(["1.1.1.1"])");
    EXPECT_EQ(JsonStringArray({"a", "b\"c"}), R"(["a","b\"c"])");
}

TEST(ParseFlatJsonObject, ReadsScalarsAndEscapes) {
    struct Case {
        std::string text;
        std::string key;
        FlatValue expected;
    };
    const Case cases[] = {
        {R"({"ok":true})", "ok", true},
        {R"( { "ok" : false } )", "ok", false},
        {R"({"v":null})", "v", nullptr},
        {R"({"n":42})", "n", 42.0},
        {R"({"n":-1.5e3})", "n", -1500.0},
        {R"({"n":1E2})", "n", 100.0},
        {R"({"n":+7})", "n", 7.0},
        {R"({"n":1700000000123})", "n", 1700000000123.0},
        {R"({"s":"a\nb\rc\td"})", "s", std::string("a\nb\rc\td")},
        {R"({"s":"q\"b\\s\/"})", "s", std::string("q\"b\\s/")},
        {R"({"s":"\x"})", "s", std::string("x")},  // other escapes stand for themselves
        {R"({"s":"\u0041"})", "s", std::string("A")},
        {R"({"s":"\u00e9"})", "s", std::string("\xC3\xA9")},
        {R"({"s":"\u20AC"})", "s", std::string("\xE2\x82\xAC")},
        {R"({"s":"\ud83d"})", "s", std::string("\xED\xA0\xBD")},  // lone surrogate, not combined
        {R"({"s":"\u0000"})", "s", std::string(1, '\0')},
        {"{\"s\":\"raw\ttab\"}", "s", std::string("raw\ttab")},
        {R"({"k":1,"k":"second"})", "k", std::string("second")},  // later duplicate wins
        {"{\"k\":\"v\"}\ntrailing", "k", std::string("v")},
        {R"({"k":"v",})", "k", std::string("v")},  // a comma may be followed by the closing brace
    };
    for (const auto& c : cases) {
        auto parsed = ParseFlatJsonObject(c.text);
        ASSERT_TRUE(parsed) << c.text;
        // Checked first because at() throws on a missing key, which would hide which text failed.
        ASSERT_TRUE(parsed->count(c.key)) << c.text;
        EXPECT_EQ(parsed->at(c.key), c.expected) << c.text;
    }
}

// Backspace and form feed have their own escapes, and a character beyond the first
// 65536 arrives as a surrogate pair that must become one four-byte UTF-8 sequence.
TEST(ParseFlatJsonObject, DecodesShortEscapesAndSurrogatePairs) {
    const std::pair<std::string, std::string> cases[] = {
        {R"({"s":"a\bb\fc"})", "a\bb\fc"},
        {R"({"s":"\ud83d\ude00"})", "\xF0\x9F\x98\x80"},
        {R"({"s":"x\uD834\uDD1Ey"})", "x\xF0\x9D\x84\x9Ey"},
    };
    for (const auto& [text, expected] : cases) {
        auto parsed = ParseFlatJsonObject(text);
        ASSERT_TRUE(parsed) << text;
        const std::string* s = FlatString(*parsed, "s");
        ASSERT_TRUE(s) << text;
        EXPECT_EQ(*s, expected) << text;
    }
}

TEST(ParseFlatJsonObject, AcceptsEmptyAndMultiKeyObjects) {
    auto empty = ParseFlatJsonObject(" {} ");
    // An empty object is a successful parse with no keys, which callers can tell from a failed
    // one.
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
    auto reply = ParseFlatJsonObject(R"({"ok":true,"up":true,"rx":10,"tx":5,"handshakeMs":0})");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->size(), 5u);
}

TEST(ParseFlatJsonObject, RejectsMalformedOrNestedInput) {
    // Numbers must be used up completely and fit a double: 1.2.3 and 0x10 leave characters over,
    // and 1e999 exceeds the largest double, about 1.8e308. The last text ends right after a
    // backslash, where a reader must not step past the end.
    const char* bad[] = {
        "",
        "[]",
        "\"ok\"",
        "{",
        R"({"ok":true)",
        R"({"ok" true})",
        R"({ok:true})",
        R"({"ok":true;"x":1})",
        R"({"o":{"a":1}})",
        R"({"a":[1,2]})",
        R"({"a":tru})",
        R"({"a":})",
        R"({"a":-})",
        R"({"a":1.2.3})",
        R"({"a":1e})",
        R"({"a":--1})",
        R"({"a":1e999})",
        R"({"a":0x10})",
        R"({"a":"unterminated})",
        R"({"a":"\u12"})",
        R"({"a":"\u12G4"})",
        R"({"a":"end\)",
    };
    for (const char* text : bad) EXPECT_FALSE(ParseFlatJsonObject(text)) << text;
}

}  // namespace
}  // namespace halvex::host
