#pragma once
// The "Block connections without VPN" switch. The VPN service holds the setting (it must
// hold without the app); this model asks it for the state when made and each time the app
// returns to the foreground, switches it through the wireguard channel, and keeps two
// things in step with the answer: the stored `vpn_kill_switch` (which the VPN screen reads
// for its "Internet blocked" line) and the addresses the app reaches its API by while names
// cannot be looked up.

#include <QtQml/qqmlregistration.h>

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QVariant>

#include <optional>

#include "screens/screen_context.h"

namespace halvex {

class LockdownModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool on READ on NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
public:
    explicit LockdownModel(QObject* parent = nullptr);

    bool on() const { return _on; }
    bool busy() const { return _busy; }

    // Switches lockdown; a failure is told through `say` (a text key) and leaves the switch
    // as the service has it. Does nothing while a change is being applied.
    Q_INVOKABLE void set(bool on);
    Q_INVOKABLE void reload();

signals:
    void changed();
    void say(const QString& textKey);

private:
    QCoro::Task<void> ask(std::optional<bool> enable);
    void take(const QVariant& answer);

    std::optional<ScreenContext> _app;  // none before the app scope exists
    bool _on = false;
    bool _busy = false;
};

}  // namespace halvex
