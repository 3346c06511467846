/*
 * Reads JSON values whose type may vary. text() turns a value into a string, integer() gives a
 * whole number or none, and textList() gives a list of trimmed strings. The latter two build on
 * text(), so null, missing and odd types are treated alike in each.
 */
#include "models/json_values.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>

#include <cmath>

namespace halvex::json {

bool isWholeNumber(const QJsonValue& value) {
    if (!value.isDouble()) return false;
    // The variant's type tells numbers held as 64-bit integers from those held as doubles, so a
    // large id keeps its digits instead of passing through a double.
    const QVariant v = value.toVariant();
    if (v.typeId() == QMetaType::LongLong || v.typeId() == QMetaType::Int) return true;
    return false;
}

QString text(const QJsonValue& value) {
    switch (value.type()) {
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Double:
        if (isWholeNumber(value)) return QString::number(value.toInteger());
        return QString::number(value.toDouble(), 'g', QLocale::FloatingPointShortest);
    case QJsonValue::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Array:
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    case QJsonValue::Object:
        return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        break;
    }
    return {};
}

std::optional<qint64> integer(const QJsonValue& value) {
    if (value.isDouble()) {
        if (isWholeNumber(value)) return value.toInteger();
        const double d = value.toDouble();
        // The limit lies just under 2^63 (about 9.223e18), so the cast below always fits in
        // qint64.
        if (!std::isfinite(d) || std::fabs(d) >= 9.2e18) return std::nullopt;
        return static_cast<qint64>(std::trunc(d));
    }
    if (value.isNull() || value.isUndefined()) return std::nullopt;
    bool ok = false;
    // " 1380 " gives 1380, while a boolean or a list becomes text such as "true" or "[1]", fails
    // to parse and gives none.
    const qint64 parsed = text(value).trimmed().toLongLong(&ok, 10);
    if (!ok) return std::nullopt;
    return parsed;
}

QStringList textList(const QJsonValue& value) {
    QStringList out;
    if (value.isArray()) {
        for (const QJsonValue& item : value.toArray()) {
            const QString t = text(item).trimmed();
            if (!t.isEmpty()) out.append(t);
        }
        return out;
    }
    const QString t = text(value).trimmed();
    if (!t.isEmpty()) out.append(t);
    return out;
}

}  // namespace halvex::json
