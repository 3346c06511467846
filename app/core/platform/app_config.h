#pragma once
// Where the app finds the provider: addresses that differ per provider or per
// deployment, read once at start-up.
//
// Each value comes from, in order: an environment variable (for development and
// tests), a preference key (set by a provider's installer), the built-in default.

#include <QString>

namespace halvex {

class PreferenceStore;

struct AppConfig {
    // The provider API base URL; request paths such as "/auth/login" are appended to it
    // as text. The default is the stand-in provider that the demo runs on this machine.
    QString apiBaseUrl = QString::fromLatin1(kDefaultApiBaseUrl);
    // The public-IP echo service; it answers a JSON object whose "ip" is the caller's
    // public address. Unless configured, it is "/ip" on the API host, so the address is
    // never asked of anyone but the provider.
    QString publicIpUrl = QString::fromLatin1(kDefaultPublicIpUrl);

    static constexpr const char* kDefaultApiBaseUrl = "http://127.0.0.1:8787/api";
    static constexpr const char* kDefaultPublicIpUrl = "http://127.0.0.1:8787/ip";

    static constexpr const char* kApiBaseUrlEnv = "HALVEX_API_BASE_URL";
    static constexpr const char* kPublicIpUrlEnv = "HALVEX_PUBLIC_IP_URL";
    static constexpr const char* kApiBaseUrlKey = "config_api_base_url";
    static constexpr const char* kPublicIpUrlKey = "config_public_ip_url";

    static AppConfig resolve(const PreferenceStore& preferences);
};

}  // namespace halvex
