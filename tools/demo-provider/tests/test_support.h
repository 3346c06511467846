#pragma once
// Shared pieces of the demo provider's tests.

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "provider_server.h"

namespace halvex::demo::test {

using nlohmann::json;

// A fresh folder under the system's temporary folder, removed with its content.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::filesystem::path& path() const { return _path; }
    std::filesystem::path write(const std::string& name, const std::string& content,
                                bool executable = false) const;

private:
    std::filesystem::path _path;
};

// A clock the test moves by hand.
struct ManualClock {
    std::atomic<long long> ms{0};
    Clock clock() {
        return [this] { return std::chrono::steady_clock::time_point(std::chrono::milliseconds(ms.load())); };
    }
    void advance(std::chrono::milliseconds d) { ms += d.count(); }
};

// A provider served in this process on a free loopback port, with a client for it.
class LocalProvider {
public:
    // `scenario` is a data document merged over the built-in data.
    explicit LocalProvider(const json& scenario = json::object(), ProviderOptions options = {});
    ~LocalProvider();

    httplib::Client& client() { return *_client; }
    const std::string& basePath() const { return _basePath; }
    std::string url(const std::string& path) const { return _basePath + path; }
    ProviderServer& server() { return *_server; }

    // Signs in and answers the access token; fails the test when that is not possible.
    std::string login(const std::string& username = "demo", const std::string& password = "demo");
    httplib::Result get(const std::string& path, const std::string& token = {});
    httplib::Result post(const std::string& path, const std::string& body, const std::string& token = {});

private:
    std::unique_ptr<ProviderServer> _server;
    std::unique_ptr<httplib::Client> _client;
    std::string _basePath;
};

json bodyOf(const httplib::Result& result);

// A valid WireGuard public key, different for each `n`.
std::string testKey(int n);

}  // namespace halvex::demo::test
