#pragma once
// A window manager that records what the app asked of it; tests raise the window's
// events by hand.

#include <QStringList>

#include "core/platform/async.h"
#include "core/platform/window_manager.h"

namespace halvex::testing {

class FakeWindowManager final : public WindowManager {
    Q_OBJECT
public:
    QCoro::Task<void> ensureInitialized() override {
        calls.append(QStringLiteral("ensureInitialized"));
        co_return;
    }
    QCoro::Task<void> applyWhenReady(WindowOptions o) override {
        calls.append(QStringLiteral("applyWhenReady"));
        options = o;
        _title = o.title;
        // Like a real window, ready only once its first frame is drawn: on a later turn
        // of the event loop. Nothing of `this` is touched after the wait.
        co_await sleepFor(Millis(0));
    }
    void show() override {
        calls.append(QStringLiteral("show"));
        setVisible(true);
    }
    void focus() override { calls.append(QStringLiteral("focus")); }
    void hide() override {
        calls.append(QStringLiteral("hide"));
        setVisible(false);
    }
    void close() override {
        calls.append(QStringLiteral("close"));
        if (_preventClose) {
            emit closeRequested();
            return;
        }
        closed = true;
        setVisible(false);
    }
    void setPreventClose(bool on) override {
        calls.append(on ? QStringLiteral("preventClose on") : QStringLiteral("preventClose off"));
        _preventClose = on;
    }
    bool isPreventClose() const override { return _preventClose; }
    void setTitle(const QString& title) override { _title = title; }
    QString title() const override { return _title; }
    bool isVisible() const override { return _visible; }

    // The user's side: activation changes.
    void setActive(bool active) { emit activeChanged(active); }

    QStringList calls;
    WindowOptions options;
    bool closed = false;

private:
    void setVisible(bool visible) {
        if (visible == _visible) return;
        _visible = visible;
        emit visibleChanged(visible);
    }

    bool _preventClose = false;
    bool _visible = false;
    QString _title;
};

}  // namespace halvex::testing
