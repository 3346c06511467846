/*
 * Reads or switches the VPN service's lockdown state over the wireguard channel and applies the
 * answer to the app. Both reload() and set() go through ask(), and _busy keeps a second call from
 * starting while one is waiting. An answer that arrives goes to take(), which updates the switch,
 * the API's pinned addresses and the stored flag together.
 */
#include "screens/settings/lockdown_model.h"

#include <QDebug>
#include <QGuiApplication>
#include <QHostAddress>
#include <QPointer>
#include <QUrl>

#include <chrono>

#include "channel/channel_contract.h"
#include "core/platform/async.h"
#include "core/platform/method_channel.h"
#include "core/platform/provider_http.h"
#include "core/settings/settings_notifier.h"
#include "widgets/haptics.h"

namespace halvex {
namespace {

// A switch that waits on the service; longer than a look-up of the API's name.
constexpr std::chrono::milliseconds kServiceWait{15000};

// The call's arguments: on/off with the API the block must leave reachable.
QVariantMap lockdownArguments(const QString& apiBaseUrl, bool enable) {
    QVariantMap arguments{{QLatin1String(channel::wireguard::key::kEnabled), enable}};
    if (!enable) return arguments;
    const QUrl api(apiBaseUrl);
    // The default applies only when the URL names no port: an http URL without one gives 80, an
    // https URL with :8443 gives 8443.
    const int defaultPort = api.scheme() == QLatin1String("http") ? 80 : 443;
    arguments.insert(QLatin1String(channel::wireguard::key::kApiHost), api.host());
    arguments.insert(QLatin1String(channel::wireguard::key::kApiPort), api.port(defaultPort));
    return arguments;
}

}  // namespace

LockdownModel::LockdownModel(QObject* parent) : QObject(parent), _app(screenContext()) {
    if (!_app) {
        qWarning("[VPN] lockdown switch created before the app scope exists");
        return;
    }
    // The stored flag is only a starting value; the reload below replaces it once the service
    // answers, and it stays if that fails.
    _on = _app->settings().vpnKillSwitch();
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive) reload();
    });
    reload();
}

void LockdownModel::reload() {
    if (_app && !_busy) fireAndForget(ask(std::nullopt));
}

void LockdownModel::set(bool on) {
    if (!_app || _busy) return;
    Haptics::instance().fire(AppHaptic::selection);
    fireAndForget(ask(on));
}

QCoro::Task<void> LockdownModel::ask(std::optional<bool> enable) {
    // The model may be destroyed while the call waits, so after the co_await no member may be
    // touched until this pointer has been checked.
    QPointer<LockdownModel> self(this);
    _busy = true;
    emit changed();
    QVariant answer;
    bool failed = false;
    try {
        MethodChannel wireguard(QString::fromLatin1(channel::wireguard::kName), _app->channels);
        QVariant arguments;
        // Without a value to set, the arguments stay an invalid QVariant, which makes the call a
        // query.
        if (enable) arguments = lockdownArguments(_app->config.apiBaseUrl, *enable);
        // Named values: GCC 12 destroys temporaries made inside a co_await twice.
        QCoro::Task<QVariant> call = wireguard.invokeMethod(QString::fromLatin1(channel::wireguard::method::kLockdown), arguments);
        const QString late = QStringLiteral("it did not answer in time");
        answer = co_await withTimeout(std::move(call), kServiceWait, late);
    } catch (...) {
        qInfo().noquote() << "[VPN] lockdown:" << describeCurrentException();
        failed = true;
    }
    if (!self) co_return;
    _busy = false;
    if (!failed) take(answer);
    // Asking only (no switch) fails quietly: the switch keeps what is stored.
    if (failed && enable) emit say(QStringLiteral("lockdownFailed"));
    // Emitted after both _busy and _on have settled, so bindings read a matching pair.
    emit changed();
}

// An answer that is not a map reads as an empty one, so _on becomes false and the address list
// stays empty. Text that does not parse as an address is skipped.
void LockdownModel::take(const QVariant& answer) {
    const QVariantMap state = answer.toMap();
    _on = state.value(QLatin1String(channel::wireguard::key::kEnabled)).toBool();
    const QString host = state.value(QLatin1String(channel::wireguard::key::kApiHost)).toString();
    QList<QHostAddress> addresses;
    if (_on)
        for (const QString& text : state.value(QLatin1String(channel::wireguard::key::kApiAddresses)).toString().split(u' ', Qt::SkipEmptyParts))
            if (QHostAddress address(text); !address.isNull()) addresses << address;
    const QString apiHost = QUrl(_app->config.apiBaseUrl).host();
    // Addresses are used only if the service's host equals the host of the app's current base URL;
    // otherwise an empty list replaces them.
    http::pinHostAddresses(apiHost, host == apiHost ? addresses : QList<QHostAddress>());
    fireAndForget(_app->settings().setFlag(settings::vpnKillSwitch, _on));
}

}  // namespace halvex
