#pragma once
// How long a TCP connect to each server takes: the ping shown beside a server.
//
// A pass measures the servers in list order, a group at a time: the servers of one
// group are measured together and the next group starts when the whole group is done,
// so at most `groupSize` connections are open at once and a list of n servers takes at
// most about ceil(n / groupSize) connect limits.

#include "core/platform/async.h"
#include "models/vpn_models.h"

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QString>

#include <memory>

namespace halvex {

// Server id → whole milliseconds of the connect; -1 = unreachable.
using PingMap = QHash<QString, int>;

class ServerPinger {
public:
    virtual ~ServerPinger() = default;
    // The connect time to `host` in whole milliseconds, or -1 on any failure (refused,
    // unreachable, time-out). Never throws.
    virtual QCoro::Task<int> ping(QString host) = 0;
};

// Opens a TCP connection to the host and closes it at once.
class TcpServerPinger final : public ServerPinger {
public:
    static constexpr quint16 kPort = 443;
    static constexpr Millis kLimit{2000};

    explicit TcpServerPinger(Millis limit = kLimit, quint16 port = kPort) : _limit(limit), _port(port) {}
    QCoro::Task<int> ping(QString host) override;

private:
    Millis _limit;
    quint16 _port;
};

// Measures every server with an address; servers without one get no entry.
QCoro::Task<PingMap> pingServers(QList<VpnServer> servers, std::shared_ptr<ServerPinger> pinger, int groupSize = 10);

}  // namespace halvex
