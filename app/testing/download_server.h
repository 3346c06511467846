#pragma once
// A scripted HTTPS server on 127.0.0.1 that streams one body per request in small
// pieces, to reach every path of a download: with or without a length, cut short,
// stalled after some bytes, or refused with a status.

#include <QByteArray>
#include <QPointer>
#include <QSslConfiguration>
#include <QSslServer>
#include <QSslSocket>
#include <QTimer>

#include <optional>

namespace halvex::test {

// A setup file's stand-in: `size` bytes starting with `mark` ("MZ" for a Windows program).
inline QByteArray setupBody(qsizetype size, const QByteArray& mark = "MZ") {
    QByteArray body(size, '\x90');
    body.replace(0, mark.size(), mark);
    return body;
}

struct DownloadScript {
    int status = 200;
    QByteArray body;
    bool announceLength = true;         // false: no Content-Length, the end is the close
    std::optional<qsizetype> cutAfter;  // close the connection after this many body bytes
    std::optional<qsizetype> stallAfter;  // send this many body bytes, then nothing more
    bool stallBeforeHeaders = false;    // never answer
    qsizetype piece = 64 * 1024;        // bytes written per event-loop turn
};

class DownloadServer : public QObject {
public:
    DownloadServer(const QSslCertificate& certificate, const QSslKey& key) {
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        config.setLocalCertificate(certificate);
        config.setPrivateKey(key);
        config.setPeerVerifyMode(QSslSocket::VerifyNone);
        _server.setSslConfiguration(config);
        QObject::connect(&_server, &QTcpServer::pendingConnectionAvailable, this, [this] {
            while (QTcpSocket* socket = _server.nextPendingConnection()) {
                socket->setParent(this);
                QObject::connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onData(socket); });
            }
        });
        _server.listen(QHostAddress::LocalHost, 0);
    }

    QString url(const QString& path = QStringLiteral("/setup.exe")) const {
        return QStringLiteral("https://127.0.0.1:%1%2").arg(_server.serverPort()).arg(path);
    }

    DownloadScript script;
    int requests = 0;
    qsizetype bodyBytesSent = 0;  // of the latest request

private:
    void onData(QTcpSocket* socket) {
        QByteArray& buffer = _buffers[socket];
        buffer += socket->readAll();
        if (!buffer.contains("\r\n\r\n")) return;
        buffer.clear();
        ++requests;
        bodyBytesSent = 0;
        if (script.stallBeforeHeaders) return;
        QByteArray head = "HTTP/1.1 " + QByteArray::number(script.status) + " Scripted\r\n";
        head += "Content-Type: application/octet-stream\r\n";
        if (script.announceLength) head += "Content-Length: " + QByteArray::number(script.body.size()) + "\r\n";
        head += "Connection: close\r\n\r\n";
        socket->write(head);
        qsizetype end = script.body.size();
        if (script.cutAfter) end = std::min(end, *script.cutAfter);
        if (script.stallAfter) end = std::min(end, *script.stallAfter);
        sendPiece(QPointer<QTcpSocket>(socket), 0, end, !script.stallAfter);
    }

    void sendPiece(QPointer<QTcpSocket> socket, qsizetype from, qsizetype end, bool closeAtEnd) {
        if (!socket) return;
        const qsizetype n = std::min(script.piece, end - from);
        if (n > 0) {
            socket->write(script.body.mid(from, n));
            bodyBytesSent = from + n;
        }
        if (from + n >= end) {
            if (closeAtEnd) socket->disconnectFromHost();
            return;
        }
        QTimer::singleShot(0, this, [=, this] { sendPiece(socket, from + n, end, closeAtEnd); });
    }

    QSslServer _server;
    QMap<QTcpSocket*, QByteArray> _buffers;
};

}  // namespace halvex::test
