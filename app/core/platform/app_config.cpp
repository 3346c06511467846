/*
 * Settles the provider's two addresses, the API base URL first because the fallback for the
 * public-IP URL is derived from it.
 */
#include "core/platform/app_config.h"

#include "core/platform/preference_store.h"

#include <QUrl>
#include <QtGlobal>

namespace halvex {

namespace {

QString pick(const char* env, const PreferenceStore& preferences, const char* key, const QString& fallback) {
    // Both sources are trimmed, so a value of spaces counts as unset and the next source is tried.
    const QString fromEnv = qEnvironmentVariable(env).trimmed();
    if (!fromEnv.isEmpty()) return fromEnv;
    const QString stored = preferences.getString(QString::fromLatin1(key)).value_or(QString()).trimmed();
    if (!stored.isEmpty()) return stored;
    return fallback;
}

// "/ip" on the host of the API base URL.
QString echoOnApiHost(const QString& apiBaseUrl) {
    QUrl url(apiBaseUrl);
    if (!url.isValid() || url.host().isEmpty()) return QString::fromLatin1(AppConfig::kDefaultPublicIpUrl);
    // Scheme, host and port stay, so a base URL ending in ":8787/api" gives an echo URL ending in
    // ":8787/ip".
    url.setPath(QStringLiteral("/ip"));
    url.setQuery(QString());
    url.setFragment(QString());
    return url.toString();
}

}  // namespace

AppConfig AppConfig::resolve(const PreferenceStore& preferences) {
    AppConfig config;
    config.apiBaseUrl = pick(kApiBaseUrlEnv, preferences, kApiBaseUrlKey, QString::fromLatin1(kDefaultApiBaseUrl));
    config.publicIpUrl = pick(kPublicIpUrlEnv, preferences, kPublicIpUrlKey, echoOnApiHost(config.apiBaseUrl));
    return config;
}

}  // namespace halvex
