#pragma once
// Reading loosely typed JSON values the way the provider's answers and the stored
// records need them.

#include <QJsonValue>
#include <QString>
#include <QStringList>

#include <optional>

namespace halvex::json {

// The text form of a value: text as is, numbers without a trailing ".0" when whole,
// true/false, objects and lists as compact JSON; null and missing give "".
QString text(const QJsonValue& value);

// Whether the value is a JSON number holding a whole number.
bool isWholeNumber(const QJsonValue& value);

// A number truncated toward zero; text trimmed and parsed as a decimal integer;
// anything else (or unparsable text) gives none.
std::optional<qint64> integer(const QJsonValue& value);

// A list gives the trimmed text of each element, empty ones dropped; any other value
// gives its trimmed text as one element, or nothing when that is empty.
QStringList textList(const QJsonValue& value);

}  // namespace halvex::json
