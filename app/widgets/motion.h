#pragma once
// Whether the user asked for less motion. Animated backdrops then hold a still frame.
// Read once from HALVEX_REDUCE_MOTION ("1" or "true"); settable for tests and for a
// platform reader.

#include <QtQml/qqmlregistration.h>

#include <QObject>

class QQmlEngine;
class QJSEngine;

namespace halvex {

class Motion : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool reduced READ reduced WRITE setReduced NOTIFY reducedChanged)
public:
    static inline const char* kReduceMotionEnv = "HALVEX_REDUCE_MOTION";

    static Motion& instance();
    static Motion* create(QQmlEngine*, QJSEngine*);

    bool reduced() const { return _reduced; }
    void setReduced(bool reduced);

signals:
    void reducedChanged();

private:
    Motion();
    bool _reduced = false;
};

}  // namespace halvex
