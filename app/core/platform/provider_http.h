#pragma once
// Rules for the app's requests to the provider's web API (sign-in, tokens, branding) and
// for the downloads it makes from addresses the provider gives (the brand logo).
//
// - Tokens and passwords travel only over https; plain http is allowed to this machine
//   alone (the stand-in provider of the demo and the tests).
// - A redirect is followed only within the same origin (scheme, host and port), so a
//   bearer token never reaches another host.
// - No answer is read past a size limit: the reply is aborted as soon as it announces or
//   has delivered more.

#include <QHostAddress>
#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

class QNetworkReply;
class QNetworkRequest;

namespace halvex::http {

// The most any answer of the provider, or a logo, may hold.
inline constexpr qint64 kMaxAnswerBytes = 4 * 1024 * 1024;

// The user's text for why credentials must not be sent to `url`; none when they may:
// https, or http to a loopback host ("localhost", 127.0.0.0/8, ::1).
std::optional<QString> insecureUrlReason(const QUrl& url);

// Same-origin redirects only; a reply redirected elsewhere fails with
// QNetworkReply::InsecureRedirectError.
void restrictRedirects(QNetworkRequest& request);

// Aborts `reply` once it announces or has received more than `maxBytes`; answerTooLarge()
// then tells that abort apart from others.
void limitAnswerSize(QNetworkReply* reply, qint64 maxBytes = kMaxAnswerBytes);
bool answerTooLarge(const QNetworkReply* reply);

// While "Block connections without VPN" stands and no tunnel runs, no name can be looked
// up: requests to the provider's API host then go to an address the VPN service looked up
// for it, with the Host header and the certificate check still naming the host (Qt sends
// that name in the TLS handshake too). pinHostAddresses with no addresses unpins.
void pinHostAddresses(const QString& host, const QList<QHostAddress>& addresses);
void connectByPinnedAddress(QNetworkRequest& request);

}  // namespace halvex::http
