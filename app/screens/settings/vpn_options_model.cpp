/*
 * Backs the auto-connect card: it reads from the connection orchestrator whether auto-connect is
 * paused and hands it the user's changes. A change goes from setAutoConnect() to
 * applyAutoConnect(), which reports the outcome as a text key and then reads the options again
 * before the card stops being busy. The coroutines keep a QPointer to the model and test it after
 * waiting, so a model destroyed meanwhile is not touched. A model created without an app scope
 * ignores later calls.
 */
#include "screens/settings/vpn_options_model.h"

#include <QDebug>
#include <QGuiApplication>
#include <QPointer>

#include "core/platform/async.h"
#include "core/vpn/connection_orchestrator.h"
#include "widgets/haptics.h"

namespace halvex {

namespace {

// What the user is told after switching auto-connect on; nothing for the other outcomes.
QString messageFor(AutoConnectOutcome outcome) {
    switch (outcome) {
        case AutoConnectOutcome::connecting:
            return QStringLiteral("autoConnectConnecting");
        case AutoConnectOutcome::waiting:
            return QStringLiteral("autoConnectStartsNext");
        case AutoConnectOutcome::off:
        case AutoConnectOutcome::armed:
            break;
    }
    return QString();
}

}  // namespace

VpnOptionsModel::VpnOptionsModel(QObject* parent) : QObject(parent), _app(screenContext()) {
    if (!_app) {
        qWarning("[VPN] auto-connect card created before the app scope exists");
        return;
    }
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive) reload();
    });
    reload();
}

void VpnOptionsModel::setBusy(bool busy) {
    if (busy == _busy) return;
    _busy = busy;
    emit changed();
}

void VpnOptionsModel::reload() {
    if (_app) fireAndForget(readOptions());
}

QCoro::Task<void> VpnOptionsModel::readOptions() {
    QPointer<VpnOptionsModel> self(this);
    auto reading = _app->connectionOrchestrator().readOptions();
    const VpnOptions options = co_await std::move(reading);
    // The pointer is tested before the member is read, and an unchanged value sends no signal.
    if (!self || options.autoConnectPaused == _autoConnectPaused) co_return;
    _autoConnectPaused = options.autoConnectPaused;
    emit changed();
}

void VpnOptionsModel::setAutoConnect(bool on) {
    if (!_app || _busy) return;
    Haptics::instance().fire(AppHaptic::selection);
    // Set before the coroutine starts, so a second tap is already turned away by the guard above.
    setBusy(true);
    fireAndForget(applyAutoConnect(on));
}

QCoro::Task<void> VpnOptionsModel::applyAutoConnect(bool on) {
    QPointer<VpnOptionsModel> self(this);
    QString message;
    try {
        auto switching = _app->connectionOrchestrator().setAutoConnect(on);
        message = messageFor(co_await std::move(switching));
    } catch (const std::exception& e) {
        // The switch follows the stored setting, which the failure left as it was.
        qDebug().noquote() << "[VPN] auto-connect could not be switched:" << e.what();
    }
    if (!self) co_return;
    if (!message.isEmpty()) emit say(message);
    // Also done after a failure, while the card is still busy.
    auto reread = readOptions();
    co_await std::move(reread);
    if (self) setBusy(false);
}

}  // namespace halvex
