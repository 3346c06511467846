/*
 * Answers the screen's readings from public fields and logs connect, disconnect, auto-connect and
 * server-list requests as text in `calls`. A connect or disconnect ends in request(), which may
 * wait on a shared gate and then throws a planned error. Neither one touches `statusValue`: the
 * test plays the service's part and moves the status with set(). A field written directly changes
 * the next reading but emits no changed().
 */
#pragma once
// A VPN screen port whose readings a test sets and whose requests it records and holds:
// a connect or disconnect waits until the test releases it (or fails it).

#include <QStringList>
#include <functional>

#include "core/platform/async.h"
#include "core/platform/testing/fakes.h"
#include "screens/vpn/vpn_screen_port.h"

namespace halvex::test {

// The city doubles as the name and the code as the country: server("de1", "Berlin", "DE", region)
// has name and city "Berlin", country and countryCode "DE".
inline VpnServer server(const QString& id, const QString& city, const QString& code, ServerRegion region,
                        bool online = true, int ping = 0) {
    VpnServer s;
    s.id = id;
    s.name = city;
    s.city = city;
    s.countryCode = code;
    s.country = code;
    s.region = region;
    s.online = online;
    s.pingMs = ping;
    return s;
}

class FakeVpnScreenPort : public VpnScreenPort {
public:
    // --- Readings set by the test ---
    VpnConnectionStatus statusValue = VpnConnectionStatus::disconnected;
    std::optional<VpnServer> connected;
    QList<VpnServer> filtered;
    QList<VpnServer> fullList;
    bool autoConnectValue = false;
    std::optional<AccountStatus> account;
    std::exception_ptr failure;
    std::chrono::milliseconds duration{0};
    std::optional<VpnTraffic> trafficValue;
    std::optional<VpnServer> chosen;
    QString realIpValue = QStringLiteral("203.0.113.7");
    QString vpnIpValue;
    VpnProtocol protocolValue = VpnProtocol::wireGuard;
    std::optional<GeoPosition> position;
    // The default takes the first server, or none from an empty list. A test replaces it to script
    // another choice; pickNearest() ignores the position it is given.
    std::function<std::optional<VpnServer>(const QList<VpnServer>&)> nearest = [](const QList<VpnServer>& list) {
        return list.isEmpty() ? std::nullopt : std::optional<VpnServer>(list.first());
    };

    // --- What the screen asked for ---
    QStringList calls;
    std::exception_ptr nextError;  // thrown by the next connect or disconnect
    bool holdRequests = false;     // connect and disconnect wait for release()
    testing::FakePreferenceStore store;
    int helpOpened = 0;
    // Counts serviceStatus() calls, not status() calls, though both return the same value. It is
    // mutable because that reading is const.
    mutable int serviceReadings = 0;

    void set(VpnConnectionStatus status) {
        statusValue = status;
        emit changed();
    }
    // Opens the current gate first, which lets the held requests go on, then installs a new closed
    // one so that later requests can be held again.
    void release() {
        _gate->open();
        _gate = std::make_shared<detail::Gate>();
    }

    VpnConnectionStatus status() const override { return statusValue; }
    std::optional<VpnServer> connectedServer() const override { return connected; }
    QList<VpnServer> filteredServers() const override { return filtered; }
    bool autoConnect() const override { return autoConnectValue; }
    std::optional<AccountStatus> accountStatus() const override { return account; }
    std::exception_ptr autoConnectFailure() const override { return failure; }
    VpnConnectionStatus serviceStatus() const override {
        ++serviceReadings;
        return statusValue;
    }
    std::chrono::milliseconds connectionDuration() const override { return duration; }
    std::optional<VpnTraffic> traffic() const override { return trafficValue; }
    QString realIp() const override { return realIpValue; }
    QString vpnIp() const override { return vpnIpValue; }
    VpnProtocol protocol() const override { return protocolValue; }

    QCoro::Task<void> connect(VpnServer target, bool autoPicked) override {
        // Logged before the wait, so a test sees the request while it is still held: "connect
        // de1", or "connect de1 auto" when the server was picked automatically.
        calls.append(QStringLiteral("connect %1%2").arg(target.id, autoPicked ? QStringLiteral(" auto") : QString()));
        co_await request();
    }
    QCoro::Task<void> disconnect() override {
        calls.append(QStringLiteral("disconnect"));
        co_await request();
    }
    QCoro::Task<void> setAutoConnect(bool value) override {
        // Qt formats the bool as a number, so switching on logs "autoConnect 1".
        calls.append(QStringLiteral("autoConnect %1").arg(value));
        autoConnectValue = value;
        emit changed();
        co_return;
    }
    QCoro::Task<std::optional<VpnServer>> chosenServer() override { co_return chosen; }
    QCoro::Task<QList<VpnServer>> loadServers() override {
        calls.append(QStringLiteral("load"));
        co_return fullList;
    }
    QCoro::Task<std::optional<GeoPosition>> resolvePosition() override { co_return position; }
    std::optional<VpnServer> pickNearest(const QList<VpnServer>& list,
                                         const std::optional<GeoPosition>&) const override {
        return nearest(list);
    }
    void openHelp() override { ++helpOpened; }
    // A preference that was not stored yet reads as false.
    QCoro::Task<bool> launchOnStartup() override { co_return store.getBool("launch_on_startup").value_or(false); }
    QCoro::Task<void> setLaunchOnStartup(bool on) override {
        store.setBool("launch_on_startup", on);
        co_return;
    }

private:
    QCoro::Task<void> request() {
        // The copy keeps this gate alive while the coroutine waits on its signal, because
        // release() replaces `_gate`.
        std::shared_ptr<detail::Gate> gate = _gate;
        if (holdRequests && !gate->isOpen()) co_await qCoro(gate.get(), &detail::Gate::opened);
        // Read after the wait, so a test can set the error while the request is held. The exchange
        // clears it, so one error fails one request, with or without holding.
        if (std::exception_ptr error = std::exchange(nextError, nullptr)) std::rethrow_exception(error);
    }
    std::shared_ptr<detail::Gate> _gate = std::make_shared<detail::Gate>();
};

}  // namespace halvex::test
