/*
 * Both constructors set up a listening server, plain or TLS, and pass each connection to accept(),
 * which ties its incoming bytes to consume(). That method gathers bytes per socket, cuts out
 * complete requests, records them and asks the handler for a response. answer() then writes the
 * response, at once or after the scripted delay.
 */
#include "http_test_server.h"

#include <QSslConfiguration>
#include <QSslServer>
#include <QSslSocket>
#include <QTimer>

namespace halvex::test {

HttpTestServer::HttpTestServer(Handler handler, QObject* parent)
    : QObject(parent), _handler(std::move(handler)), _server(std::make_unique<QTcpServer>()) {
    // One signal may stand for several waiting connections, so the loop takes them until none is
    // left.
    connect(_server.get(), &QTcpServer::pendingConnectionAvailable, this, [this] {
        while (QTcpSocket* socket = _server->nextPendingConnection()) accept(socket);
    });
    // Port 0 lets the system choose a free port, which port() and baseUrl() then report.
    _server->listen(QHostAddress::LocalHost, 0);
}

HttpTestServer::HttpTestServer(Handler handler, const QSslCertificate& certificate, const QSslKey& key,
                               QObject* parent)
    : QObject(parent), _handler(std::move(handler)) {
    // Kept under its own type until the end, because QTcpServer has neither setSslConfiguration()
    // nor errorOccurred. The lambda reads `_server`, which is filled before listen() lets a client
    // in.
    auto tls = std::make_unique<QSslServer>();
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setLocalCertificate(certificate);
    config.setPrivateKey(key);
    config.setPeerVerifyMode(QSslSocket::VerifyNone);
    tls->setSslConfiguration(config);
    connect(tls.get(), &QTcpServer::pendingConnectionAvailable, this, [this] {
        while (QTcpSocket* socket = _server->nextPendingConnection()) accept(socket);
    });
    // Handshake failures are expected here: the client refuses the certificate.
    connect(tls.get(), &QSslServer::errorOccurred, this, [](QSslSocket* socket, QAbstractSocket::SocketError) {
        socket->close();
    });
    _server = std::move(tls);
    _server->listen(QHostAddress::LocalHost, 0);
}

QString HttpTestServer::baseUrl(const QString& scheme) const {
    // consume() strips the same "/api" again, so a request to baseUrl() + "/user/profile" is
    // recorded as "/user/profile".
    return QStringLiteral("%1://127.0.0.1:%2/api").arg(scheme).arg(port());
}

QList<QByteArray> HttpTestServer::paths() const {
    QList<QByteArray> out;
    for (const auto& r : requests) out.append(r.path.toUtf8());
    return out;
}

// Compares the whole target, query included: "/vpn/servers?x=1" does not count as "/vpn/servers".
int HttpTestServer::count(const QString& path) const {
    int n = 0;
    for (const auto& r : requests)
        if (r.path == path) ++n;
    return n;
}

void HttpTestServer::accept(QTcpSocket* socket) {
    const int connection = ++connections;
    socket->setParent(this);
    connect(socket, &QTcpSocket::readyRead, this, [this, socket, connection] { consume(socket, connection); });
    connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
        // The map is keyed by address, so a stale entry could pass its leftover bytes to a later
        // socket at the same address. deleteLater() is needed because the socket is still emitting
        // this signal.
        _buffers.remove(socket);
        socket->deleteLater();
    });
}

void HttpTestServer::consume(QTcpSocket* socket, int connection) {
    QByteArray& buffer = _buffers[socket];
    buffer += socket->readAll();
    while (true) {
        const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
        if (headerEnd < 0) return;
        const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
        HttpRequest request;
        request.connection = connection;
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        request.method = first.value(0);
        QString target = QString::fromUtf8(first.value(1));
        request.path = target.startsWith(QStringLiteral("/api")) ? target.mid(4) : target;
        qsizetype length = 0;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            const qsizetype colon = line.indexOf(':');
            if (colon < 0) continue;
            const QByteArray name = line.left(colon).trimmed().toLower();
            const QByteArray value = line.mid(colon + 1).trimmed();
            request.headers.insert(name, value);
            if (name == "content-length") length = value.toLongLong();
        }
        // The body is not complete yet: the buffer stays as it is and the next readyRead parses it
        // again from the start. With headerEnd 100 and length 20, 124 bytes are needed. Without a
        // Content-Length the length is 0.
        if (buffer.size() < headerEnd + 4 + length) return;
        request.body = buffer.mid(headerEnd + 4, length);
        // Removes just this request; bytes of a following one stay for the next turn of the loop.
        buffer.remove(0, headerEnd + 4 + length);
        // Recorded before the handler runs, so a request that is never answered still counts.
        requests.append(request);

        const HttpResponse response = _handler(request);
        if (response.hang) continue;
        // The socket may be deleted during the delay; the guarded pointer is then null and
        // answer() returns.
        QPointer<QTcpSocket> guarded(socket);
        if (response.delayMs > 0)
            QTimer::singleShot(response.delayMs, this, [this, guarded, response] { answer(guarded, response); });
        else
            answer(guarded, response);
    }
}

void HttpTestServer::answer(QPointer<QTcpSocket> socket, const HttpResponse& response) {
    if (!socket || socket->state() != QAbstractSocket::ConnectedState) return;
    QByteArray out = "HTTP/1.1 " + QByteArray::number(response.status) + " Scripted\r\n";
    out += "Content-Type: application/json\r\n";
    out += response.extraHeaders;
    if (response.withoutLength) {
        out += "Connection: close\r\n\r\n" + response.body;
        socket->write(out);
        // Closes only after the pending bytes are written, and the close marks the end of the
        // body.
        socket->disconnectFromHost();
        return;
    }
    out += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
    out += "Connection: keep-alive\r\n\r\n";
    out += response.body;
    socket->write(out);
}

}  // namespace halvex::test
