/*
 * Checks the strict base64 decoder and the connect, stats and disconnect exchange that starts from
 * a base64 request. Session stands in for the pipe, the sleep and the output, recording all three
 * so that a test can compare the whole exchange after one run() call.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "service/test_connect.h"

using namespace halvex;
using namespace halvex::svc;

TEST(DecodeBase64, StandardPaddedForm) {
    EXPECT_EQ(decodeBase64("eyJvcCI6ImhlbGxvIn0="), std::optional<std::string>(R"({"op":"hello"})"));
    EXPECT_EQ(decodeBase64("YQ=="), std::optional<std::string>("a"));
    EXPECT_EQ(decodeBase64(""), std::optional<std::string>(""));
    // Covers the two symbols that differ in the URL-safe alphabet: values 62, 63, 62, 63 pack into
    // the bytes fb ff bf.
    EXPECT_EQ(decodeBase64("+/+/"), std::optional<std::string>("\xfb\xff\xbf"));
    for (const char* bad : {"YQ", "YQ=", "Y===", "-_-_", "YQ==YQ==", "a b=", "YQ=a"})
        EXPECT_FALSE(decodeBase64(bad).has_value()) << bad;
}

namespace {

struct Session {
    std::vector<std::string> sent;
    int sleeps = 0;
    std::ostringstream out;

    bool run(const std::string& base64, const std::string& seconds) {
        TestConnectIo io{
            [this](const std::string& text) -> Result<std::string> {
                sent.push_back(text);
                // The error on disconnect shows that a failure there is printed but does not fail
                // the run.
                if (text.find("disconnect") != std::string::npos) return Error("pipe closed");
                return std::string(R"({"ok":true})");
            },
            [this](std::chrono::milliseconds) { ++sleeps; },
            out,
        };
        return testConnect(base64, seconds, io);
    }
};

}  // namespace

TEST(TestConnect, ConnectStatsRoundsThenDisconnect) {
    Session s;
    // Two seconds give two rounds, each with one sleep and one stats request.
    ASSERT_TRUE(s.run("eyJvcCI6ImNvbm5lY3QifQ==", "2"));  // {"op":"connect"}
    EXPECT_EQ(s.sent, (std::vector<std::string>{R"({"op":"connect"})", R"({"op":"stats"})", R"({"op":"stats"})",
                                                R"({"op":"disconnect"})"}));
    EXPECT_EQ(s.sleeps, 2);
    EXPECT_EQ(s.out.str(), "connect: {\"ok\":true} <nil>\n"
                           "1 {\"ok\":true}\n"
                           "2 {\"ok\":true}\n"
                           "disconnect:  pipe closed\n");
}

TEST(TestConnect, SecondsThatDoNotParseMeanNoRounds) {
    for (const char* seconds : {"abc", "", "1.5", "-3", "2x"}) {
        Session s;
        ASSERT_TRUE(s.run("eyJvcCI6ImNvbm5lY3QifQ==", seconds));
        // The two requests left are connect and disconnect.
        EXPECT_EQ(s.sent.size(), 2u) << seconds;
        EXPECT_EQ(s.sleeps, 0);
    }
}

// Decoding comes before the first send, so a bad request does not even cause a disconnect.
TEST(TestConnect, BadBase64SendsNothing) {
    Session s;
    EXPECT_FALSE(s.run("not base64!", "1"));
    EXPECT_TRUE(s.sent.empty());
}
