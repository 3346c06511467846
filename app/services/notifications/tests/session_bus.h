#pragma once
// A private D-Bus session bus for one test: `dbus-daemon --session` on a socket in a
// folder of its own, stopped and removed when the object goes.

#include <QDBusConnection>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

namespace halvex::test {

class PrivateSessionBus {
public:
    PrivateSessionBus() {
        _daemon.setProgram(QStringLiteral("dbus-daemon"));
        _daemon.setArguments({QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1"),
                              QStringLiteral("--address=unix:path=") + _dir.filePath(QStringLiteral("bus"))});
        _daemon.start();
        if (!_daemon.waitForStarted(5000)) return;
        while (_address.isEmpty() && _daemon.waitForReadyRead(5000))
            _address = QString::fromUtf8(_daemon.readLine()).trimmed();
    }
    ~PrivateSessionBus() {
        for (const QString& name : _connections) QDBusConnection::disconnectFromBus(name);
        _daemon.terminate();
        if (!_daemon.waitForFinished(5000)) _daemon.kill();
        _daemon.waitForFinished(5000);
    }
    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

    bool running() const { return !_address.isEmpty(); }
    const QString& address() const { return _address; }

    // A new connection to the bus, closed with the bus.
    QDBusConnection connect() {
        const QString name = QStringLiteral("halvex-test-%1-%2").arg(reinterpret_cast<quintptr>(this)).arg(_connections.size());
        _connections.append(name);
        return QDBusConnection::connectToBus(_address, name);
    }

private:
    QTemporaryDir _dir;
    QProcess _daemon;
    QString _address;
    QStringList _connections;
};

}  // namespace halvex::test
