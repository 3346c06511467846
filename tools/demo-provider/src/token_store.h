#pragma once
// Access and refresh tokens of signed-in users.

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace halvex::demo {

using Clock = std::function<std::chrono::steady_clock::time_point()>;

struct IssuedTokens {
    std::string accessToken;
    std::string refreshToken;
    std::chrono::milliseconds accessLifetime{0};
};

enum class TokenCheck { valid, unknown, expired };

// Issues random opaque tokens and checks them. An access token lives `accessLifetime`;
// a refresh token lives `refreshLifetime` and can be used once: refreshing hands out a new
// pair and retires the old refresh token (and the access token issued with it stays valid
// until it runs out). Thread-safe.
class TokenStore {
public:
    TokenStore(std::chrono::milliseconds accessLifetime, std::chrono::milliseconds refreshLifetime,
               Clock clock);

    IssuedTokens issue(const std::string& userId);
    // New tokens for the user the refresh token belongs to, or none when it is unknown,
    // used or expired.
    std::optional<std::pair<std::string, IssuedTokens>> refresh(const std::string& refreshToken);
    // The user of a valid access token.
    TokenCheck check(const std::string& accessToken, std::string* userId) const;

private:
    struct Grant {
        std::string userId;
        std::chrono::steady_clock::time_point expiresAt;
    };
    IssuedTokens issueLocked(const std::string& userId);
    void dropExpiredLocked();

    std::chrono::milliseconds _accessLifetime;
    std::chrono::milliseconds _refreshLifetime;
    Clock _clock;
    mutable std::mutex _mutex;
    std::map<std::string, Grant> _access;
    std::map<std::string, Grant> _refresh;
};

// `bytes` bytes from the system's secure random source, as lower-case hex.
std::string randomHex(std::size_t bytes);

}  // namespace halvex::demo
