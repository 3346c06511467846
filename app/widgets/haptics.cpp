/*
 * Maps app events to feedback requests and passes them to a replaceable backend, through one
 * shared object used by C++ and QML alike. The QML overload of fire casts its Kind to AppHaptic,
 * so both enums must keep the same order.
 */
#include "widgets/haptics.h"

#include <QGuiApplication>
#include <QQmlEngine>

namespace halvex {

namespace {

// Desktop machines have no haptic motor.
class NoHaptics final : public HapticBackend {
public:
    void perform(Feedback) override {}
};

}  // namespace

Haptics::Haptics() : _backend(std::make_shared<NoHaptics>()) {}

Haptics& Haptics::instance() {
    static auto* haptics = new Haptics();
    return *haptics;
}

Haptics* Haptics::create(QQmlEngine*, QJSEngine*) {
    Haptics* haptics = &instance();
    // The engine must not delete the instance that C++ callers also hold.
    QQmlEngine::setObjectOwnership(haptics, QQmlEngine::CppOwnership);
    return haptics;
}

HapticBackend::Feedback Haptics::feedbackFor(AppHaptic kind) {
    switch (kind) {
    case AppHaptic::press: return HapticBackend::Feedback::mediumImpact;
    case AppHaptic::connected: return HapticBackend::Feedback::heavyImpact;
    case AppHaptic::disconnected: return HapticBackend::Feedback::lightImpact;
    case AppHaptic::selection: return HapticBackend::Feedback::selectionClick;
    case AppHaptic::failed: return HapticBackend::Feedback::vibrate;
    }
    // Reached only by a number outside the five kinds.
    return HapticBackend::Feedback::vibrate;
}

void Haptics::fire(AppHaptic kind) {
    // A null backend is allowed and means silence.
    if (!_vibrationEnabled || !foreground() || !_backend) return;
    _backend->perform(feedbackFor(kind));
}

void Haptics::setVibrationEnabled(bool on) {
    if (on == _vibrationEnabled) return;
    _vibrationEnabled = on;
    emit changed();
}

bool Haptics::foreground() const {
    // Before the application object exists there is no state to ask, so feedback is permitted.
    if (!qGuiApp) return true;
    // A desktop window that merely lost focus is still in the foreground; hidden or
    // suspended is not.
    const Qt::ApplicationState state = QGuiApplication::applicationState();
    return state != Qt::ApplicationHidden && state != Qt::ApplicationSuspended;
}

}  // namespace halvex
