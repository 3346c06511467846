#pragma once
// A scripted HTTP/1.1 server on 127.0.0.1 for tests of the API client: each request
// is answered by a handler that may delay the answer, never answer, or answer with any
// status and body. Optionally speaks TLS with a given certificate.

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSslCertificate>
#include <QSslKey>
#include <QTcpServer>
#include <QTcpSocket>

#include <functional>
#include <memory>

namespace halvex::test {

struct HttpRequest {
    QByteArray method;
    QString path;
    QMap<QByteArray, QByteArray> headers;  // names in lower case
    QByteArray body;
    int connection = 0;  // which TCP connection carried it, counted from 1
};

struct HttpResponse {
    int status = 200;
    QByteArray body = "{}";
    int delayMs = 0;
    bool hang = false;  // never answer
    QByteArray extraHeaders;  // full lines, each ending in \r\n (a Location, say)
    bool withoutLength = false;  // no Content-Length: the body ends where the connection does
};

class HttpTestServer : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<HttpResponse(const HttpRequest&)>;

    explicit HttpTestServer(Handler handler, QObject* parent = nullptr);
    // TLS with the given identity; the client is expected to refuse it when untrusted.
    HttpTestServer(Handler handler, const QSslCertificate& certificate, const QSslKey& key, QObject* parent = nullptr);

    quint16 port() const { return _server->serverPort(); }
    QString baseUrl(const QString& scheme = QStringLiteral("http")) const;

    QList<HttpRequest> requests;
    int connections = 0;
    QList<QByteArray> paths() const;
    int count(const QString& path) const;

private:
    void accept(QTcpSocket* socket);
    void consume(QTcpSocket* socket, int connection);
    void answer(QPointer<QTcpSocket> socket, const HttpResponse& response);

    Handler _handler;
    std::unique_ptr<QTcpServer> _server;
    QMap<QTcpSocket*, QByteArray> _buffers;
};

}  // namespace halvex::test
