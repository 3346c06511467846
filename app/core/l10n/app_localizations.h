#pragma once
// Looks up every screen text in the built-in tables, in the language in use.
//
// The language is process-wide. Lookups fall back to English when the language or the
// key is missing there, and to the key itself when English lacks it too. "{brand}" is
// filled with the name of the branding in force at the moment of the call, and
// "{website}" with the provider's website host (a setting).
//
// QML reads texts with qsTrId("key") once `LiveTexts` is installed on the engine: a
// language or brand change then redraws every text at once.

#include <QtQml/qqmlregistration.h>

#include <QList>
#include <QLocale>
#include <QObject>
#include <QString>
#include <optional>

class QQmlEngine;
class QJSEngine;

namespace halvex {

class PreferenceStore;

class AppLocalizations : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(L10n)
    QML_SINGLETON
    Q_PROPERTY(QString languageCode READ languageCode NOTIFY languageChanged)
    Q_PROPERTY(bool isRightToLeft READ isRightToLeft NOTIFY languageChanged)
public:
    static inline const QString kWebsiteEnv = QStringLiteral("HALVEX_PROVIDER_WEBSITE");
    static inline const QString kWebsiteKey = QStringLiteral("config_provider_website");
    // Forces a language at start-up (e.g. "ar" for screenshots and manual checks).
    static inline const QString kForceLocaleEnv = QStringLiteral("HALVEX_FORCE_LOCALE");

    static AppLocalizations& instance();
    static AppLocalizations* create(QQmlEngine*, QJSEngine*);

    static QString translate(const QString& key);
    // Whether the key is in the English table (the reference every table follows).
    static bool hasKey(const QString& key);
    Q_INVOKABLE QString text(const QString& key) const { return translate(key); }

    // The language in use; initially English. Setting another language emits
    // languageChanged and sets the application's reading direction.
    static QLocale locale();
    static void setLocale(const QLocale& locale);
    // The languages with a table, handed to the toolkit as its supported locales.
    static QList<QLocale> supportedLocales();
    // The locale named by HALVEX_FORCE_LOCALE, if set.
    static std::optional<QLocale> forcedLocale();

    // The language part of a locale name in canonical form: lower case, legacy codes
    // replaced ("iw" → "he", "in" → "id", "ji" → "yi").
    static QString canonicalLanguageCode(const QString& localeName);

    static QString providerWebsiteHost();
    static void setProviderWebsiteHost(const QString& host);
    // The website host from, in order: HALVEX_PROVIDER_WEBSITE, the preference
    // "config_provider_website", the host of the provider API base URL.
    static QString resolveProviderWebsiteHost(const PreferenceStore& preferences, const QString& apiBaseUrl);

    QString languageCode() const;
    bool isRightToLeft() const;

signals:
    void languageChanged();

private:
    AppLocalizations() = default;
};

}  // namespace halvex
