/*
 * Gives tests a scratch folder, repeatable keys and a provider running in the same process. A
 * LocalProvider parses a scenario, starts a server on a free port and points an HTTP client at it,
 * through which get, post and login then go. bodyOf turns their results into JSON, and a missing
 * response becomes null.
 */
#include "test_support.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>

namespace halvex::demo::test {

TempDir::TempDir() {
    std::random_device random;
    for (;;) {
        _path = std::filesystem::temp_directory_path() / ("demo-provider-test-" + std::to_string(random()));
        // False means the folder already exists, so another number is tried; other failures throw.
        if (std::filesystem::create_directory(_path)) break;
    }
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(_path, ignored);
}

std::filesystem::path TempDir::write(const std::string& name, const std::string& content,
                                     bool executable) const {
    auto file = _path / name;
    // The temporary stream closes at the end of this statement, so the content is on disk before
    // the permissions change and the path is returned.
    std::ofstream(file, std::ios::binary) << content;
    if (executable)
        std::filesystem::permissions(file, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add);
    return file;
}

LocalProvider::LocalProvider(const json& scenario, ProviderOptions options) {
    auto data = parseProviderData(scenario, {});
    if (!data) throw std::runtime_error(data.error().message());
    // Port 0 lets the system choose; start() answers the real port, which the client needs.
    options.port = 0;
    _server = std::make_unique<ProviderServer>(std::move(*data), options);
    auto port = _server->start();
    if (!port) throw std::runtime_error(port.error().message());
    _basePath = normaliseBasePath(options.basePath);
    _client = std::make_unique<httplib::Client>("127.0.0.1", *port);
    _client->set_connection_timeout(2, 0);
    _client->set_read_timeout(5, 0);
}

LocalProvider::~LocalProvider() {
    // The client goes first, so it holds no connection when the server stops.
    _client.reset();
    _server->stop();
}

httplib::Result LocalProvider::get(const std::string& path, const std::string& token) {
    httplib::Headers headers{{"Accept", "application/json"}};
    if (!token.empty()) headers.emplace("Authorization", "Bearer " + token);
    return _client->Get(url(path), headers);
}

httplib::Result LocalProvider::post(const std::string& path, const std::string& body,
                                    const std::string& token) {
    httplib::Headers headers{{"Accept", "application/json"}};
    if (!token.empty()) headers.emplace("Authorization", "Bearer " + token);
    return _client->Post(url(path), headers, body, "application/json");
}

std::string LocalProvider::login(const std::string& username, const std::string& password) {
    auto res = post("/auth/login", json{{"username", username}, {"password", password}}.dump());
    // EXPECT, because ASSERT needs a void function; hence the separate return before res is
    // dereferenced.
    EXPECT_TRUE(res);
    if (!res) return {};
    EXPECT_EQ(res->status, 200) << res->body;
    auto body = bodyOf(res);
    return body.value("token", std::string());
}

json bodyOf(const httplib::Result& result) {
    if (!result) return json();
    // With exceptions off, malformed text gives a discarded value instead of a throw.
    return json::parse(result->body, nullptr, false);
}

std::string testKey(int n) {
    // 32 bytes of value n, in standard base64.
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // The 33rd byte stays zero and fills the last group of three. For n = 1 each full group is
    // 0x010101, or "AQEB".
    unsigned char bytes[33] = {};
    for (int i = 0; i < 32; ++i) bytes[i] = static_cast<unsigned char>(n);
    std::string out;
    for (int i = 0; i < 33; i += 3) {
        unsigned v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += alphabet[v & 63];
    }
    // 33 bytes gave 44 characters; the last holds only filler bits and makes way for the pad.
    out.resize(43);
    return out + "=";
}

}  // namespace halvex::demo::test
