#include "core/platform/app_config.h"

#include "core/platform/preference_store.h"

#include <QtGlobal>

namespace halvex {

namespace {

QString pick(const char* env, const PreferenceStore& preferences, const char* key, const char* fallback) {
    const QString fromEnv = qEnvironmentVariable(env).trimmed();
    if (!fromEnv.isEmpty()) return fromEnv;
    const QString stored = preferences.getString(QString::fromLatin1(key)).value_or(QString()).trimmed();
    if (!stored.isEmpty()) return stored;
    return QString::fromLatin1(fallback);
}

}  // namespace

AppConfig AppConfig::resolve(const PreferenceStore& preferences) {
    AppConfig config;
    config.apiBaseUrl = pick(kApiBaseUrlEnv, preferences, kApiBaseUrlKey, kDefaultApiBaseUrl);
    config.publicIpUrl = pick(kPublicIpUrlEnv, preferences, kPublicIpUrlKey, kDefaultPublicIpUrl);
    return config;
}

}  // namespace halvex
