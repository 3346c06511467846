#pragma once
// In-memory stand-ins for the platform plug-ins, for tests.

#include "core/platform/async.h"
#include "core/platform/clock.h"
#include "core/platform/package_info.h"
#include "core/platform/preference_store.h"
#include "core/platform/secret_store.h"

#include <QMap>
#include <QStringList>

namespace halvex::testing {

class FakePreferenceStore final : public PreferenceStore {
public:
    QVariant value(const QString& key) const override { return values.value(key); }
    void setValue(const QString& key, const QVariant& v) override {
        values.insert(key, v);
        writes.append(key);
    }
    void remove(const QString& key) override {
        values.remove(key);
        removals.append(key);
    }
    QStringList keys() const override { return values.keys(); }

    QMap<QString, QVariant> values;
    QStringList writes;    // keys in the order they were written
    QStringList removals;  // keys in the order they were removed
};

// Keeps secrets in memory. Each operation can be made to fail, to reach the paths
// taken when the platform store is missing or broken.
class FakeSecretStore final : public SecretStore {
public:
    QCoro::Task<std::optional<QString>> read(QString key) override {
        log.append(QStringLiteral("read ") + key);
        if (delay.count() > 0) co_await sleepFor(delay);
        if (failReads || failReadKeys.contains(key)) throw SecretStoreError(QStringLiteral("secret store unavailable"));
        if (!values.contains(key)) co_return std::nullopt;
        co_return values.value(key);
    }
    QCoro::Task<void> write(QString key, QString value) override {
        log.append(QStringLiteral("write ") + key);
        if (delay.count() > 0) co_await sleepFor(delay);
        if (failWrites) throw SecretStoreError(QStringLiteral("secret store unavailable"));
        values.insert(key, value);
        co_return;
    }
    QCoro::Task<void> remove(QString key) override {
        log.append(QStringLiteral("delete ") + key);
        if (failDeletes) throw SecretStoreError(QStringLiteral("secret store unavailable"));
        values.remove(key);
        co_return;
    }

    QMap<QString, QString> values;
    QStringList log;
    bool failReads = false;
    QStringList failReadKeys;
    bool failWrites = false;
    bool failDeletes = false;
    std::chrono::milliseconds delay{0};  // each read and write answers this much later
};

class FakePackageInfo final : public PackageInfo {
public:
    QString version() const override { return versionText; }
    QString buildNumber() const override { return buildText; }
    QString versionText = QStringLiteral("1.4.0");
    QString buildText = QStringLiteral("12");
};

// A clock that stands still until a test moves it.
class FakeClock final : public Clock {
public:
    explicit FakeClock(QDateTime start = QDateTime(QDate(2026, 1, 15), QTime(12, 0)))
        : current(std::move(start)) {}
    QDateTime now() const override { return current; }
    void advance(std::chrono::milliseconds by) { current = current.addMSecs(by.count()); }
    QDateTime current;
};

}  // namespace halvex::testing
