/*
 * Turns a text key into the words to show, using process-wide state held in function-local
 * statics: the tables, the current locale and the website host. translate() reduces the locale's
 * name to a language code, picks a table by it and fills the placeholders on each call, so a new
 * brand or host shows in the next call. setLocale() is the one place that changes the locale and
 * tells listeners.
 */
#include "core/l10n/app_localizations.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QHash>
#include <QQmlEngine>
#include <QUrl>

#include "core/branding/branding_service.h"
#include "core/l10n/text_tables.h"
#include "core/platform/preference_store.h"

namespace halvex {
namespace {

using Table = QHash<QString, QString>;

Table toHash(const std::vector<l10n::TextEntry>& entries) {
    Table table;
    for (const auto& entry : entries)
        table.insert(QString::fromLatin1(entry.key), QString::fromUtf16(entry.text));
    return table;
}

const QHash<QString, Table>& tables() {
    static const QHash<QString, Table> all = {
        {QStringLiteral("en"), toHash(l10n::englishTexts())},
        {QStringLiteral("ar"), toHash(l10n::arabicTexts())},
    };
    return all;
}

QLocale& currentLocale() {
    static QLocale locale(QLocale::English);
    return locale;
}

QString& websiteHost() {
    static QString host;
    return host;
}

}  // namespace

AppLocalizations& AppLocalizations::instance() {
    // Allocated once and not deleted here, so the pointer handed to QML engines stays valid until
    // the process ends.
    static auto* localizations = new AppLocalizations();
    return *localizations;
}

AppLocalizations* AppLocalizations::create(QQmlEngine*, QJSEngine*) {
    AppLocalizations* localizations = &instance();
    // Keeps a QML engine from deleting the shared object, which C++ code goes on using.
    QQmlEngine::setObjectOwnership(localizations, QQmlEngine::CppOwnership);
    return localizations;
}

QString AppLocalizations::canonicalLanguageCode(const QString& localeName) {
    // Cuts at the first '_' or '-': "AR-eg" gives "ar", and "iw_IL" gives "iw", which the table
    // below turns into "he".
    QString code = localeName.section(u'_', 0, 0).section(u'-', 0, 0).trimmed().toLower();
    static const QHash<QString, QString> legacy = {
        {QStringLiteral("iw"), QStringLiteral("he")},
        {QStringLiteral("in"), QStringLiteral("id")},
        {QStringLiteral("ji"), QStringLiteral("yi")},
    };
    return legacy.value(code, code);
}

QString AppLocalizations::translate(const QString& key) {
    const auto& all = tables();
    const QString language = canonicalLanguageCode(currentLocale().name());
    QString text;
    const auto table = all.constFind(language);
    if (table != all.cend() && table->contains(key))
        text = table->value(key);
    else
        text = all.value(QStringLiteral("en")).value(key, key);

    if (text.contains(u"{brand}"))
        text.replace(QStringLiteral("{brand}"), BrandingService::instance().current().brandName());
    if (text.contains(u"{website}")) text.replace(QStringLiteral("{website}"), providerWebsiteHost());
    return text;
}

bool AppLocalizations::hasKey(const QString& key) {
    return tables().value(QStringLiteral("en")).contains(key);
}

QLocale AppLocalizations::locale() { return currentLocale(); }

void AppLocalizations::setLocale(const QLocale& locale) {
    // Compares whole locales: going from en_US to en_GB is a change and is announced, although
    // both read the English table.
    if (locale == currentLocale()) return;
    // Stored before the signal, so a slot that calls translate() already gets the new language.
    currentLocale() = locale;
    // The layout direction belongs to QGuiApplication, so it is left alone when the process runs
    // without one.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        QGuiApplication::setLayoutDirection(locale.textDirection());
    emit instance().languageChanged();
}

QList<QLocale> AppLocalizations::supportedLocales() {
    return {QLocale(QLocale::English), QLocale(QLocale::Arabic)};
}

std::optional<QLocale> AppLocalizations::forcedLocale() {
    const QString name = qEnvironmentVariable(kForceLocaleEnv.toLatin1().constData()).trimmed();
    if (name.isEmpty()) return std::nullopt;
    return QLocale(name);
}

QString AppLocalizations::providerWebsiteHost() { return websiteHost(); }

void AppLocalizations::setProviderWebsiteHost(const QString& host) { websiteHost() = host.trimmed(); }

QString AppLocalizations::resolveProviderWebsiteHost(const PreferenceStore& preferences,
                                                     const QString& apiBaseUrl) {
    const QString fromEnv = qEnvironmentVariable(kWebsiteEnv.toLatin1().constData()).trimmed();
    if (!fromEnv.isEmpty()) return fromEnv;
    const QVariant value = preferences.value(kWebsiteKey);
    // A stored value of another type counts as absent, and so does a string of blanks.
    const QString stored = value.typeId() == QMetaType::QString ? value.toString().trimmed() : QString();
    if (!stored.isEmpty()) return stored;
    // Takes the bare host, without scheme, port or path; a base URL that has none gives an empty
    // string.
    return QUrl(apiBaseUrl).host();
}

QString AppLocalizations::languageCode() const { return canonicalLanguageCode(currentLocale().name()); }

bool AppLocalizations::isRightToLeft() const { return currentLocale().textDirection() == Qt::RightToLeft; }

}  // namespace halvex
