#pragma once
// The auto-connect card's state: whether a change is being applied, and whether the
// user's Disconnect has paused auto-connect. Re-reads the options when created and each
// time the app returns to the foreground.

#include <QtQml/qqmlregistration.h>

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <optional>

#include "screens/screen_context.h"

namespace halvex {

class VpnOptionsModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(bool autoConnectPaused READ autoConnectPaused NOTIFY changed)
public:
    explicit VpnOptionsModel(QObject* parent = nullptr);

    bool busy() const { return _busy; }
    bool autoConnectPaused() const { return _autoConnectPaused; }

    // Switches auto-connect; what it started is told through `say` (a text key), when
    // there is something to tell. Does nothing while a change is being applied.
    Q_INVOKABLE void setAutoConnect(bool on);
    Q_INVOKABLE void reload();

signals:
    void changed();
    void say(const QString& textKey);

private:
    QCoro::Task<void> applyAutoConnect(bool on);
    QCoro::Task<void> readOptions();
    void setBusy(bool busy);

    std::optional<ScreenContext> _app;  // none before the app scope exists
    bool _busy = false;
    bool _autoConnectPaused = false;
};

}  // namespace halvex
