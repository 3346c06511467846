/*
 * Copies the tunnel's state out of the connection service at each status event and then signals
 * once, so status, server, protocol and address change together for the listeners.
 */
#include "core/vpn/vpn_status.h"

#include "services/vpn_connection.h"

namespace halvex {

VpnStatus::VpnStatus(std::shared_ptr<VpnConnection> service, QObject* parent)
    : QObject(parent), _service(std::move(service)) {
    // Called once by hand, as _status and _protocol have no default value and the service may
    // already be connected.
    onStatusEvent(_service->status());
    QObject::connect(_service.get(), &VpnConnection::statusEvent, this, &VpnStatus::onStatusEvent);
    QObject::connect(_service.get(), &VpnConnection::changed, this, &VpnStatus::detailsChanged);
}

VpnStatus::~VpnStatus() = default;

void VpnStatus::onStatusEvent(VpnConnectionStatus status) {
    _status = status;
    _server = _service->server();
    _protocol = _service->protocol();
    _vpnIp = _server && !_server->ip.isEmpty() ? _server->ip : _service->vpnIp();
    emit statusChanged();
}

QString VpnStatus::realIp() const {
    // Kept after the first read, even if that gave an empty text.
    if (!_realIp) _realIp = _service->realIp();
    return *_realIp;
}

qint64 VpnStatus::connectedSinceMs() const { return _service->connectedSinceMs(); }
QString VpnStatus::downloaded() const { return _service->downloaded(); }
QString VpnStatus::uploaded() const { return _service->uploaded(); }

}  // namespace halvex
