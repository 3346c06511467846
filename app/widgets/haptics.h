#pragma once
// Haptic feedback for taps, connects and failures.
//
// Feedback is asked for only while vibration is switched on (the settings store hands the
// setting over when it loads) and the app is in the foreground. Desktops have no haptic
// hardware: the default backend does nothing, but every call site and the switch exist so a
// platform with haptics only needs a backend.

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <memory>

class QQmlEngine;
class QJSEngine;

namespace halvex {

// Declaration order is the order of the kinds in the product's documentation.
enum class AppHaptic { press, connected, disconnected, selection, failed };

// The platform's feedback requests.
class HapticBackend {
public:
    enum class Feedback { mediumImpact, heavyImpact, lightImpact, selectionClick, vibrate };
    virtual ~HapticBackend() = default;
    virtual void perform(Feedback feedback) = 0;
};

class Haptics : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool vibrationEnabled READ vibrationEnabled WRITE setVibrationEnabled NOTIFY changed)
public:
    // The names QML passes to fire().
    enum Kind { Press, Connected, Disconnected, Selection, Failed };
    Q_ENUM(Kind)

    static Haptics& instance();
    static Haptics* create(QQmlEngine*, QJSEngine*);

    static HapticBackend::Feedback feedbackFor(AppHaptic kind);

    // Feedback for the kind, when vibration is on and the app is in the foreground.
    void fire(AppHaptic kind);
    Q_INVOKABLE void fire(Kind kind) { fire(static_cast<AppHaptic>(kind)); }

    bool vibrationEnabled() const { return _vibrationEnabled; }
    void setVibrationEnabled(bool on);
    // Follows the application state: only an active (or not yet reported) app gives feedback.
    bool foreground() const;

    // Replaces the platform backend (tests record the requests).
    void setBackend(std::shared_ptr<HapticBackend> backend) { _backend = std::move(backend); }

signals:
    void changed();

private:
    Haptics();
    bool _vibrationEnabled = true;
    std::shared_ptr<HapticBackend> _backend;
};

}  // namespace halvex
