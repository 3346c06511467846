// The ping pass against servers that never answer: every connect runs into its limit,
// so a pass over n servers in groups of 10 cannot be faster than ceil(n / 10) limits.
// Prints the measured time, that floor and their ratio.
//
//   bench_ping_pass [servers=100] [limit-ms=2000]
//
// The servers are black-holed on loopback: a listener whose accept queue is full
// drops further connection requests, so each connect neither succeeds nor fails.

#include "services/server_ping.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <cstdio>

using namespace halvex;

namespace {

QCoro::Task<void> run(int count, Millis limit, quint16 port) {
    QList<VpnServer> servers;
    for (int i = 0; i < count; ++i) {
        VpnServer s;
        s.id = QString::number(i);
        s.ip = QStringLiteral("127.0.0.1");
        servers.append(s);
    }
    auto pinger = std::make_shared<TcpServerPinger>(limit, port);
    QElapsedTimer clock;
    clock.start();
    const PingMap pings = co_await pingServers(servers, pinger);
    const double measured = static_cast<double>(clock.elapsed());
    const double floorMs = static_cast<double>((count + 9) / 10) * static_cast<double>(limit.count());
    int unreachable = 0;
    for (int ms : pings) unreachable += ms == -1 ? 1 : 0;
    std::printf("ping pass: %d servers (%d unreachable), limit %lld ms\n", count, unreachable,
                static_cast<long long>(limit.count()));
    std::printf("  measured %.0f ms, floor ceil(n/10) x limit = %.0f ms, ratio %.3f\n", measured, floorMs,
                measured / floorMs);
    QCoreApplication::quit();
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int count = args.size() > 1 ? args[1].toInt() : 100;
    const Millis limit{args.size() > 2 ? args[2].toInt() : 2000};

    QTcpServer blackHole;
    blackHole.setListenBacklogSize(0);
    if (!blackHole.listen(QHostAddress::LocalHost, 0)) return 1;
    blackHole.pauseAccepting();
    QList<QTcpSocket*> filling;  // fill the queue so later requests are dropped
    for (int i = 0; i < 4; ++i) {
        auto* socket = new QTcpSocket(&app);
        socket->connectToHost(QHostAddress::LocalHost, blackHole.serverPort());
        filling.append(socket);
    }
    QTimer::singleShot(100, &app, [&] { fireAndForget(run(count, limit, blackHole.serverPort())); });
    return app.exec();
}
