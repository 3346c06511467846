// The web API as a client sees it, served in this process on a loopback port.

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <fstream>
#include <set>
#include <sstream>

#include "child_process.h"
#include "linux_package.h"
#include "process.h"
#include "test_support.h"
#include "wg_command.h"

namespace halvex::demo {
namespace {

using namespace std::chrono_literals;
using test::bodyOf;
using test::json;
using test::LocalProvider;
using test::testKey;

// A complete, valid connect request, which tests bend in one place to reach one refusal. Calls
// that leave out the device id speak for the same device of a user, so a test that needs two
// devices under one account passes its own ids.
json connectBody(int serverId, const std::string& key, const std::string& device = "device-0123456789") {
    return json{{"server_id", serverId},
                {"public_key", key},
                {"device_id", device},
                {"device_name", "Windows"},
                {"client", "halvex"}};
}

// The assertion guards the uses of res below it. In a helper it leaves just the helper, and the
// calling test goes on.
void expectError(const httplib::Result& res, int status, const std::string& text) {
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, status) << res->body;
    EXPECT_EQ(res->get_header_value("Content-Type"), "application/json");
    // A body without "error" reads as an empty text and fails the comparison, with the body
    // printed, instead of throwing.
    EXPECT_EQ(bodyOf(res).value("error", std::string()), text) << res->body;
}

class ProviderApi : public ::testing::Test {
protected:
    // The order of these members matters: the provider's options take their clock from time, and
    // token is fetched by signing in to the provider.
    test::ManualClock time;
    // With the manual clock the 60 seconds pass when a test calls time.advance, so expiry needs no
    // sleeping.
    LocalProvider provider{json::object(), [this] {
                               ProviderOptions o;
                               o.clock = time.clock();
                               o.accessTokenLifetime = 60s;
                               return o;
                           }()};
    std::string token = provider.login();
};

TEST_F(ProviderApi, SignInAnswersTokensAndRefusesBadCredentials) {
    auto res = provider.post("/auth/login", R"({"username":"demo","password":"demo"})");
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200);
    json body = bodyOf(res);
    EXPECT_TRUE(body["token"].is_string());
    EXPECT_TRUE(body["refresh_token"].is_string());
    EXPECT_EQ(body["expires_in"], 60);

    // A wrong password and an unknown name get the same answer, so it does not tell which names
    // exist.
    expectError(provider.post("/auth/login", R"({"username":"demo","password":"wrong"})"), 401,
                "Invalid username or password.");
    expectError(provider.post("/auth/login", R"({"username":"nobody","password":"demo"})"), 401,
                "Invalid username or password.");
    // A missing field and a field of the wrong type are both treated as absent: 400, before any
    // credentials are compared.
    expectError(provider.post("/auth/login", R"({"username":"demo"})"), 400,
                "Username and password are required.");
    expectError(provider.post("/auth/login", R"({"username":1,"password":"demo"})"), 400,
                "Username and password are required.");
}

TEST_F(ProviderApi, RefreshRenewsTheAccessTokenOnceAndAnExpiredTokenIsRefused) {
    auto signIn = bodyOf(provider.post("/auth/login", R"({"username":"demo","password":"demo"})"));
    std::string refreshToken = signIn["refresh_token"];
    // Exactly the lifetime, to pin the boundary: a token is already refused at 60 seconds, not
    // just after them.
    time.advance(60s);
    expectError(provider.get("/user/profile", signIn["token"]), 401, "Token expired.");

    // Signing in answers the name "refresh_token", while refreshing takes and answers
    // "refreshToken". Both spellings are part of what clients read.
    auto res = provider.post("/auth/refresh", json{{"refreshToken", refreshToken}}.dump());
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << res->body;
    json renewed = bodyOf(res);
    EXPECT_TRUE(renewed["refreshToken"].is_string());
    EXPECT_NE(renewed["refreshToken"], refreshToken);
    auto profile = provider.get("/user/profile", renewed["token"]);
    ASSERT_TRUE(profile);
    EXPECT_EQ(profile->status, 200);

    // A refresh token works once. The refresh above replaced it, so presenting it again is
    // refused.
    expectError(provider.post("/auth/refresh", json{{"refreshToken", refreshToken}}.dump()), 401,
                "Invalid or expired refresh token.");
    expectError(provider.post("/auth/refresh", "{}"), 400, "A refresh token is required.");
}

TEST_F(ProviderApi, AuthorisedEndpointsAnswer401WithoutAGoodToken) {
    // Issued before the clock moves by a full lifetime, so it is a genuine token that is out of
    // date, unlike the made-up one below.
    auto expired = provider.login();
    time.advance(60s);
    token = provider.login();  // still valid
    // Seven endpoints with four credentials each make 28 requests. The endpoints differ in method,
    // so each entry says whether to post.
    struct Endpoint {
        bool post;
        std::string path;
    } endpoints[] = {{false, "/user/profile"},  {false, "/vpn/servers"},      {false, "/vpn/geoip"},
                     {true, "/vpn/wg/connect"}, {true, "/vpn/wg/disconnect"}, {true, "/vpn/disconnect"},
                     {false, "/branding"}};
    struct Credential {
        std::string header;
        std::string error;
    } credentials[] = {{"", "Authentication required."},
                       {"Bearer made-up-token", "Invalid token."},
                       {"Basic ZGVtbzpkZW1v", "Invalid token."},
                       {"Bearer " + expired, "Token expired."}};
    for (const auto& e : endpoints) {
        for (const auto& c : credentials) {
            httplib::Headers headers;
            // An empty text means that no Authorization header is sent at all, which is a
            // different case from an empty header.
            if (!c.header.empty()) headers.emplace("Authorization", c.header);
            // The body is well formed, so a 401 cannot be mistaken for a complaint about the
            // request itself.
            std::string body = json{{"server_id", 5}, {"public_key", testKey(1)}}.dump();
            auto res = e.post
                           ? provider.client().Post(provider.url(e.path), headers, body, "application/json")
                           : provider.client().Get(provider.url(e.path), headers);
            SCOPED_TRACE(e.path + " with \"" + c.header + "\"");
            expectError(res, 401, c.error);
            // HTTP requires a 401 to name the way to authenticate in this header.
            EXPECT_FALSE(res->get_header_value("WWW-Authenticate").empty());
        }
    }
}

TEST_F(ProviderApi, MalformedBodiesGet400WithAnErrorText) {
    const char* posts[] = {"/auth/login", "/auth/refresh", "/vpn/wg/connect", "/vpn/wg/disconnect",
                           "/vpn/disconnect"};
    // Two kinds of refusal: text that is no JSON, and JSON that is not an object. The bytes ff and
    // fe never occur in UTF-8, so the third body is refused although its brackets and quotes are
    // in order.
    struct Body {
        std::string text;
        std::string error;
    } bodies[] = {{"{\"username\":", "Invalid JSON body."},
                  {"not json at all", "Invalid JSON body."},
                  {std::string("{\"a\":\"\xff\xfe\"}"), "Invalid JSON body."},
                  {"[1,2]", "The request body must be a JSON object."},
                  {"\"text\"", "The request body must be a JSON object."}};
    for (const char* path : posts)
        for (const auto& b : bodies) {
            SCOPED_TRACE(std::string(path) + " " + b.text);
            // The token goes along to the sign-in paths as well, so one loop serves both kinds;
            // with it, the protected paths get as far as reading the body.
            expectError(provider.post(path, b.text, token), 400, b.error);
        }
    // Still serving after all that.
    auto res = provider.get("/user/profile", token);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
}

TEST_F(ProviderApi, SurvivesGarbageOnTheWire) {
    // The port follows the last colon of the origin. Searching from the front would stop at the
    // colon after the scheme.
    int port = std::stoi(provider.server().origin().substr(provider.server().origin().rfind(':') + 1));
    // 20000 nested arrays are balanced JSON, but a parser that recurses once per level without a
    // limit could run out of stack.
    std::string deep(20000, '[');
    deep += std::string(20000, ']');
    // The binary request passes its length of 5 because its first byte is zero, where a C string
    // would end. The 21-digit Content-Length does not fit in 64 bits. The cut request announces 40
    // bytes and sends 11, which the half-close in exchangeRaw brings to an end.
    std::string requests[] = {
        "GARBAGE\r\n\r\n",
        std::string("\x00\x01\x02\xff\xfe", 5),
        "POST /api/auth/login HTTP/1.1\r\nHost: x\r\nContent-Length: 999999999999999999999\r\n\r\n{}",
        "POST /api/auth/login HTTP/1.1\r\nHost: x\r\nContent-Length: 40\r\n\r\n{\"username\"",  // body cut
                                                                                                // short
        "GET /api/user/profile HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer\r\n\r\n",
        "GET /" + std::string(100000, 'a') + " HTTP/1.1\r\nHost: x\r\n\r\n",
        "POST /api/vpn/wg/connect HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + token +
            "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(deep.size()) +
            "\r\n\r\n" + deep,
    };
    // The answers are dropped: what counts is that the server lives through each request.
    for (const std::string& request : requests) test::exchangeRaw(port, request, 2s);
    // Wrongly typed fields are refused, not misread.
    for (const char* body : {R"({"server_id":{"a":1},"public_key":"x"})", R"({"server_id":5,"public_key":7})",
                             R"({"server_id":1.5,"public_key":null})", R"({"server_id":[5]})"})
        EXPECT_EQ(provider.post("/vpn/wg/connect", body, token)->status, 400) << body;
    // The old token still works, so the server has neither stopped nor lost its sessions.
    auto res = provider.get("/user/profile", token);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
}

TEST_F(ProviderApi, OversizedBodiesAndUnknownPathsAreRefusedAsJson) {
    // 200 KiB of "x" is no JSON either, so the 413 shows that the size is checked before the body
    // is parsed.
    expectError(provider.post("/auth/login", std::string(200 * 1024, 'x')), 413, "Request body too large.");
    expectError(provider.get("/no/such/thing", token), 404, "Not found.");
    // The path exists for GET alone, and a wrong method is answered like an unknown path, not with
    // 405.
    expectError(provider.post("/user/profile", "{}", token), 404, "Not found.");
}

TEST_F(ProviderApi, ProfileListsTheAccountWithoutItsPassword) {
    json profile = bodyOf(provider.get("/user/profile", token));
    EXPECT_EQ(profile["username"], "demo");
    EXPECT_EQ(profile["status"], "active");
    EXPECT_EQ(profile["id"], 1001);
    EXPECT_TRUE(profile["expires_at"].is_string());
    EXPECT_TRUE(profile["created_at"].is_string());
    // The account data does hold a password, so the profile must not simply repeat the whole
    // record.
    EXPECT_FALSE(profile.contains("password"));
}

TEST_F(ProviderApi, ServerListCoversEveryRegionWithTheKeysTheClientReads) {
    json body = bodyOf(provider.get("/vpn/servers", token));
    ASSERT_TRUE(body["servers"].is_array());
    // A set, because several servers may share a country.
    std::set<std::string> codes;
    int offline = 0;
    for (const json& s : body["servers"]) {
        for (const char* key : {"id", "name", "city", "country_code", "ip", "lat", "lon", "online", "wg"})
            EXPECT_TRUE(s.contains(key)) << key << " in " << s.dump();
        EXPECT_TRUE(s["online"].is_boolean());
        EXPECT_TRUE(s["wg"].is_boolean());
        codes.insert(s["country_code"].get<std::string>());
        // A bool counts as 0 or 1, so this adds one for each server that is not online.
        offline += !s["online"].get<bool>();
    }
    // The client's regions: americas, europe, asia, middle east, africa.
    for (const char* code : {"US", "DE", "JP", "AE", "ZA"}) EXPECT_TRUE(codes.count(code)) << code;
    // WireGuardConnectRefusals needs such a server too: it connects to number 8 and expects it to
    // be offline.
    EXPECT_GE(offline, 1);
}

TEST_F(ProviderApi, GeoipAnswersCountryAndCoordinates) {
    json body = bodyOf(provider.get("/vpn/geoip", token));
    // The caller is on loopback and has no real location, so the country can come from the
    // provider's data alone.
    EXPECT_EQ(body["country_code"], "DE");
    EXPECT_TRUE(body["lat"].is_number());
    EXPECT_TRUE(body["lon"].is_number());
}

// The address follows the device, not the server: the first device gets .2 on server 5, another
// takes .3, and the first gets .2 again when it connects to server 1.
TEST_F(ProviderApi, WireGuardConnectGivesEachDeviceItsOwnAddress) {
    auto res =
        provider.post("/vpn/wg/connect", connectBody(5, testKey(1), "device-aaaaaaaaaaaaaaaa").dump(), token);
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << res->body;
    json config = bodyOf(res);
    // Devices start at .2; the same answer names .1 as the DNS server.
    EXPECT_EQ(config["interface"]["address"], "10.8.0.2/32");
    EXPECT_EQ(config["interface"]["dns"], json::array({"10.8.0.1"}));
    EXPECT_EQ(config["interface"]["mtu"], 1420);
    // This fixture sets no realPeer, so key and endpoint come from the provider's data. The
    // RealPeerHook tests cover the other case.
    EXPECT_EQ(config["peer"]["public_key"], "IoUBBpY2JrbXWZXMuH5lN5umkvbGeT9f7Iwo3QfdxDc=");
    EXPECT_EQ(config["peer"]["endpoint"], "127.0.1.21:51820");
    // The two ranges cover the whole of IPv4 and IPv6, so a client that applies them sends all its
    // traffic into the tunnel.
    EXPECT_EQ(config["peer"]["allowed_ips"], json::array({"0.0.0.0/0", "::/0"}));
    EXPECT_EQ(config["peer"]["persistent_keepalive"], 25);

    // A server id sent as text, another device: the next address.
    json other = connectBody(5, testKey(2), "device-bbbbbbbbbbbbbbbb");
    other["server_id"] = "5";
    EXPECT_EQ(bodyOf(provider.post("/vpn/wg/connect", other.dump(), token))["interface"]["address"],
              "10.8.0.3/32");
    // The first device again: its own address back.
    EXPECT_EQ(
        bodyOf(provider.post("/vpn/wg/connect", connectBody(1, testKey(1), "device-aaaaaaaaaaaaaaaa").dump(),
                             token))["interface"]["address"],
        "10.8.0.2/32");
}

TEST_F(ProviderApi, WireGuardConnectRefusals) {
    json noServer = connectBody(5, testKey(1));
    noServer.erase("server_id");
    json badDevice = connectBody(5, testKey(1));
    badDevice["device_id"] = 42;
    // Each body is a valid request with one thing wrong, so the expected text can come from one
    // check alone. "not-a-key" fails on its length, while the key with a blank keeps its 44
    // characters and fails on the alphabet. Servers 8 and 9 belong to the built-in data, so
    // changing them there changes this test.
    struct Case {
        std::string name;
        json body;
        int status;
        std::string error;
    } cases[] = {
        {"no server", noServer, 400, "server_id is required."},
        {"bad key", connectBody(5, "not-a-key"), 400, "public_key must be a WireGuard public key."},
        {"key with a blank", connectBody(5, " " + testKey(1).substr(1)), 400,
         "public_key must be a WireGuard public key."},
        {"device id not text", badDevice, 400, "device_id, device_name and client must be texts."},
        {"unknown server", connectBody(999, testKey(1)), 404, "Server not found."},
        {"offline server", connectBody(8, testKey(1)), 409,
         "This server is offline. Please choose another one."},
        {"no WireGuard", connectBody(9, testKey(1)), 409, "This server does not support WireGuard."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expectError(provider.post("/vpn/wg/connect", c.body.dump(), token), c.status, c.error);
    }
}

TEST_F(ProviderApi, BlockedAccountsMayNotConnect) {
    // The built-in data has an account for each blocked status, with the status as its name and
    // its password. That is why one word serves for the sign-in and for the comparison with the
    // profile.
    for (const auto& [user, text] :
         {std::pair<std::string, std::string>{"suspended",
                                              "Your account is suspended. Please contact support."},
          {"expired", "Your subscription has expired. Please renew it to connect."}}) {
        // A blocked account may sign in and read its profile, which is how a client learns the
        // status; the refusal comes at connect.
        std::string userToken = provider.login(user, user);
        EXPECT_EQ(bodyOf(provider.get("/user/profile", userToken))["status"], user);
        expectError(provider.post("/vpn/wg/connect", connectBody(5, testKey(1)).dump(), userToken), 403,
                    text);
    }
}

TEST_F(ProviderApi, DisconnectsCloseTheCallersTunnels) {
    // Two devices with their own keys, so two tunnels are open at once.
    provider.post("/vpn/wg/connect", connectBody(5, testKey(1), "device-one-000000000").dump(), token);
    provider.post("/vpn/wg/connect", connectBody(6, testKey(2), "device-two-000000000").dump(), token);

    json closed = bodyOf(provider.post("/vpn/wg/disconnect",
                                       json{{"server_id", 5}, {"public_key", testKey(1)}}.dump(), token));
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(closed, (json{{"ok", true}, {"disconnected", 1}}));
    closed = bodyOf(provider.post("/vpn/wg/disconnect",
                                  json{{"server_id", 5}, {"public_key", testKey(1)}}.dump(), token));
    EXPECT_EQ(closed["disconnected"], 0) << "a second disconnect is harmless";
    // A malformed key is an error, unlike a well-formed key without a tunnel, which counts as 0
    // above.
    expectError(provider.post("/vpn/wg/disconnect", json{{"public_key", "nope"}}.dump(), token), 400,
                "public_key must be a WireGuard public key.");

    // Closes whatever the user still has open: the tunnel with testKey(2), since the one with
    // testKey(1) is gone. Hence the count of 1.
    auto res = provider.post("/vpn/disconnect", "{}", token);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(bodyOf(res), (json{{"ok", true}, {"disconnected", 1}}));
    EXPECT_EQ(bodyOf(provider.post("/vpn/disconnect", "", token))["disconnected"], 0)
        << "an empty body reads as {}";
}

TEST_F(ProviderApi, BrandingServesItsOwnLogo) {
    json brand = bodyOf(provider.get("/branding", token));
    for (const char* key :
         {"brand_name", "primary_color", "secondary_color", "logo_url", "support_url", "support_email"})
        EXPECT_TRUE(brand[key].is_string()) << key;
    std::string logoUrl = brand["logo_url"];
    std::string origin = provider.server().origin();
    // Searching backwards from position 0 tests for a prefix. It must hold before the origin's
    // length is cut from the URL below.
    ASSERT_EQ(logoUrl.rfind(origin, 0), 0u) << logoUrl;
    // The client fetches the logo as a plain image, without a token.
    auto logo = provider.client().Get(logoUrl.substr(origin.size()));
    ASSERT_TRUE(logo);
    EXPECT_EQ(logo->status, 200);
    EXPECT_EQ(logo->get_header_value("Content-Type"), "image/png");
    // A PNG file starts with the byte 0x89, followed by these three letters.
    EXPECT_EQ(logo->body.substr(1, 3), "PNG");
}

TEST_F(ProviderApi, VersionAndLocationsNeedNoSignIn) {
    json version = bodyOf(provider.get("/app/version?platform=windows"));
    for (const char* key : {"latest_build", "latest_version", "url", "notes", "required"})
        EXPECT_TRUE(version.contains(key)) << key;
    // A missing platform is a faulty request, 400; one that is named but has no release is 404.
    expectError(provider.get("/app/version"), 400, "platform is required.");
    expectError(provider.get("/app/version?platform=amiga"), 404, "No release for this platform.");

    json locations = bodyOf(provider.get("/locations"));
    ASSERT_TRUE(locations["locations"].is_array());
    // Guards the loop below, which would pass without checking anything on an empty list.
    EXPECT_GT(locations["locations"].size(), 2u);
    for (const json& l : locations["locations"]) EXPECT_TRUE(l["lat"].is_number() && l["lon"].is_number());
}

TEST_F(ProviderApi, ServesTheSetupProgramOfEachRelease) {
    json version = bodyOf(provider.get("/app/version?platform=windows"));
    // Without a "url" of its own, a release points at the provider's own setup file.
    const std::string url = version["url"];
    // An assertion, not an expectation, because the next step relies on the URL starting with the
    // provider's origin.
    ASSERT_EQ(url, provider.server().baseUrl() + "/app/setup/windows.exe");
    auto setup = provider.client().Get(url.substr(provider.server().origin().size()));
    ASSERT_TRUE(setup);
    EXPECT_EQ(setup->status, 200);
    EXPECT_EQ(setup->get_header_value("Content-Type"), "application/octet-stream");
    // Windows programs start with these two letters.
    EXPECT_EQ(setup->body.substr(0, 2), "MZ");
    EXPECT_GE(setup->body.size(), 1024u * 1024u);
    expectError(provider.get("/app/setup/amiga.exe"), 404, "No release for this platform.");
}

TEST(ProviderScenario, AReleaseServesItsOwnSetupFile) {
    test::TempDir dir;
    // The setup file is a real file on disk, and the release names it by its full path.
    const auto setupFile = dir.write("Setup-2.0.exe", "MZ tiny");
    LocalProvider provider(
        json{{"versions", {{"windows", {{"latest_build", 2}, {"setup_file", setupFile.string()}}}}}});
    json version = bodyOf(provider.get("/app/version?platform=windows"));
    // The path is for the provider's own use and must not appear in the answer to clients.
    EXPECT_FALSE(version.contains("setup_file"));
    EXPECT_EQ(bodyOf(provider.get("/app/version?platform=windows"))["latest_build"], 2);
    auto setup = provider.client().Get(provider.basePath() + "/app/setup/windows.exe");
    ASSERT_TRUE(setup);
    EXPECT_EQ(setup->body, "MZ tiny");

    dir.write("missing.json", json{{"versions", {{"windows", {{"setup_file", "gone.exe"}}}}}}.dump());
    // A release whose setup file is missing is reported while the data is loaded, not when a
    // client asks for the download.
    auto missing = loadProviderData(dir.path() / "missing.json");
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().message().find("the setup file"), std::string::npos) << missing.error().message();
}

// The package given on the command line is every release's Linux update: announced with
// its version, digest and size next to the setup program, and served at that address.
TEST(ProviderScenario, OffersTheLinuxPackageItIsGiven) {
    const std::string deb = "!<arch>\nstand-in package bytes";
    ProviderOptions options;
    // The release is filled in by hand, so this test needs no package tool and the body need not
    // be a real package.
    options.linuxPackage = LinuxPackageRelease{deb, "1.0.0", sha256Hex(deb)};
    LocalProvider provider(json::object(), options);
    json version = bodyOf(provider.get("/app/version?platform=windows"));
    EXPECT_EQ(version["url"], provider.server().baseUrl() + "/app/setup/windows.exe");
    // Refers into version, which has to live as long as package is used.
    const json& package = version["linux_package"];
    EXPECT_EQ(package["version"], "1.0.0");
    EXPECT_EQ(package["sha256"], sha256Hex(deb));
    // SHA-256 gives 32 bytes, written as two hexadecimal digits each.
    EXPECT_EQ(package["sha256"].get<std::string>().size(), 64u);
    EXPECT_EQ(package["size"], deb.size());
    const std::string url = package["url"];
    ASSERT_EQ(url, provider.server().baseUrl() + "/app/linux/halvex.deb");
    auto served = provider.client().Get(url.substr(provider.server().origin().size()));
    ASSERT_TRUE(served);
    EXPECT_EQ(served->status, 200);
    EXPECT_EQ(served->get_header_value("Content-Type"), "application/vnd.debian.binary-package");
    EXPECT_EQ(served->body, deb);

    // Without a package the whole entry is left out, so a client can tell "none" from an empty
    // one, and the download path answers 404.
    LocalProvider without;
    EXPECT_FALSE(bodyOf(without.get("/app/version?platform=windows")).contains("linux_package"));
    expectError(without.get("/app/linux/halvex.deb"), 404, "No Linux package.");
}

// The command line's package is read with its version from its control data; a file that
// is no Debian package is refused.
TEST(ProviderScenario, ReadsTheLinuxPackageVersionFromThePackage) {
    // A Status that holds a value is an error, so this skips when the tool cannot be run.
    if (runProgram({"dpkg-deb", "--version"}, 10s)) GTEST_SKIP() << "dpkg-deb is not installed";
    test::TempDir dir;
    // A DEBIAN folder with a control file is all that dpkg-deb needs to build a package.
    std::filesystem::create_directories(dir.path() / "root/DEBIAN");
    dir.write("root/DEBIAN/control",
              "Package: halvex\nVersion: 2.1.0-1\nArchitecture: amd64\nMaintainer: Test <test@example.invalid>\n"
              "Description: a test package\n");
    const auto deb = dir.path() / "halvex.deb";
    // --root-owner-group records root as the owner of the contents, so the build does not need
    // root.
    Status built = runProgram({"dpkg-deb", "--root-owner-group", "--build", (dir.path() / "root").string(), deb.string()}, 30s);
    ASSERT_FALSE(built) << built->message();
    auto package = loadLinuxPackage(deb);
    ASSERT_TRUE(package) << package.error().message();
    // The Debian revision "-1" belongs to the version and must survive the reading.
    EXPECT_EQ(package->version, "2.1.0-1");
    EXPECT_EQ(package->sha256, sha256Hex(package->body));
    EXPECT_EQ(package->body.substr(0, 8), "!<arch>\n");

    // One file exists but is no package, the other does not exist; both must come back as errors.
    EXPECT_FALSE(loadLinuxPackage(dir.write("not.deb", "just text")));
    EXPECT_FALSE(loadLinuxPackage(dir.path() / "missing.deb"));
}

TEST_F(ProviderApi, PublicIpEchoSitsOutsideTheBasePath) {
    // Goes through the bare client, because provider.get would put the base path in front.
    auto res = provider.client().Get("/ip");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(bodyOf(res), (json{{"ip", "127.0.0.1"}}));
}

TEST(ProviderScenario, DataFileDrivesAnswersAndTheBasePathMoves) {
    // Names just the parts it changes. What it leaves out falls back to the built-in data, so
    // server 5 can be used below although no servers are listed here.
    json scenario = {
        {"users", json::array({{{"username", "ann"}, {"password", "pw"}, {"max_devices", 1}}})},
        {"versions",
         {{"windows",
           {{"latest_build", 42},
            {"latest_version", "2.0.0"},
            {"url", "https://x.example/s.exe"},
            {"required", true}}}}},
        {"locations", json::array({{{"lat", 1}, {"lon", 2}}})},
        {"branding", {{"brand_name", "Scenario"}, {"logo_url", "https://cdn.example/logo.png"}}},
    };
    ProviderOptions options;
    // The slash at the end is dropped; otherwise joining it with a path such as /locations would
    // give a double slash.
    options.basePath = "/v2/";
    LocalProvider provider(scenario, options);
    EXPECT_EQ(provider.basePath(), "/v2");
    EXPECT_EQ(provider.server().baseUrl(), provider.server().origin() + "/v2");
    std::string token = provider.login("ann", "pw");
    // The scenario gives ann no status, and a missing one reads as active.
    EXPECT_EQ(bodyOf(provider.get("/user/profile", token))["status"], "active");
    EXPECT_EQ(bodyOf(provider.get("/app/version?platform=windows"))["required"], true);
    EXPECT_EQ(bodyOf(provider.get("/locations"))["locations"].size(), 1u);
    EXPECT_EQ(bodyOf(provider.get("/branding", token))["logo_url"], "https://cdn.example/logo.png");

    // Takes the one place that max_devices allows. The tunnel stays open, so the second device
    // below is over the limit.
    ASSERT_EQ(provider.post("/vpn/wg/connect", connectBody(5, testKey(1), "first-device-0000").dump(), token)
                  ->status,
              200);
    expectError(
        provider.post("/vpn/wg/connect", connectBody(5, testKey(2), "second-device-000").dump(), token), 409,
        "Device limit reached. Disconnect another device first.");
}

TEST(ProviderScenario, FullTunnelNetworkAnswers503) {
    // A /30 network has four addresses: .0 is the network, .3 the broadcast address, and .1 is not
    // handed out. That leaves .2 as the single one for devices.
    json scenario = {{"tunnel", {{"network", "10.9.0.0/30"}, {"peer_public_key", testKey(9)}}},
                     {"users", json::array({{{"username", "a"}, {"password", "a"}},
                                            {{"username", "b"}, {"password", "b"}}})}};
    LocalProvider provider(scenario);
    auto first =
        provider.post("/vpn/wg/connect", connectBody(5, testKey(1)).dump(), provider.login("a", "a"));
    EXPECT_EQ(bodyOf(first)["interface"]["address"], "10.9.0.2/32");
    // The device id is the same as in the first request, but a device belongs to one user, so this
    // is a second device. The first tunnel is still open, so its address cannot be taken back.
    expectError(provider.post("/vpn/wg/connect", connectBody(5, testKey(2)).dump(), provider.login("b", "b")),
                503, "No tunnel addresses are free on this server. Please try again later.");
}

// A stand-in for the wg tool that appends its arguments to a log and exits as told.
struct FakeWg {
    // Declared first because log is built from its path.
    test::TempDir dir;
    std::filesystem::path log = dir.path() / "wg.log";
    std::filesystem::path program;
    explicit FakeWg(int exitCode) {
        // `echo "$@"` joins the arguments with blanks, so each call leaves one line. The log's
        // path is in quotes in case the temporary folder's name holds blanks.
        program = dir.write(
            "wg", "#!/bin/sh\necho \"$@\" >> '" + log.string() + "'\nexit " + std::to_string(exitCode) + "\n",
            true);
    }
    // Before the first call there is no log file, and this answers an empty text.
    std::string calls() const {
        std::ifstream in(log);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
};

// The registrar gets the script's full path, so an installed wg is not used by accident. The
// FakeWg has to outlive the provider, which is why the tests declare it first.
ProviderOptions withRealPeer(const FakeWg& wg) {
    ProviderOptions options;
    options.registrar = std::make_shared<WgCommandRegistrar>(wg.program.string(), "wg-demo0");
    options.realPeer = RealPeer{"10.200.0.1:51820", testKey(200)};
    return options;
}

TEST(RealPeerHook, ConnectAdmitsTheKeyAndAnswersTheRealPeer) {
    FakeWg wg(0);
    LocalProvider provider(json::object(), withRealPeer(wg));
    std::string token = provider.login();
    json config = bodyOf(provider.post("/vpn/wg/connect", connectBody(12, testKey(1)).dump(), token));
    // The answer names the real peer although the request asked for server 12 of the data.
    EXPECT_EQ(config["peer"]["endpoint"], "10.200.0.1:51820");
    EXPECT_EQ(config["peer"]["public_key"], testKey(200));
    provider.post("/vpn/wg/disconnect", json{{"server_id", 12}, {"public_key", testKey(1)}}.dump(), token);
    // The whole log is compared, so a repeated, missing or reordered call would fail. The admitted
    // address is the one the device was given, with its /32 prefix.
    EXPECT_EQ(wg.calls(), "set wg-demo0 peer " + testKey(1) + " allowed-ips 10.8.0.2/32\n" +
                              "set wg-demo0 peer " + testKey(1) + " remove\n");
}

TEST(RealPeerHook, FailingWgToolGives502AndNoTunnel) {
    FakeWg wg(1);
    LocalProvider provider(json::object(), withRealPeer(wg));
    std::string token = provider.login();
    expectError(provider.post("/vpn/wg/connect", connectBody(5, testKey(1)).dump(), token), 502,
                "The VPN server could not add your device. Please try again.");
    // A count of 0 shows that the refused key left no tunnel open in the provider's records.
    EXPECT_EQ(bodyOf(provider.post("/vpn/disconnect", "{}", token))["disconnected"], 0);
}

// A self-signed certificate for 127.0.0.1, written as PEM files.
void writeSelfSignedCertificate(const std::filesystem::path& certFile, const std::filesystem::path& keyFile) {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    ASSERT_TRUE(key);
    X509* cert = X509_new();
    // The field counts from zero, so 2 means an X.509 v3 certificate.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    // Valid from a minute ago to an hour ahead, so it is already in force when the server loads
    // it.
    X509_gmtime_adj(X509_getm_notBefore(cert), -60);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"),
                               -1, -1, 0);
    // Issuer and subject are the same name, and the signature is made with the certificate's own
    // key: that makes it self-signed.
    X509_set_issuer_name(cert, name);
    // The signature covers the fields set above, so it comes last; changing one afterwards would
    // make it invalid.
    X509_sign(cert, key, EVP_sha256());
    BIO* out = BIO_new_file(certFile.c_str(), "w");
    PEM_write_bio_X509(out, cert);
    // Freeing the BIO flushes and closes the file, which must be complete before the server reads
    // it.
    BIO_free(out);
    out = BIO_new_file(keyFile.c_str(), "w");
    // Without a cipher the key is written unencrypted, so loading it needs no passphrase.
    PEM_write_bio_PrivateKey(out, key, nullptr, nullptr, 0, nullptr, nullptr);
    BIO_free(out);
    X509_free(cert);
    EVP_PKEY_free(key);
}

TEST(Https, ServesTheApiOverTls) {
    test::TempDir dir;
    writeSelfSignedCertificate(dir.path() / "cert.pem", dir.path() / "key.pem");
    // An empty object yields the built-in data, including the demo account used to sign in below.
    auto data = parseProviderData(json::object(), {});
    ProviderOptions options;
    options.certFile = (dir.path() / "cert.pem").string();
    options.keyFile = (dir.path() / "key.pem").string();
    ProviderServer server(std::move(*data), options);
    auto port = server.start();
    ASSERT_TRUE(port) << port.error().message();
    // Setting a certificate also changes the scheme of the announced address to https.
    EXPECT_EQ(server.baseUrl(), "https://127.0.0.1:" + std::to_string(*port) + "/api");

    httplib::SSLClient client("127.0.0.1", *port);
    // No authority vouches for a self-signed certificate, so verification would refuse the
    // connection.
    client.enable_server_certificate_verification(false);
    auto res = client.Post("/api/auth/login", R"({"username":"demo","password":"demo"})", "application/json");
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    EXPECT_EQ(res->status, 200);
    EXPECT_TRUE(bodyOf(res)["token"].is_string());

    httplib::Client plain("127.0.0.1", *port);
    // A TLS server may wait for a handshake that never comes, so the plain client gives up after
    // two seconds.
    plain.set_read_timeout(2, 0);
    auto refused = plain.Get("/ip");
    EXPECT_TRUE(!refused || refused->status != 200) << "plain HTTP must not be served on the TLS port";
}

TEST(Https, UnreadableCertificateIsAnError) {
    test::TempDir dir;
    auto cert = dir.write("cert.pem", "not a certificate");
    ProviderOptions options;
    options.certFile = cert.string();
    options.keyFile = cert.string();
    // Constructing the server reports nothing; the certificate problem shows up as the error that
    // start answers.
    ProviderServer server(defaultProviderData(), options);
    auto port = server.start();
    ASSERT_FALSE(port);
    EXPECT_EQ(port.error().message(),
              "cannot load the certificate " + cert.string() + " with the key " + cert.string());
}

}  // namespace
}  // namespace halvex::demo
