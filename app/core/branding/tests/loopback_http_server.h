/*
 * Plays the part of an HTTP provider inside the test process. A new connection is tied to
 * onData(), which gathers bytes up to the end of the request head, records the request and
 * schedules the next queued reply. Nothing runs in a thread of its own, so a test has to keep the
 * event loop turning to get an answer. Replies go out in the order of arrival of the requests,
 * whatever their path.
 */
#pragma once
// A scripted HTTP/1.1 server on 127.0.0.1 for tests: answers requests in order from a
// queue of replies (status, body, optional delay) and records what it was asked.

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

namespace halvex::test {

class LoopbackHttpServer : public QObject {
public:
    // Tests fill this by position, as in {200, png, 0, "image/png"}, so the order of the fields
    // matters.
    struct Reply {
        int status = 200;
        QByteArray body;
        int delayMs = 0;
        QByteArray contentType = "application/json";
        QByteArray extraHeaders;  // full lines, each ending in \r\n
    };
    struct Request {
        QByteArray method;
        QByteArray path;
        QMap<QByteArray, QByteArray> headers;  // names in lower case
    };

    LoopbackHttpServer() {
        // Port 0 lets the system choose a free port, so tests running side by side do not collide.
        _server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&_server, &QTcpServer::newConnection, this, [this] {
            // One signal can stand for several waiting connections, hence the loop.
            while (QTcpSocket* socket = _server.nextPendingConnection()) {
                socket->setParent(this);
                QObject::connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onData(socket); });
            }
        });
    }

    QString baseUrl() const { return QStringLiteral("http://127.0.0.1:%1/api").arg(_server.serverPort()); }
    QString url(const QString& path) const {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(_server.serverPort()).arg(path);
    }

    void enqueue(Reply reply) { _replies.append(std::move(reply)); }
    const QList<Request>& requests() const { return _requests; }

private:
    // A request may arrive in pieces; until the blank line is seen, the bytes wait in the buffer
    // of their socket.
    void onData(QTcpSocket* socket) {
        QByteArray& buffer = _buffers[socket];
        buffer += socket->readAll();
        const qsizetype end = buffer.indexOf("\r\n\r\n");
        if (end < 0) return;
        const QList<QByteArray> lines = buffer.left(end).split('\n');
        buffer.clear();
        Request request;
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        request.method = first.value(0);
        request.path = first.value(1);
        for (qsizetype i = 1; i < lines.size(); ++i) {
            // The first colon splits name from value, so a Host value keeps the colon before its
            // port.
            const qsizetype colon = lines[i].indexOf(':');
            if (colon > 0)
                request.headers.insert(lines[i].left(colon).trimmed().toLower(),
                                       lines[i].mid(colon + 1).trimmed());
        }
        _requests.append(request);
        // An empty queue answers 404, and such requests are recorded too.
        const Reply reply = _replies.isEmpty() ? Reply{404, "{}"} : _replies.takeFirst();
        // The socket may be destroyed during the delay; the guarded pointer is then null.
        QPointer<QTcpSocket> guarded(socket);
        QTimer::singleShot(reply.delayMs, this, [guarded, reply] {
            if (!guarded) return;
            QByteArray answer = "HTTP/1.1 " + QByteArray::number(reply.status) + " Scripted\r\n";
            answer += "Content-Type: " + reply.contentType + "\r\n";
            answer += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
            answer += reply.extraHeaders;
            answer += "Connection: close\r\n\r\n";
            answer += reply.body;
            guarded->write(answer);
            // Closes only after the pending bytes are written.
            guarded->disconnectFromHost();
        });
    }

    QTcpServer _server;
    QList<Reply> _replies;
    QList<Request> _requests;
    QMap<QTcpSocket*, QByteArray> _buffers;
};

}  // namespace halvex::test
