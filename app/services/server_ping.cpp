/*
 * Times TCP connects and runs them in groups that share a counter, a gate and a result map.
 * pingServers starts the pings of a group without awaiting them; each stores its result and gives
 * up its share, and the last share given up opens the gate that lets the pass go on.
 */
#include "services/server_ping.h"

#include <QElapsedTimer>
#include <QTcpSocket>

namespace halvex {

QCoro::Task<int> TcpServerPinger::ping(QString host) {
    QTcpSocket socket;
    detail::Gate done;
    QElapsedTimer stopwatch;
    int elapsedMs = -1;
    QObject::connect(&socket, &QTcpSocket::connected, &done, [&] {
        elapsedMs = static_cast<int>(stopwatch.elapsed());
        done.open();
    });
    QObject::connect(&socket, &QTcpSocket::errorOccurred, &done, [&] { done.open(); });
    stopwatch.start();
    socket.connectToHost(host, _port);
    // The wait sees only signals that come after it begins, so a gate that opened during
    // connectToHost has to be noticed here.
    if (!done.isOpen()) co_await waitForSignal(&done, &detail::Gate::opened, _limit);
    socket.abort();
    co_return elapsedMs;
}

namespace {

// One group of pings under way; the pass waits for `done`.
struct Group {
    detail::Gate done;
    int pending = 1;  // held by the starter until every ping has started
    PingMap results;

    void release() {
        if (--pending == 0) done.open();
    }
};

QCoro::Task<void> pingInto(std::shared_ptr<ServerPinger> pinger, VpnServer server, std::shared_ptr<Group> group) {
    int ms = -1;
    try {
        ms = co_await pinger->ping(server.ip);
    } catch (...) {
    }
    // Reached after an exception too, with ms still -1. A ping that skipped the release would keep
    // the pass waiting for good.
    group->results.insert(server.id, ms);
    group->release();
}

}  // namespace

QCoro::Task<PingMap> pingServers(QList<VpnServer> servers, std::shared_ptr<ServerPinger> pinger, int groupSize) {
    PingMap pings;
    const qsizetype step = std::max(1, groupSize);
    for (qsizetype start = 0; start < servers.size(); start += step) {
        auto group = std::make_shared<Group>();
        for (const VpnServer& server : servers.mid(start, step)) {
            if (server.ip.isEmpty()) continue;
            ++group->pending;
            fireAndForget(pingInto(pinger, server, group));
        }
        // With three pings the count goes from 4 to 3 here; with no addresses it goes from 1 to 0,
        // and the wait is skipped.
        group->release();
        if (!group->done.isOpen()) co_await qCoro(&group->done, &detail::Gate::opened);
        pings.insert(group->results);
    }
    co_return pings;
}

}  // namespace halvex
