/*
 * Keeps preferences in a map that lives as long as the object, so nothing reaches the disk.
 */
#pragma once
// An in-memory preference store for tests.

#include <QVariantMap>

#include "core/platform/preference_store.h"

namespace halvex::test {

class MemoryPreferences final : public PreferenceStore {
public:
    // An unknown key gives an invalid QVariant.
    QVariant value(const QString& key) const override { return values.value(key); }
    void setValue(const QString& key, const QVariant& value) override { values.insert(key, value); }
    void remove(const QString& key) override { values.remove(key); }
    QStringList keys() const override { return values.keys(); }

    // Public, so a test can fill or inspect it directly.
    QVariantMap values;
};

}  // namespace halvex::test
