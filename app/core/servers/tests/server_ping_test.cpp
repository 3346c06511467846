// The ping pass: groups, one result map, and real TCP connects on loopback.

#include "services/server_ping.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include "fake_pinger.h"
#include "task_runner.h"

using namespace halvex;
using namespace std::chrono_literals;
using halvex::test::FakePinger;
using halvex::test::runTask;

namespace {

QList<VpnServer> serversAt(int count, const QString& ip = QStringLiteral("10.0.0.1")) {
    QList<VpnServer> servers;
    for (int i = 0; i < count; ++i) {
        VpnServer s;
        s.id = QString::number(i + 1);
        s.name = QStringLiteral("S%1").arg(i + 1);
        s.ip = ip.isEmpty() ? QString() : QStringLiteral("%1#%2").arg(ip).arg(i + 1);
        servers.append(s);
    }
    return servers;
}

// A port on loopback where nothing listens: connects are refused.
quint16 closedPort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

}  // namespace

class ServerPingTest : public QObject {
    Q_OBJECT
private slots:
    void passRunsGroupsOfTenInListOrder() {
        auto pinger = std::make_shared<FakePinger>();
        QList<VpnServer> servers = serversAt(25);
        servers[3].ip.clear();  // no address: not pinged, no entry
        pinger->answers.insert(servers[0].ip, -1);

        const PingMap pings = runTask(pingServers(servers, pinger));

        QCOMPARE(pinger->asked.size(), 24);
        QCOMPARE(pinger->asked.first(), servers[0].ip);
        QCOMPARE(pinger->maxRunning, 10);
        // Groups of 10, 10 and 5 (one address missing in the first): the count of pings
        // under way climbs from 1 inside each group and never carries over.
        QList<int> expected;
        for (int i = 1; i <= 9; ++i) expected.append(i);
        for (int i = 1; i <= 10; ++i) expected.append(i);
        for (int i = 1; i <= 5; ++i) expected.append(i);
        QCOMPARE(pinger->startedWhileRunning, expected);

        QCOMPARE(pings.size(), 24);
        QVERIFY(!pings.contains(servers[3].id));
        QCOMPARE(pings.value(servers[0].id), -1);
        QCOMPARE(pings.value(servers[24].id), 7);
    }

    void tcpConnectMeasuresListeningAndRefusingServers() {
        QTcpServer listening;
        QVERIFY(listening.listen(QHostAddress::LocalHost, 0));
        TcpServerPinger open(2000ms, listening.serverPort());
        const int ms = runTask(open.ping(QStringLiteral("127.0.0.1")));
        QVERIFY2(ms >= 0, qPrintable(QString::number(ms)));

        TcpServerPinger refused(2000ms, closedPort());
        QCOMPARE(runTask(refused.ping(QStringLiteral("127.0.0.1"))), -1);

        TcpServerPinger noAddress(2000ms, 443);
        QCOMPARE(runTask(noAddress.ping(QString())), -1);  // no address: fails before any lookup
    }

    void tcpConnectGivesUpAtTheLimit() {
        // A listener whose queue is full drops further connection requests: the
        // connect neither succeeds nor fails until the limit ends it.
        QTcpServer full;
        full.setListenBacklogSize(0);
        QVERIFY(full.listen(QHostAddress::LocalHost, 0));
        full.pauseAccepting();
        QList<QTcpSocket*> queued;
        for (int i = 0; i < 4; ++i) {
            auto* s = new QTcpSocket(this);
            s->connectToHost(QHostAddress::LocalHost, full.serverPort());
            queued.append(s);
        }
        QTest::qWait(50);
        TcpServerPinger pinger(100ms, full.serverPort());
        QCOMPARE(runTask(pinger.ping(QStringLiteral("127.0.0.1"))), -1);
        qDeleteAll(queued);
    }

    void realPassOverLoopbackRecordsRefusalsAsUnreachable() {
        QTcpServer listening;
        QVERIFY(listening.listen(QHostAddress::LocalHost, 0));
        // Every server points at the same loopback port; one has an address that refuses.
        auto pinger = std::make_shared<TcpServerPinger>(2000ms, listening.serverPort());
        QList<VpnServer> servers = serversAt(12, {});
        for (VpnServer& s : servers) s.ip = QStringLiteral("127.0.0.1");
        servers[5].ip = QStringLiteral("127.0.0.2");  // nothing listens on this address
        const PingMap pings = runTask(pingServers(servers, pinger));
        QCOMPARE(pings.size(), 12);
        QCOMPARE(pings.value(servers[5].id), -1);
        QVERIFY(pings.value(servers[0].id) >= 0);
    }
};

QTEST_GUILESS_MAIN(ServerPingTest)
#include "server_ping_test.moc"
