/*
 * Keeps preferences in one in-memory map that is loaded from a JSON file at construction and
 * written back whole after each change. Reads go only to the map, so a failed load or save costs
 * persistence and not the running app. The typed getters sit on top of the virtual value() and
 * check the stored type before converting.
 */
#include "core/platform/preference_store.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QStandardPaths>

#include <cmath>

namespace halvex {

namespace {

bool isIntegerType(const QVariant& v) {
    switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        return true;
    default:
        return false;
    }
}

}  // namespace

std::optional<QString> PreferenceStore::getString(const QString& key) const {
    const QVariant v = value(key);
    if (v.typeId() != QMetaType::QString) return std::nullopt;
    return v.toString();
}

std::optional<bool> PreferenceStore::getBool(const QString& key) const {
    const QVariant v = value(key);
    if (v.typeId() != QMetaType::Bool) return std::nullopt;
    return v.toBool();
}

std::optional<qint64> PreferenceStore::getInt(const QString& key) const {
    const QVariant v = value(key);
    if (isIntegerType(v)) return v.toLongLong();
    if (v.typeId() == QMetaType::Double) {
        const double d = v.toDouble();
        // A whole real counts as an integer: 3.0 gives 3, while 2.5 gives nothing. The bound lies
        // just under 2^53 (about 9.007e15), below which a double holds whole numbers exactly, and
        // it keeps the cast in range.
        if (std::isfinite(d) && std::trunc(d) == d && std::fabs(d) < 9.0e15) return static_cast<qint64>(d);
    }
    return std::nullopt;
}

std::optional<double> PreferenceStore::getDouble(const QString& key) const {
    const QVariant v = value(key);
    // Integers are accepted because JSON does not keep the difference: 3.0 is saved as 3 and comes
    // back as an integer after a restart.
    if (v.typeId() == QMetaType::Double || isIntegerType(v)) return v.toDouble();
    return std::nullopt;
}

JsonFilePreferenceStore::JsonFilePreferenceStore(QString path) : _path(std::move(path)) {
    QFile file(_path);
    if (!file.exists()) return;
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning() << "[Prefs] could not open" << _path << ":" << file.errorString();
        return;
    }
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &error);
    // Also taken for valid JSON whose top level is not an object, such as an array.
    if (!doc.isObject()) {
        qWarning() << "[Prefs] ignoring unreadable preferences in" << _path << ":" << error.errorString();
        return;
    }
    _values = doc.object().toVariantMap();
}

QString JsonFilePreferenceStore::defaultPath() {
    QString dir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (dir.isEmpty()) dir = QDir::homePath() + QStringLiteral("/.halvex");
    return dir + QStringLiteral("/preferences.json");
}

QVariant JsonFilePreferenceStore::value(const QString& key) const { return _values.value(key); }

void JsonFilePreferenceStore::setValue(const QString& key, const QVariant& value) {
    switch (value.typeId()) {
    case QMetaType::Bool:
    case QMetaType::Double:
    case QMetaType::QString:
        _values.insert(key, value);
        break;
    default:
        // Integer widths are folded into qint64, so an int 7 and an unsigned 7 are stored alike.
        if (isIntegerType(value))
            _values.insert(key, value.toLongLong());
        else
            _values.insert(key, value.toString());
    }
    save();
}

void JsonFilePreferenceStore::remove(const QString& key) {
    // Removing a missing key changes nothing, so the file is not rewritten.
    if (_values.remove(key) > 0) save();
}

void JsonFilePreferenceStore::save() {
    // QSaveFile does not create missing folders, so a first run needs this.
    QDir().mkpath(QFileInfo(_path).absolutePath());
    QSaveFile file(_path);
    // The file may hold the user's server choices; keep it private to the user.
    if (!file.open(QIODevice::WriteOnly)) {
        qWarning() << "[Prefs] could not write" << _path << ":" << file.errorString();
        return;
    }
    // Set while the file is still empty, before the content goes in. QSaveFile writes to a
    // temporary file that replaces the real one at commit(), so a failed write leaves the previous
    // preferences in place.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    file.write(QJsonDocument(QJsonObject::fromVariantMap(_values)).toJson(QJsonDocument::Indented));
    if (!file.commit()) qWarning() << "[Prefs] could not write" << _path << ":" << file.errorString();
}

}  // namespace halvex
