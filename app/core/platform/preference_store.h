#pragma once
// The key-value preference store: the user's choices, caches and small state that must
// survive a restart. Never holds secrets (sign-in tokens go to the SecretStore).
//
// Contract:
// - Synchronous and cheap; reads come from memory.
// - Values are JSON-like: bool, integer, real or text. A typed read answers nothing
//   when the key is missing or holds another type, so a value written by another
//   build with a different type reads as absent instead of as a wrong value.
// - A write that cannot reach the disk is kept in memory for this run and logged by
//   the store; callers are never interrupted by storage failures.

#include <QString>
#include <QStringList>
#include <QVariant>

#include <optional>

namespace halvex {

class PreferenceStore {
public:
    virtual ~PreferenceStore() = default;

    // The stored value, or an invalid QVariant when the key is missing.
    virtual QVariant value(const QString& key) const = 0;
    // Stores a bool, qint64/int, double or QString; other types are stored as text.
    virtual void setValue(const QString& key, const QVariant& value) = 0;
    virtual void remove(const QString& key) = 0;
    // Every stored key, sorted (a problem report lists the settings).
    virtual QStringList keys() const = 0;

    bool contains(const QString& key) const { return value(key).isValid(); }
    std::optional<QString> getString(const QString& key) const;
    std::optional<bool> getBool(const QString& key) const;
    // Integers only; a real number with a fraction reads as absent.
    std::optional<qint64> getInt(const QString& key) const;
    std::optional<double> getDouble(const QString& key) const;

    void setString(const QString& key, const QString& v) { setValue(key, v); }
    void setBool(const QString& key, bool v) { setValue(key, v); }
    void setInt(const QString& key, qint64 v) { setValue(key, v); }
    void setDouble(const QString& key, double v) { setValue(key, v); }
};

// A store kept as one JSON object in a file, rewritten atomically on each change.
class JsonFilePreferenceStore final : public PreferenceStore {
public:
    // Loads the file when it exists; an unreadable file starts an empty store (and is
    // replaced at the next write).
    explicit JsonFilePreferenceStore(QString path);

    // The default file: preferences.json in the per-user application data folder.
    static QString defaultPath();

    QVariant value(const QString& key) const override;
    void setValue(const QString& key, const QVariant& value) override;
    void remove(const QString& key) override;
    QStringList keys() const override { return _values.keys(); }

    const QString& path() const { return _path; }

private:
    void save();

    QString _path;
    QVariantMap _values;
};

}  // namespace halvex
