/*
 * Checks and adjusts requests before they are sent, and cuts off replies that grow too large.
 * Pinned addresses sit in a table shared by the whole process, keyed by lower-case host;
 * connectByPinnedAddress reads it and rewrites a request to go to the address while still naming
 * the host.
 */
#include "core/platform/provider_http.h"

#include <QHash>
#include <QHostAddress>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace halvex::http {
namespace {

constexpr const char* kTooLargeProperty = "halvexAnswerTooLarge";

bool isLoopbackHost(const QString& host) {
    if (host.compare(QStringLiteral("localhost"), Qt::CaseInsensitive) == 0) return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

// Host (lower case) to the addresses to use for it; touched on the UI thread only.
QHash<QString, QList<QHostAddress>>& pinnedHosts() {
    static QHash<QString, QList<QHostAddress>> hosts;
    return hosts;
}

}  // namespace

void pinHostAddresses(const QString& host, const QList<QHostAddress>& addresses) {
    if (addresses.isEmpty())
        pinnedHosts().remove(host.toLower());
    else
        pinnedHosts().insert(host.toLower(), addresses);
}

void connectByPinnedAddress(QNetworkRequest& request) {
    QUrl url = request.url();
    const QString host = url.host();
    const auto pinned = pinnedHosts().constFind(host.toLower());
    // A URL that already holds an address literal needs no lookup and is left alone.
    if (pinned == pinnedHosts().constEnd() || QHostAddress(host).protocol() != QAbstractSocket::UnknownNetworkLayerProtocol)
        return;
    // Taken from the URL before its host is replaced. A port of -1 means none was given, so only
    // an explicit one is added, as in host:8443.
    QByteArray hostHeader = QUrl::toAce(host);
    if (url.port() != -1) hostHeader += ':' + QByteArray::number(url.port());
    request.setRawHeader("Host", hostHeader);
    request.setPeerVerifyName(host);
    url.setHost(pinned->first().toString());
    request.setUrl(url);
}

std::optional<QString> insecureUrlReason(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    if (scheme == QStringLiteral("https") && !url.host().isEmpty()) return std::nullopt;
    if (scheme == QStringLiteral("http") && isLoopbackHost(url.host())) return std::nullopt;
    return QStringLiteral("The provider address must start with https:// (%1).").arg(url.toDisplayString());
}

void restrictRedirects(QNetworkRequest& request) {
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
}

void limitAnswerSize(QNetworkReply* reply, qint64 maxBytes) {
    if (!reply) return;
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [reply, maxBytes](qint64 received, qint64 total) {
        // An unknown total arrives as -1 and passes, which leaves the received count to decide.
        // The mark is set before abort() because that emits signals at once, and handlers may ask
        // answerTooLarge(); it also prevents a second abort.
        if ((received <= maxBytes && total <= maxBytes) || answerTooLarge(reply)) return;
        reply->setProperty(kTooLargeProperty, true);
        reply->abort();
    });
}

bool answerTooLarge(const QNetworkReply* reply) { return reply && reply->property(kTooLargeProperty).toBool(); }

}  // namespace halvex::http
