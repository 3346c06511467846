/*
 * Creates random tokens and keeps two maps from token to user and expiry time, one for access and
 * one for refresh tokens. Public methods take the mutex, while those ending in Locked expect it to
 * be held already, because locking a std::mutex twice on one thread is undefined.
 */
#include "token_store.h"

#include <openssl/rand.h>

#include <stdexcept>
#include <vector>

namespace halvex::demo {

std::string randomHex(std::size_t bytes) {
    std::vector<unsigned char> buffer(bytes);
    // A failed source throws, so no token is ever built from the buffer's initial zeros.
    if (RAND_bytes(buffer.data(), static_cast<int>(buffer.size())) != 1)
        throw std::runtime_error("the secure random source failed");
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes * 2);
    for (unsigned char b : buffer) {
        // The high half comes first: byte 0x3f gives "3f".
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 0xf]);
    }
    return out;
}

TokenStore::TokenStore(std::chrono::milliseconds accessLifetime, std::chrono::milliseconds refreshLifetime,
                       Clock clock)
    : _accessLifetime(accessLifetime), _refreshLifetime(refreshLifetime), _clock(std::move(clock)) {}

IssuedTokens TokenStore::issue(const std::string& userId) {
    std::lock_guard lock(_mutex);
    return issueLocked(userId);
}

IssuedTokens TokenStore::issueLocked(const std::string& userId) {
    // Old entries are cleared here, when new ones are added, so no timer is needed.
    dropExpiredLocked();
    auto now = _clock();
    IssuedTokens tokens{randomHex(32), randomHex(32), _accessLifetime};
    _access[tokens.accessToken] = Grant{userId, now + _accessLifetime};
    _refresh[tokens.refreshToken] = Grant{userId, now + _refreshLifetime};
    return tokens;
}

std::optional<std::pair<std::string, IssuedTokens>> TokenStore::refresh(const std::string& refreshToken) {
    std::lock_guard lock(_mutex);
    auto it = _refresh.find(refreshToken);
    if (it == _refresh.end()) return std::nullopt;
    Grant grant = it->second;
    // Erased before the expiry check, so even an expired token is gone after one try. The grant
    // was copied first because erasing invalidates the iterator.
    _refresh.erase(it);
    if (_clock() >= grant.expiresAt) return std::nullopt;
    return std::make_pair(grant.userId, issueLocked(grant.userId));
}

TokenCheck TokenStore::check(const std::string& accessToken, std::string* userId) const {
    std::lock_guard lock(_mutex);
    auto it = _access.find(accessToken);
    if (it == _access.end()) return TokenCheck::unknown;
    if (_clock() >= it->second.expiresAt) return TokenCheck::expired;
    // Written only for a valid token; otherwise the caller's text stays unchanged.
    if (userId) *userId = it->second.userId;
    return TokenCheck::valid;
}

void TokenStore::dropExpiredLocked() {
    // Expired access tokens are kept a while longer than their life so a late request
    // still hears "expired" rather than "unknown"; both answer 401 either way.
    auto now = _clock();
    auto grace = std::chrono::minutes(10);
    std::erase_if(_access, [&](const auto& entry) { return now >= entry.second.expiresAt + grace; });
    std::erase_if(_refresh, [&](const auto& entry) { return now >= entry.second.expiresAt; });
}

}  // namespace halvex::demo
