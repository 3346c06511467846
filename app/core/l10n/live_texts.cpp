/*
 * Puts one translator in front of Qt's text lookup and keeps a list of weak pointers to the
 * installed engines. install() creates the translator and its signal connections on the first call
 * only; the application object must exist by then, as it becomes the parent. Language and brand
 * signals then lead to rebuildAllWidgets(), which skips engines already destroyed.
 */
#include "core/l10n/live_texts.h"

#include <QCoreApplication>
#include <QList>
#include <QPointer>
#include <QQmlEngine>

#include "core/branding/branding_service.h"
#include "core/l10n/app_localizations.h"
#include "core/theme/app_theme.h"

namespace halvex {
namespace {

QList<QPointer<QQmlEngine>>& engines() {
    static QList<QPointer<QQmlEngine>> list;
    return list;
}

}  // namespace

QString LiveTexts::translate(const char*, const char* sourceText, const char*, int) const {
    if (!sourceText) return {};
    const QString key = QString::fromUtf8(sourceText);
    // AppLocalizations::translate() returns an unknown key as the text, which Qt would take for a
    // translation found; hence the check first.
    if (!AppLocalizations::hasKey(key)) return {};
    return AppLocalizations::translate(key);
}

void LiveTexts::install(QQmlEngine* engine) {
    static LiveTexts* translator = [] {
        auto* created = new LiveTexts(QCoreApplication::instance());
        QCoreApplication::installTranslator(created);
        QObject::connect(&AppLocalizations::instance(), &AppLocalizations::languageChanged, created,
                         &LiveTexts::rebuildAllWidgets);
        QObject::connect(&BrandingService::instance(), &BrandingService::currentChanged, created,
                         &LiveTexts::rebuildAllWidgets);
        return created;
    }();
    Q_UNUSED(translator);
    auto& list = engines();
    // A destroyed engine leaves a null QPointer, equal to this empty one.
    list.removeAll(QPointer<QQmlEngine>());
    if (!list.contains(engine)) list.append(engine);
    engine->setUiLanguage(AppLocalizations::instance().languageCode());
}

void LiveTexts::rebuildAllWidgets() {
    AppTheme::instance().rebuild();
    for (const auto& engine : engines()) {
        if (!engine) continue;
        engine->setUiLanguage(AppLocalizations::instance().languageCode());
        engine->retranslate();
    }
}

}  // namespace halvex
