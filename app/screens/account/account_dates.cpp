#include "screens/account/account_dates.h"

#include <QLocale>

#include "core/l10n/app_localizations.h"

namespace halvex {

QString AccountDates::format(const QDateTime& time, const QString& languageCode) {
    const QString language = AppLocalizations::canonicalLanguageCode(languageCode);
    const QLocale locale(language);
    const QDate date = time.toLocalTime().date();
    if (!date.isValid() || locale.language() == QLocale::C)
        return time.toString(Qt::ISODate).section(QLatin1Char('T'), 0, 0);
    // The "yMMMd" form: month first in English, day first in the other languages we ship.
    const QString pattern =
        language == QLatin1String("en") ? QStringLiteral("MMM d, yyyy") : QStringLiteral("d MMM yyyy");
    return locale.toString(date, pattern);
}

}  // namespace halvex
