#pragma once
// Dates on the account screen: the medium date with an abbreviated month in the app's
// language ("Jan 5, 2026"; "٥ يناير ٢٠٢٦" in Arabic), in local time.

#include <QtQml/qqmlregistration.h>

#include <QDateTime>
#include <QObject>
#include <QString>

namespace halvex {

class AccountDates : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    using QObject::QObject;

    // `languageCode` is the app's language (QML passes L10n.languageCode, so the text
    // follows a language change). A time that cannot be formatted gives its ISO date.
    Q_INVOKABLE static QString format(const QDateTime& time, const QString& languageCode);
};

}  // namespace halvex
