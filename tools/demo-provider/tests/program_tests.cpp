// The demo-provider program as the run script and the system tests start it.

#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "child_process.h"
#include "test_support.h"

namespace halvex::demo {
namespace {

using namespace std::chrono_literals;
using test::bodyOf;
using test::ChildProcess;
using test::json;

std::string program() { return (test::programDir() / "demo-provider").string(); }

struct Started {
    // Owns the running program: when a Started goes out of scope, the program is stopped without
    // grace.
    std::unique_ptr<ChildProcess> child;
    std::string baseUrl;
    int port = 0;
};

Started startProvider(std::vector<std::string> args) {
    args.insert(args.begin(), program());
    Started s;
    s.child = ChildProcess::start(args);
    if (!s.child) return s;
    auto line = s.child->readLine(5s);
    if (!line) return s;
    s.baseUrl = *line;
    // The match refers into the searched text, so it runs on s.baseUrl, which outlives it, and not
    // on a temporary.
    std::smatch m;
    if (std::regex_match(s.baseUrl, m, std::regex(R"(https?://127\.0\.0\.1:(\d+)/api)")))
        s.port = std::stoi(m[1]);
    return s;
}

TEST(Program, PrintsItsBaseUrlAtOnceAndServesUntilAskedToStop) {
    auto before = std::chrono::steady_clock::now();
    // Port 0 lets the system choose a free port, so the printed line is the one way to learn it.
    Started p = startProvider({"--port", "0", "--quiet"});
    auto startup = std::chrono::steady_clock::now() - before;
    ASSERT_TRUE(p.child);
    ASSERT_NE(p.port, 0) << "first line: " << p.baseUrl;
    EXPECT_LT(startup, 1s);

    httplib::Client client("127.0.0.1", p.port);
    auto login =
        client.Post("/api/auth/login", R"({"username":"demo","password":"demo"})", "application/json");
    ASSERT_TRUE(login);
    EXPECT_EQ(login->status, 200);
    EXPECT_TRUE(bodyOf(login)["token"].is_string());
    auto ip = client.Get("/ip");
    ASSERT_TRUE(ip);
    EXPECT_EQ(bodyOf(ip)["ip"], "127.0.0.1");

    // A time-out or a death by signal answers no value, which is not equal to 0, so this also
    // checks that the program ended by itself when asked.
    EXPECT_EQ(p.child->stop(5s), 0);
}

TEST(Program, RunsAScenarioFromADataFileWithTinyTokenLifetimes) {
    test::TempDir dir;
    auto data = dir.write(
        "scenario.json",
        json{
            {"users", json::array({{{"username", "old"}, {"password", "pw"}, {"status", "expired"}}})},
            {"versions",
             {{"windows",
               {{"latest_build", 500},
                {"latest_version", "9.0.0"},
                {"url", "https://downloads.example.com/setup.exe"},
                {"required", true}}}}},
        }
            .dump());
    Started p = startProvider({"--data", data.string(), "--token-ttl", "100ms", "--quiet"});
    ASSERT_TRUE(p.child);
    ASSERT_NE(p.port, 0) << p.baseUrl;
    httplib::Client client("127.0.0.1", p.port);

    auto version = bodyOf(client.Get("/api/app/version?platform=windows"));
    EXPECT_EQ(version["latest_build"], 500);
    EXPECT_EQ(version["required"], true);

    // An account with status "expired" can still sign in. What runs out below is the token, not
    // the account.
    json session =
        bodyOf(client.Post("/api/auth/login", R"({"username":"old","password":"pw"})", "application/json"));
    EXPECT_EQ(session["expires_in"], 1) << "whole seconds, rounded up";
    // 150 ms is past the 100 ms lifetime, although the rounded expires_in still promises a full
    // second.
    std::this_thread::sleep_for(150ms);
    auto profile =
        client.Get("/api/user/profile", {{"Authorization", "Bearer " + session["token"].get<std::string>()}});
    ASSERT_TRUE(profile);
    EXPECT_EQ(profile->status, 401);
    EXPECT_EQ(bodyOf(profile)["error"], "Token expired.");
}

TEST(Program, BadStartsEndWithAClearMessage) {
    // Stays alive through the loop below, so its port is taken when the second case tries to
    // listen there.
    Started busy = startProvider({"--quiet"});
    ASSERT_NE(busy.port, 0);
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::string message;
    } cases[] = {
        {{"--data", "/nonexistent/scenario.json"},
         1,
         "demo-provider: cannot open the data file /nonexistent/scenario.json\n"},
        {{"--port", std::to_string(busy.port)},
         1,
         "demo-provider: cannot listen on 127.0.0.1 port " + std::to_string(busy.port) + "\n"},
        {{"--bogus"}, 2, "demo-provider: unknown option --bogus\n"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv{program()};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        auto child = ChildProcess::start(argv);
        ASSERT_TRUE(child);
        // Exit code 1 stands for a start that failed, 2 for a wrong command line.
        EXPECT_EQ(child->wait(5s), c.exitCode) << c.args[0];
        // Compares just the beginning, so text after the message does not matter.
        EXPECT_EQ(child->readError(1s).substr(0, c.message.size()), c.message);
        EXPECT_FALSE(child->readLine(100ms)) << "nothing on standard output";
    }
}

TEST(Program, PrintsTheBuiltInDataAsAStartingPointForScenarios) {
    auto child = ChildProcess::start({program(), "--print-default-data"});
    ASSERT_TRUE(child);
    // Output is read to its end before the wait, so a long text cannot fill the pipe and block the
    // program. readLine drops each newline, hence the one added back.
    std::string text;
    while (auto line = child->readLine(2s)) text += *line + "\n";
    EXPECT_EQ(child->wait(2s), 0);
    // With exceptions off, bad text gives a discarded value, which the is_object check then
    // refuses.
    json data = json::parse(text, nullptr, false);
    ASSERT_TRUE(data.is_object());
    EXPECT_EQ(data["users"][0]["username"], "demo");
}

}  // namespace
}  // namespace halvex::demo
