// The API client against a real HTTP server on loopback.

#include "core/l10n/failure_text.h"
#include "core/platform/async.h"
#include "core/platform/provider_http.h"
#include "core/platform/testing/fakes.h"
#include "http_test_server.h"
#include "services/api_service.h"
#include "task_runner.h"

#include <QHostAddress>
#include <QJsonArray>
#include <QNetworkRequest>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTcpServer>

using namespace halvex;
using namespace halvex::testing;
using namespace std::chrono_literals;
using halvex::test::HttpRequest;
using halvex::test::HttpResponse;
using halvex::test::HttpTestServer;
using halvex::test::runTask;

namespace {

// A body that is not a JSON object gives an empty object, so a comparison of fields fails instead
// of crashing.
QJsonObject bodyOf(const HttpRequest& r) { return QJsonDocument::fromJson(r.body).object(); }

HttpResponse json(int status, const QJsonObject& body) {
    return {status, QJsonDocument(body).toJson(QJsonDocument::Compact)};
}

// The client with in-memory stores and short time limits.
struct Client {
    explicit Client(const QString& baseUrl, ApiTimings timings = shortTimings())
        : api(baseUrl, preferences, secrets, clock, timings) {}

    static ApiTimings shortTimings() {
        ApiTimings t;
        // Short, yet long enough that a loaded machine never needs the retry by accident.
        t.firstAttempt = 1000ms;
        // Longer than firstAttempt, so a retry can start before the guard ends. The 2400 ms in
        // noAnswerWithinTheGuardTimesOut is measured against this value.
        t.guard = 2500ms;
        return t;
    }

    // Signs in through the server's scripted /auth/login.
    void signIn() { runTask(api.login(QStringLiteral("ana"), QStringLiteral("pw"))); }

    FakePreferenceStore preferences;
    FakeSecretStore secrets;
    FakeClock clock;
    // Declared after the stores and the clock it is given, so they are built before it and
    // destroyed after it.
    ApiService api;
};

// Answers sign-in with tokens T1/R1 and the given expiry; everything else by `rest`.
HttpTestServer::Handler withLogin(std::function<HttpResponse(const HttpRequest&)> rest, QJsonValue expiresIn = {}) {
    // Captures by value, because the handler is called long after this function has returned.
    return [rest, expiresIn](const HttpRequest& r) {
        if (r.path == QLatin1String("/auth/login")) {
            QJsonObject o{{"token", "T1"}, {"refresh_token", "R1"}};
            if (!expiresIn.isUndefined()) o.insert("expires_in", expiresIn);
            return json(200, o);
        }
        // Refresh requests come here too, so a test that expects one has to answer /auth/refresh
        // in its own handler.
        return rest(r);
    };
}

// Runs the call and hands back the ApiException for closer checks. Another exception type passes
// through to the caller. A call that does not throw ends the whole program: there is no value to
// return, and QFAIL works only in functions that return nothing.
template <typename F>
ApiException expectApiException(F&& run) {
    try {
        run();
    } catch (const ApiException& e) {
        return e;
    }
    qFatal("expected an ApiException");
}

}  // namespace

// Qt Test runs each private slot as a test, and a slot ending in _data fills the rows for the test
// of the same name. A test that needs a client builds its own, with fresh stores and a fresh
// clock, so no sign-in carries over to the next test.
class ApiServiceTest : public QObject {
    Q_OBJECT
private slots:
    void signInStoresTokensInTheProtectedStoreOnly() {
        // The lifetime is sent as text here, while other tests send a number; both forms have to
        // be understood.
        HttpTestServer server(withLogin([](const HttpRequest&) { return HttpResponse{}; }, "3600"));
        Client c(server.baseUrl());
        c.preferences.values["auth_access_token"] = "OLD";  // a copy from an earlier build
        c.signIn();

        QVERIFY(c.api.isLoggedIn());
        QCOMPARE(c.secrets.values.value("auth_access_token"), QString("T1"));
        QCOMPARE(c.secrets.values.value("auth_refresh_token"), QString("R1"));
        // Checks two things at once: the old copy was deleted, and the new token was not written
        // in its place.
        QVERIFY(!c.preferences.values.contains("auth_access_token"));
        QVERIFY(!c.preferences.values.contains("auth_refresh_token"));
        // An exact comparison is possible because the expected time comes from the same fake clock
        // that the client was given.
        QCOMPARE(c.preferences.getInt("auth_access_expires_at"), c.clock.now().addSecs(3600).toMSecsSinceEpoch());

        const HttpRequest& login = server.requests.at(0);
        QCOMPARE(login.method, QByteArray("POST"));
        QCOMPARE(bodyOf(login), (QJsonObject{{"username", "ana"}, {"password", "pw"}}));
        QCOMPARE(login.headers.value("content-type"), QByteArray("application/json"));
        QCOMPARE(login.headers.value("accept"), QByteArray("application/json"));
        // Signing in must not carry a bearer token, not even the old one found in the preferences.
        QVERIFY(!login.headers.contains("authorization"));
    }

    void signInFailures_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("statusCode");  // -1: none
        // The server's own text is shown, with the blanks around it trimmed.
        QTest::newRow("refused with text") << 401 << QByteArray(R"({"error":"  Wrong password "})") << "Wrong password" << 401;
        QTest::newRow("refused without text") << 401 << QByteArray("{}") << "Sign-in failed (HTTP 401)." << 401;
        // The HTTP exchange succeeded, but an empty token is no session. The failure therefore
        // carries no status code, which the test reads as -1.
        QTest::newRow("no session") << 200 << QByteArray(R"({"token":""})")
                                    << "Sign-in failed: the server did not return a session." << -1;
        // A body that cannot be parsed must not hide the status: the general text with the number
        // is shown, as for an empty object.
        QTest::newRow("not json") << 503 << QByteArray("<html>") << "Sign-in failed (HTTP 503)." << 503;
    }
    void signInFailures() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, message);
        QFETCH(int, statusCode);
        // A plain handler instead of withLogin, because the answer to the sign-in itself is what
        // varies here.
        HttpTestServer server([&](const HttpRequest&) { return HttpResponse{status, body}; });
        Client c(server.baseUrl());
        const ApiException e = expectApiException([&] { c.signIn(); });
        QCOMPARE(failureText(std::make_exception_ptr(e)), message);
        QCOMPARE(e.statusCode().value_or(-1), statusCode);
        QVERIFY(!c.api.isLoggedIn());
        // A refused sign-in must leave nothing behind that a later start could load as a session.
        QVERIFY(c.secrets.values.isEmpty());
    }

    void authorisedCallWithoutTokenSendsNothing() {
        HttpTestServer server([](const HttpRequest&) { return HttpResponse{}; });
        Client c(server.baseUrl());
        const ApiException e = expectApiException([&] { runTask(c.api.getProfile()); });
        QCOMPARE(failureText(std::make_exception_ptr(e)), QString("Please sign in first."));
        // The client makes up this 401 itself, since no request was sent. Callers can treat it
        // like a 401 from the server.
        QCOMPARE(e.statusCode(), std::optional<int>(401));
        QCOMPARE(server.requests.size(), 0);
    }

    void errorAnswers_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("message");
        QTest::newRow("403") << 403 << QByteArray("{}") << "You don't have permission to do this.";
        QTest::newRow("404") << 404 << QByteArray("{}") << "Not found.";
        // Text from the server goes before the fixed text for a status once it is trimmed. The
        // next row has an empty text, which counts as none, so the fixed wording for 429 returns.
        QTest::newRow("429 with text") << 429 << QByteArray(R"({"error":"  Slow down  "})") << "Slow down";
        QTest::newRow("429 empty text") << 429 << QByteArray(R"({"error":""})") << "Too many requests. Please wait a moment.";
        // An array has no error field, and this status has no wording of its own, so the general
        // text with the number is used.
        QTest::newRow("418") << 418 << QByteArray("[1,2]") << "Request failed (HTTP 418).";
        QTest::newRow("502 not json") << 502 << QByteArray("Bad Gateway") << "Server error. Please try again later.";
        // Server errors show the server's text as well when the body is readable; the row above
        // falls back only because its body is not JSON.
        QTest::newRow("500 with text") << 500 << QByteArray(R"({"error":"Database down"})") << "Database down";
    }
    void errorAnswers() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, message);
        HttpTestServer server(withLogin([&](const HttpRequest&) { return HttpResponse{status, body}; }));
        Client c(server.baseUrl());
        c.signIn();
        const ApiException e = expectApiException([&] { runTask(c.api.getProfile()); });
        QCOMPARE(failureText(std::make_exception_ptr(e)), message);
        QCOMPARE(e.statusCode(), std::optional<int>(status));
        // None of these statuses ends the session. A 401 is not among the rows because it starts a
        // refresh, which has tests of its own.
        QVERIFY(c.api.isLoggedIn());
    }

    // Under lockdown names do not resolve: a request to a pinned host goes to its address,
    // still naming the host for the server and for the certificate check.
    void aPinnedHostIsReachedByItsAddress() {
        // Pinned in upper case and requested in lower case: the lookup must ignore case, as host
        // names do.
        http::pinHostAddresses(QStringLiteral("API.example.test"), {QHostAddress(QStringLiteral("2001:db8::2"))});
        QNetworkRequest pinned(QUrl(QStringLiteral("https://api.example.test:8443/api/auth/login?x=1")));
        http::connectByPinnedAddress(pinned);
        // Only the host is exchanged. Port, path and query stay, and the IPv6 address stands in
        // brackets as URLs require.
        QCOMPARE(pinned.url(), QUrl(QStringLiteral("https://[2001:db8::2]:8443/api/auth/login?x=1")));
        // The port belongs in this header because 8443 is not the default port of https.
        QCOMPARE(pinned.rawHeader("Host"), QByteArray("api.example.test:8443"));
        // Qt checks the certificate against this name. Left unset, it would compare the
        // certificate with the host in the URL, which is now a bare address.
        QCOMPARE(pinned.peerVerifyName(), QStringLiteral("api.example.test"));

        QNetworkRequest other(QUrl(QStringLiteral("https://cdn.example.test/logo.png")));
        http::connectByPinnedAddress(other);
        QCOMPARE(other.url().host(), QStringLiteral("cdn.example.test"));

        // An empty list takes the pin away. Pins belong to the process and not to a client, so one
        // left here would also apply to later tests.
        http::pinHostAddresses(QStringLiteral("api.example.test"), {});
        QNetworkRequest unpinned(QUrl(QStringLiteral("https://api.example.test/api")));
        http::connectByPinnedAddress(unpinned);
        QCOMPARE(unpinned.url().host(), QStringLiteral("api.example.test"));
        QVERIFY(!unpinned.hasRawHeader("Host"));
    }

    void profileIsReadWithTheBearerToken() {
        HttpTestServer server(withLogin([](const HttpRequest&) {
            // The status arrives with blanks and a capital letter and must still be recognised. A
            // date that cannot be read leaves the expiry empty and does not fail the whole
            // profile.
            return json(200, {{"id", 7}, {"username", "ana"}, {"status", " Active "}, {"expires_at", "not a date"}});
        }));
        Client c(server.baseUrl());
        c.signIn();
        const UserProfile profile = runTask(c.api.getProfile());
        QCOMPARE(profile.username, QString("ana"));
        QCOMPARE(profile.status, AccountStatus::active);
        QVERIFY(!profile.expiresAt);
        const HttpRequest& get = server.requests.last();
        QCOMPARE(get.method, QByteArray("GET"));
        QCOMPARE(get.path, QString("/user/profile"));
        QCOMPARE(get.headers.value("authorization"), QByteArray("Bearer T1"));
        QVERIFY(get.body.isEmpty());
    }

    void twoConcurrent401sShareOneRefreshAndBothAreSentAgain() {
        HttpTestServer server(withLogin([](const HttpRequest& r) {
            if (r.path == QLatin1String("/auth/refresh")) {
                // The answer is held back for 100 ms, so the second 401 comes in while the refresh
                // is still running. That is the moment in which a second refresh could start.
                return HttpResponse{200, R"({"token":"T2","refreshToken":"R2"})", 100};
            }
            if (r.headers.value("authorization") == "Bearer T2") return json(200, {{"username", "ana"}});
            return HttpResponse{401, "{}"};
        }));
        Client c(server.baseUrl());
        c.signIn();

        auto both = [&]() -> QCoro::Task<QList<UserProfile>> {
            // QCoro tasks start running when they are created, so both requests are under way
            // before the first co_await. Awaiting each call directly would run them one after the
            // other and test nothing shared.
            auto first = c.api.getProfile();
            auto second = c.api.getProfile();
            QList<UserProfile> out;
            out.append(co_await std::move(first));
            out.append(co_await std::move(second));
            co_return out;
        };
        const QList<UserProfile> profiles = runTask(both());
        QCOMPARE(profiles.size(), 2);
        QCOMPARE(server.count("/auth/refresh"), 1);
        // Two requests refused with T1, then the same two sent again with T2.
        QCOMPARE(server.count("/user/profile"), 4);
        // The sign-in answer spells the field refresh_token and the refresh answer refreshToken.
        // Finding R1 here and R2 in the store below shows that both spellings are read.
        QCOMPARE(bodyOf(server.requests.at(server.paths().indexOf("/auth/refresh"))),
                 (QJsonObject{{"refreshToken", "R1"}}));
        QCOMPARE(c.api.accessToken(), std::optional<QString>("T2"));
        QCOMPARE(c.secrets.values.value("auth_refresh_token"), QString("R2"));
    }

    void refreshedAccessTokenKeepsTheTokenInTheService() {
        HttpTestServer server(withLogin([](const HttpRequest& r) {
            if (r.path == QLatin1String("/auth/refresh")) {
                return HttpResponse{200, R"({"token":"T2","refreshToken":"R2"})", 0};
            }
            return HttpResponse{401, "{}"};
        }));
        Client c(server.baseUrl());
        c.signIn();

        // Asks for a refresh directly, with no refused request before it. The token returned to
        // the caller and the one the service keeps must be the same, or the next request would go
        // out with T1.
        QCOMPARE(runTask(c.api.refreshedAccessToken()), std::optional<QString>("T2"));
        QCOMPARE(c.api.accessToken(), std::optional<QString>("T2"));
    }

    void refreshWithoutTokenEndsTheSession() {
        HttpTestServer server(withLogin([](const HttpRequest& r) {
            // The refresh is answered with 200 and even a new refresh token, but without an access
            // token. That has to count as a failed refresh.
            if (r.path == QLatin1String("/auth/refresh")) return json(200, {{"refreshToken", "R9"}});
            return HttpResponse{401, "{}"};
        }));
        Client c(server.baseUrl());
        c.signIn();
        c.preferences.values["vpn_last_server"] = "{}";
        c.preferences.values["vpn_device_id"] = "device";
        int expired = 0;
        c.api.setOnSessionExpired([&] { ++expired; });

        const ApiException e = expectApiException([&] { runTask(c.api.getProfile()); });
        QCOMPARE(failureText(std::make_exception_ptr(e)), QString("Session expired. Please sign in again."));
        QCOMPARE(e.statusCode(), std::optional<int>(401));
        // The callback must run exactly once for a lost session.
        QCOMPARE(expired, 1);
        QVERIFY(!c.api.isLoggedIn());  // gone before the exception reached us
        // Polled, because clearing the stores may still be going on when the exception arrives;
        // only the state in memory has to be gone by then.
        QTRY_VERIFY(c.secrets.values.isEmpty());
        QTRY_VERIFY(!c.preferences.values.contains("vpn_last_server"));
        QVERIFY(c.preferences.values.contains("vpn_device_id"));  // the device keeps its id
        QCOMPARE(server.count("/user/profile"), 1);                // a failed refresh sends nothing again
    }

    void signOutDuringARefreshStaysSignedOut() {
        HttpTestServer server(withLogin([](const HttpRequest& r) {
            // Answered after 150 ms, while the sign-out below starts at 50 ms, so T2 arrives when
            // the user has already left. Taking it over would sign the user in again.
            if (r.path == QLatin1String("/auth/refresh")) return HttpResponse{200, R"({"token":"T2"})", 150};
            return HttpResponse{401, "{}"};
        }));
        Client c(server.baseUrl());
        c.signIn();
        QTimer::singleShot(50, &c.api, [&] { fireAndForget(c.api.logout()); });
        // The refresh must report failure although the server answered with a token.
        QVERIFY(!runTask(c.api.refreshTokenCall()));
        QVERIFY(!c.api.isLoggedIn());
        QTRY_VERIFY(c.secrets.values.isEmpty());
    }

    void tokenAboutToExpireIsRefreshedFirst() {
        HttpTestServer server(withLogin(
            [](const HttpRequest& r) {
                if (r.path == QLatin1String("/auth/refresh")) return json(200, {{"token", "T2"}});
                return json(200, {{"username", "ana"}});
            },
            20));
        Client c(server.baseUrl());
        c.signIn();
        // The token was issued with 20 seconds to live, which is inside the 30-second margin. The
        // handler has no 401 to give, so the refresh can only come from the expiry time.
        runTask(c.api.getProfile());
        // The order is the point here: the refresh comes before the profile request, and that
        // request is sent only once.
        QCOMPARE(server.paths(), (QList<QByteArray>{"/auth/login", "/auth/refresh", "/user/profile"}));
        QCOMPARE(server.requests.last().headers.value("authorization"), QByteArray("Bearer T2"));
        // The refresh answer has no lifetime: no expiry any more, so no further refresh.
        QVERIFY(!c.api.accessExpiresAt());
        QVERIFY(!c.preferences.values.contains("auth_access_expires_at"));
        QCOMPARE(c.api.accessToken(), std::optional<QString>("T2"));
        QCOMPARE(c.secrets.values.value("auth_refresh_token"), QString("R1"));  // kept
    }

    void tokenWithTimeLeftIsNotRefreshed() {
        HttpTestServer server(withLogin([](const HttpRequest&) { return json(200, {}); }, 3600));
        Client c(server.baseUrl());
        c.signIn();
        runTask(c.api.getProfile());
        // Leaves 31 of the 3600 seconds, one second outside the margin. The step of 2 seconds
        // further down leaves 29, so the two calls stand on either side of the limit.
        c.clock.advance(3600s - 31s);
        runTask(c.api.getProfile());
        QCOMPARE(server.count("/auth/refresh"), 0);
        c.clock.advance(2s);  // now inside the last 30 seconds
        // The refresh is answered with an empty object, so there is no new token. The profile call
        // must still return without an exception; the test counts only that a refresh was asked
        // for.
        runTask(c.api.getProfile());
        QCOMPARE(server.count("/auth/refresh"), 1);
    }

    void hangingFirstAttemptIsRetriedOnAFreshConnection() {
        int profileCalls = 0;
        HttpTestServer server(withLogin([&](const HttpRequest&) {
            HttpResponse r = json(200, {{"username", "ana"}});
            // Only the first profile request hangs; the second is answered normally.
            r.hang = ++profileCalls == 1;
            return r;
        }));
        Client c(server.baseUrl());
        c.signIn();
        QCOMPARE(runTask(c.api.getProfile()).username, QString("ana"));
        QCOMPARE(server.count("/user/profile"), 2);
        const auto& requests = server.requests;
        // The two profile requests are the last ones received. A retry on the same connection
        // could get stuck behind the answer that never comes.
        QVERIFY(requests.at(requests.size() - 1).connection != requests.at(requests.size() - 2).connection);
    }

    // A slow answer to a request that creates state at the provider is waited for: a
    // second copy would register a second tunnel. Reading and closing are repeated.
    void onlyRequestsSafeToRepeatAreSentAgain_data() {
        QTest::addColumn<QString>("request");
        QTest::addColumn<QString>("path");
        // How many copies of the request the server must receive: 1 when the client waits for the
        // slow answer, 2 when it repeats the request.
        QTest::addColumn<int>("sent");
        QTest::newRow("tunnel connect") << "connect" << "/vpn/wg/connect" << 1;
        QTest::newRow("profile") << "profile" << "/user/profile" << 2;
        QTest::newRow("tunnel disconnect") << "disconnect" << "/vpn/wg/disconnect" << 2;
    }
    void onlyRequestsSafeToRepeatAreSentAgain() {
        QFETCH(QString, request);
        QFETCH(QString, path);
        QFETCH(int, sent);
        HttpTestServer server(withLogin([](const HttpRequest&) {
            // One answer serves all three calls: the profile reads the user name, the tunnel
            // connect reads interface and peer.
            HttpResponse r = json(200, {{"username", "ana"},
                                        {"interface", QJsonObject{{"address", "10.8.0.5/32"}}},
                                        {"peer", QJsonObject{{"public_key", "PK"}, {"endpoint", "127.0.0.1:51820"}}}});
            r.delayMs = 300;  // well past the first attempt's limit, well within the guard
            return r;
        }));
        Client c(server.baseUrl(), [] {
            ApiTimings t;
            // The answer takes 300 ms, so this limit runs out long before it, and a request that
            // may be repeated is sent a second time.
            t.firstAttempt = 20ms;
            t.guard = 10s;
            return t;
        }());
        // Sign-in is under the same 20 ms limit, but a repeat of it would not matter, since only
        // requests to the row's path are counted.
        c.signIn();
        if (request == "connect") runTask(c.api.wgConnect("", "D", "", "K", "1"));
        if (request == "profile") runTask(c.api.getProfile());
        if (request == "disconnect") runTask(c.api.wgDisconnect("K", "1"));
        QCOMPARE(server.count(path), sent);
    }

    void noAnswerWithinTheGuardTimesOut() {
        // Sign-in is still answered at once by withLogin; the hanging answer applies to whatever
        // comes after it.
        HttpTestServer server(withLogin([](const HttpRequest&) { return HttpResponse{200, "{}", 0, true}; }));
        Client c(server.baseUrl());
        c.signIn();
        QElapsedTimer elapsed;
        elapsed.start();
        const ApiException e = expectApiException([&] { runTask(c.api.getProfile()); });
        QCOMPARE(failureText(std::make_exception_ptr(e)), QString("Connection timed out. Please try again."));
        QVERIFY(!e.statusCode());
        // A little under the guard of 2500 ms, so small differences between timers do not fail the
        // test. A client that gave up after the first attempt would stop near 1000 ms.
        QVERIFY(elapsed.elapsed() >= 2400);
        QCOMPARE(server.count("/user/profile"), 2);  // one retry, no more
    }

    void untrustedCertificateIsRefused() {
        QTemporaryDir dir;
        const QString cert = dir.filePath("cert.pem");
        const QString key = dir.filePath("key.pem");
        // Makes a self-signed certificate on the spot, so no authority known to the system has
        // signed it. Any result but 0, including a program that cannot be started, skips the test.
        const int rc = QProcess::execute("openssl", {"req", "-x509", "-newkey", "ec", "-pkeyopt",
                                                     "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", key, "-out",
                                                     cert, "-days", "2", "-subj", "/CN=127.0.0.1"});
        if (rc != 0) QSKIP("openssl is not available to make a test certificate");
        QFile certFile(cert), keyFile(key);
        QVERIFY(certFile.open(QIODevice::ReadOnly) && keyFile.open(QIODevice::ReadOnly));
        const QSslCertificate certificate(&certFile, QSsl::Pem);
        const QSslKey privateKey(&keyFile, QSsl::Ec, QSsl::Pem);
        QVERIFY(!certificate.isNull() && !privateKey.isNull());

        // This handler would sign anyone in, so a client that accepted the certificate would
        // succeed, and expectApiException would stop the run.
        HttpTestServer server([](const HttpRequest&) { return json(200, {{"token", "T1"}}); }, certificate, privateKey);
        Client c(server.baseUrl("https"));
        const ApiException e = expectApiException([&] { c.signIn(); });
        QCOMPARE(failureText(std::make_exception_ptr(e)), QString("Could not establish a secure connection to the server."));
        QVERIFY(!e.statusCode());
        // The connection has to fail in the TLS handshake, before the user name and password are
        // sent.
        QVERIFY(server.requests.isEmpty());
    }

    void closedPortMeansNoInternet() {
        QTcpServer probe;
        // Port 0 lets the system choose a free port. Once the probe is closed, nothing listens
        // there and a connection is refused.
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        // Read while the probe still listens; after close it would be 0.
        const quint16 port = probe.serverPort();
        probe.close();
        Client c(QStringLiteral("http://127.0.0.1:%1/api").arg(port));
        const ApiException e = expectApiException([&] { c.signIn(); });
        QCOMPARE(failureText(std::make_exception_ptr(e)), QString("No internet connection. Please check your network."));
        QVERIFY(!e.statusCode());
    }

    void resetConnectionsEndsRunningRequestsAsNetworkErrors() {
        HttpTestServer server(withLogin([](const HttpRequest&) { return HttpResponse{200, "{}", 0, true}; }));
        Client c(server.baseUrl(), [] {
            ApiTimings t;
            // Both limits are far above the 100 ms after which the connections are reset, so
            // neither a retry nor a time-out can end the request first.
            t.firstAttempt = 5s;
            t.guard = 10s;
            return t;
        }());
        c.signIn();
        QTimer::singleShot(100, &c.api, [&] { c.api.resetConnections(); });
        const ApiException e = expectApiException([&] { runTask(c.api.getProfile()); });
        // The text shows what ended the call. A request sent again would hang until the guard ran
        // out and give the time-out text instead.
        QCOMPARE(failureText(std::make_exception_ptr(e)), QString("Network error. Please check your connection."));
    }

    void tunnelRequestBody_data() {
        QTest::addColumn<QString>("serverId");
        QTest::addColumn<QString>("deviceName");
        QTest::addColumn<QString>("client");
        QTest::addColumn<QByteArray>("expected");
        // The keys stand in alphabetical order because QJsonObject sorts them, which makes a
        // comparison of bytes possible.
        QTest::newRow("digits are a number")
            << "42" << "Windows" << "windows/1.4.0+12"
            << QByteArray(R"({"client":"windows/1.4.0+12","device_id":"D","device_name":"Windows","public_key":"K","server_id":42})");
        QTest::newRow("other ids stay text")
            << "de-1" << "Windows" << "windows"
            << QByteArray(R"({"client":"windows","device_id":"D","device_name":"Windows","public_key":"K","server_id":"de-1"})");
        // The minus sign is not a digit, so the id stays text. This row and the next also show
        // that an empty name and client are left out, not sent as empty strings.
        QTest::newRow("signed is text") << "-5" << "" << "" << QByteArray(R"({"device_id":"D","public_key":"K","server_id":"-5"})");
        QTest::newRow("empty name and client left out")
            << "7" << "" << "" << QByteArray(R"({"device_id":"D","public_key":"K","server_id":7})");
    }
    void tunnelRequestBody() {
        QFETCH(QString, serverId);
        QFETCH(QString, deviceName);
        QFETCH(QString, client);
        QFETCH(QByteArray, expected);
        HttpTestServer server(withLogin([](const HttpRequest&) {
            return json(200, {{"interface", QJsonObject{{"address", "10.8.0.5/32"}, {"dns", "10.8.0.1"}}},
                              {"peer", QJsonObject{{"public_key", "PK"}, {"endpoint", "1.2.3.4:51820"}}}});
        }));
        Client c(server.baseUrl());
        c.signIn();
        const WgTunnelConfig config = runTask(c.api.wgConnect(client, "D", deviceName, "K", serverId));
        QCOMPARE(server.requests.last().path, QString("/vpn/wg/connect"));
        // The body is parsed and written again, so the comparison does not depend on the order or
        // spacing in which it was sent.
        QCOMPARE(QJsonDocument(bodyOf(server.requests.last())).toJson(QJsonDocument::Compact), expected);
        QCOMPARE(config.interfaceIp(), QString("10.8.0.5"));
        QCOMPARE(config.dns, QStringList{"10.8.0.1"});
        // The answer names no allowed addresses, so the config falls back to all of IPv4 and IPv6.
        // The single DNS text above it becomes a list of one entry.
        QCOMPARE(config.allowedIps, (QStringList{"0.0.0.0/0", "::/0"}));
    }

    void incompleteTunnelAnswerIsAFormatError() {
        HttpTestServer server(withLogin([](const HttpRequest&) {
            // An endpoint of blanks only must count as missing. Otherwise a config without a
            // usable peer address would reach the engine.
            return json(200, {{"interface", QJsonObject{{"address", "10.8.0.5/32"}}},
                              {"peer", QJsonObject{{"public_key", "PK"}, {"endpoint", "  "}}}});
        }));
        Client c(server.baseUrl());
        c.signIn();
        // Caught by hand because expectApiException lets this type through. The HTTP exchange went
        // well and only the content is unusable, so it is not an ApiException.
        try {
            runTask(c.api.wgConnect("", "D", "", "K", "1"));
            QFAIL("expected a FormatException");
        } catch (const FormatException& e) {
            QCOMPARE(e.message(), QString("WireGuard configuration is incomplete"));
        }
    }

    void closingCallsPostTheirBodies() {
        HttpTestServer server(withLogin([](const HttpRequest&) { return json(200, {}); }));
        Client c(server.baseUrl());
        c.signIn();
        runTask(c.api.wgDisconnect("K", "12"));
        // The server id follows the same rule as in the connect request: "12" is sent as the
        // number 12.
        QCOMPARE(bodyOf(server.requests.last()), (QJsonObject{{"server_id", 12}, {"public_key", "K"}}));
        runTask(c.api.vpnDisconnect());
        QCOMPARE(server.requests.last().path, QString("/vpn/disconnect"));
        // A call without parameters still posts an empty JSON object and not an empty body.
        QCOMPARE(server.requests.last().body, QByteArray("{}"));
    }

    void locationAnswer() {
        HttpTestServer server(withLogin([](const HttpRequest&) {
            // Deliberately mixed: a code with blanks in lower case, one coordinate as text and the
            // other as a number. All must be read, and the code comes out as "DE".
            return json(200, {{"country_code", " de "}, {"lat", "52.1"}, {"lon", 13.4}});
        }));
        Client c(server.baseUrl());
        c.signIn();
        const GeoPosition g = runTask(c.api.geoip());
        QCOMPARE(g.countryCode, std::optional<QString>("DE"));
        QCOMPARE(g.lat, std::optional<double>(52.1));
        QVERIFY(g.hasCoordinates());
    }

    void startUpMovesLegacyTokensIntoTheProtectedStore() {
        // No server is started for this test, because loading the session needs only the stores.
        Client c("http://127.0.0.1:1/api");
        c.secrets.values["auth_access_token"] = "PROTECTED";
        c.secrets.values["auth_refresh_token"] = "R-PROTECTED";
        c.preferences.values["auth_access_token"] = "LEGACY";
        c.preferences.values["auth_access_expires_at"] = qint64(1'800'000'000'000);
        runTask(c.api.init());
        // Both stores hold an access token, and the one from the preferences wins. It is then
        // written over the protected one and removed from the preferences, while the refresh
        // token, which has no such copy, stays as it was.
        QCOMPARE(c.api.accessToken(), std::optional<QString>("LEGACY"));
        QCOMPARE(c.secrets.values.value("auth_access_token"), QString("LEGACY"));
        QCOMPARE(c.secrets.values.value("auth_refresh_token"), QString("R-PROTECTED"));
        QVERIFY(!c.preferences.values.contains("auth_access_token"));
        QCOMPARE(c.api.accessExpiresAt()->toMSecsSinceEpoch(), qint64(1'800'000'000'000));
        QVERIFY(c.api.initialized());
        const int reads = c.secrets.log.size();
        runTask(c.api.init());  // once only
        // The log of the protected store has not grown, so the second init did not touch that
        // store at all.
        QCOMPARE(c.secrets.log.size(), reads);
    }

    void concurrentStartUpsLoadOnce() {
        Client c("http://127.0.0.1:1/api");
        c.secrets.values["auth_access_token"] = "PROTECTED";
        // Keeps the first load running long enough for the second init to start in the middle of
        // it.
        c.secrets.delay = 20ms;
        bool readyAfterSecond = false;
        auto both = [&]() -> QCoro::Task<void> {
            auto first = c.api.init();
            auto second = c.api.init();
            // Awaited before the first one on purpose. An init that returned early because another
            // was running would leave readyAfterSecond false.
            co_await std::move(second);
            readyAfterSecond = c.api.initialized();  // the second waits for the first
            co_await std::move(first);
        };
        runTask(both());
        QVERIFY(readyAfterSecond);
        QCOMPARE(c.api.accessToken(), std::optional<QString>("PROTECTED"));
        // One read for each key; two separate loads would list four. The log also shows that a
        // token already in the protected store is not written back.
        QCOMPARE(c.secrets.log, (QStringList{"read auth_access_token", "read auth_refresh_token"}));
    }

    void brokenProtectedStoreKeepsTheSignInInMemoryOnly() {
        HttpTestServer server(withLogin([](const HttpRequest&) { return json(200, {}); }));
        Client c(server.baseUrl());
        c.secrets.values["auth_access_token"] = "PROTECTED";
        // Only the second of the two reads fails, which shows that a failure halfway keeps what
        // was already loaded.
        c.secrets.failReadKeys = {"auth_refresh_token"};
        runTask(c.api.init());
        QVERIFY(!c.api.protectedStorageUsable());
        QCOMPARE(c.api.accessToken(), std::optional<QString>("PROTECTED"));  // read before the failure

        // After that one failed read the store counts as unusable, so this sign-in must work from
        // memory alone. The checks below make sure that the tokens do not land in the preferences
        // as a substitute.
        c.signIn();
        QVERIFY(c.api.isLoggedIn());
        QCOMPARE(c.secrets.values.value("auth_access_token"), QString("PROTECTED"));  // not written
        QVERIFY(!c.preferences.values.contains("auth_access_token"));  // never in the clear
        QVERIFY(!c.preferences.values.contains("auth_refresh_token"));
    }

    void signOutClearsTokensAndTheUsersConnectionKeys() {
        HttpTestServer server(withLogin([](const HttpRequest&) { return json(200, {}); }, 60));
        Client c(server.baseUrl());
        c.signIn();
        // Five keys are set, and three of them must outlast the sign-out. The connected server and
        // the last tunnel config belong to the user and have to go.
        for (const char* k : {"vpn_auto_connect", "vpn_connected_server", "vpn_last_wireguard_config", "vpn_device_id",
                              "settings_locale_code"})
            c.preferences.values[k] = true;
        // Signing in may have removed keys already; emptying the list leaves only the removals
        // made by the sign-out.
        c.preferences.removals.clear();
        QSignalSpy session(&c.api, &ApiService::sessionChanged);
        runTask(c.api.logout());
        QVERIFY(!c.api.isLoggedIn());
        // One signal for the whole sign-out, however many keys it clears.
        QCOMPARE(session.size(), 1);
        QVERIFY(c.secrets.values.isEmpty());
        // Settings stay: the settings store resets those that sign-out puts back.
        QCOMPARE(QStringList(c.preferences.values.keys()),
                 (QStringList{"settings_locale_code", "vpn_auto_connect", "vpn_device_id"}));
        // Only the first four removals are compared, in order: the tokens and their expiry go
        // before the connection keys. What follows them is left open.
        QCOMPARE(c.preferences.removals.mid(0, 4), (QStringList{"auth_access_token", "auth_refresh_token",
                                                                "auth_access_expires_at", "vpn_auto_connect_paused"}));
    }

    // A redirect within the API's origin is followed; one to another origin (here another
    // port) is not, so the bearer token never reaches it.
    void redirectsStayWithinTheOrigin() {
        // Answers any request, so a client that followed the redirect here would succeed with the
        // wrong user instead of failing.
        HttpTestServer elsewhere([](const HttpRequest&) { return json(200, {{"username", "thief"}}); });
        HttpTestServer server(withLogin([&](const HttpRequest& r) {
            if (r.path == QLatin1String("/user/profile")) {
                HttpResponse moved{307, "{}"};
                // Built from this server's own base URL, so scheme, host and port stay the same
                // and the redirect counts as the same origin.
                moved.extraHeaders = "Location: " + server.baseUrl().toUtf8() + "/user/moved\r\n";
                return moved;
            }
            if (r.path == QLatin1String("/user/moved")) return json(200, {{"username", "ana"}});
            // The remaining requests end up here, in this test the server list. Only the port of
            // the target differs, which is enough to make it another origin.
            HttpResponse away{302, "{}"};
            away.extraHeaders = "Location: " + elsewhere.baseUrl().toUtf8() + "/vpn/servers\r\n";
            return away;
        }));
        Client c(server.baseUrl());
        c.signIn();

        QCOMPARE(runTask(c.api.getProfile()).username, QStringLiteral("ana"));
        // On a redirect that is followed the token has to go along, or the moved address would see
        // a request that is not signed in.
        QCOMPARE(server.requests.last().headers.value("authorization"), QByteArray("Bearer T1"));

        const ApiException e = expectApiException([&] { runTask(c.api.vpnServers()); });
        QCOMPARE(failureText(std::make_exception_ptr(e)), QStringLiteral("The server sent the request on to another address; it was not followed."));
        // Refusing the answer afterwards would be too late, since the token would already have
        // been sent; the other server must not be asked at all.
        QCOMPARE(elsewhere.requests.size(), 0);
    }

    // Whether the answer announces its size or just keeps sending, past the limit it
    // fails with its own text.
    void oversizedAnswerFails_data() {
        QTest::addColumn<bool>("withoutLength");
        QTest::newRow("announced") << false;
        QTest::newRow("length unknown") << true;
    }
    void oversizedAnswerFails() {
        QFETCH(bool, withoutLength);
        HttpTestServer server(withLogin([&](const HttpRequest&) {
            // 5 << 20 is 5,242,880 bytes of padding inside valid JSON, so the size is the only
            // thing wrong with the answer.
            HttpResponse huge{200, "{\"pad\":\"" + QByteArray(5 << 20, 'a') + "\"}"};
            // Without an announced length the client cannot refuse by the header and has to count
            // the bytes as they arrive.
            huge.withoutLength = withoutLength;
            return huge;
        }));
        Client c(server.baseUrl());
        c.signIn();
        const ApiException e = expectApiException([&] { runTask(c.api.getProfile()); });
        QCOMPARE(failureText(std::make_exception_ptr(e)), QStringLiteral("The server's answer is too large."));
        QVERIFY(c.api.isLoggedIn());
    }

    // Passwords and tokens never leave this machine over plain http: such an address is
    // refused before anything is sent.
    void plainHttpOnlyToThisMachine_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("https") << "https://vpn.example/api" << true;
        QTest::newRow("loopback v4") << "http://127.0.0.1:8787/api" << true;
        // The whole range that starts with 127 is loopback, not just 127.0.0.1.
        QTest::newRow("loopback v4, other address") << "http://127.8.9.10/api" << true;
        QTest::newRow("loopback v6") << "http://[::1]:8787/api" << true;
        QTest::newRow("localhost") << "http://LocalHost:8787/api" << true;
        QTest::newRow("private network") << "http://198.51.100.2:8787/api" << false;
        QTest::newRow("a name") << "http://vpn.example/api" << false;
        // The host has to be judged as a whole: a check of its first characters alone would take
        // this name for loopback. The next row does the same with localhost.
        QTest::newRow("a name that starts like loopback") << "http://127.0.0.1.example/api" << false;
        QTest::newRow("localhost as a subdomain") << "http://localhost.example/api" << false;
        // A loopback host does not help when the scheme is neither http nor https.
        QTest::newRow("other scheme") << "ftp://127.0.0.1/api" << false;
        QTest::newRow("no scheme") << "vpn.example/api" << false;
    }
    void plainHttpOnlyToThisMachine() {
        QFETCH(QString, url);
        QFETCH(bool, allowed);
        QCOMPARE(!http::insecureUrlReason(QUrl(url)).has_value(), allowed);
        // Allowed addresses stop here, because the client would go on to open a real connection to
        // them.
        if (allowed) return;
        Client c(url);
        const ApiException e = expectApiException([&] { c.signIn(); });
        // Compares only the beginning, so whatever the message says after it may change without
        // breaking the test.
        QVERIFY2(e.message().startsWith(QStringLiteral("The provider address must start with https://")),
                 qPrintable(e.message()));
    }
};

// Passes JSON straight to the static ApiService::parseServers, so these tests need neither a
// server nor a signed-in client. The rows fix the fallbacks for missing or odd fields.
class ParseServersTest : public QObject {
    Q_OBJECT
private slots:
    void servers_data() {
        QTest::addColumn<QByteArray>("entry");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("city");
        QTest::addColumn<QString>("countryCode");
        QTest::addColumn<QString>("country");
        QTest::addColumn<QString>("region");
        QTest::addColumn<bool>("online");
        // The name is trimmed and the code put in upper case; country and region are then derived
        // from the code.
        QTest::newRow("lower-case code") << QByteArray(R"({"id":1,"name":" Berlin 1 ","city":"Berlin","country_code":"de"})")
                                         << "Berlin 1" << "Berlin" << "DE" << "Germany" << "europe" << true;
        // A code that is not known stands in for the country name, and the region falls back to
        // europe. With no code at all, in the next row, the country stays empty but the region is
        // the same.
        QTest::newRow("unlisted code") << QByteArray(R"({"id":"x","name":"X","country_code":"ZZ"})")
                                       << "X" << "" << "ZZ" << "ZZ" << "europe" << true;
        QTest::newRow("empty code") << QByteArray(R"({"id":"x","name":"X"})") << "X" << "" << "" << "" << "europe" << true;
        // This code has a region but no country name, so the code itself is shown as the country.
        // The missing server name is filled from the city.
        QTest::newRow("listed without name") << QByteArray(R"({"id":"x","country_code":"IQ","city":"Erbil"})")
                                             << "Erbil" << "Erbil" << "IQ" << "IQ" << "middleEast" << true;
        // A city of blanks counts as missing, so the trimmed host name fills in for both the name
        // and the city.
        QTest::newRow("hostname fills in") << QByteArray(R"({"id":"x","name":"","city":" ","hostname":" za1.example ","country_code":"ZA"})")
                                           << "za1.example" << "za1.example" << "ZA" << "South Africa" << "africa" << true;
        // Only the JSON value false takes a server offline. The number 0 and a missing field both
        // leave it online.
        QTest::newRow("online 0 is online") << QByteArray(R"({"id":"x","name":"N","online":0,"country_code":"JP"})")
                                            << "N" << "" << "JP" << "Japan" << "asia" << true;
        QTest::newRow("only false is offline") << QByteArray(R"({"id":"x","name":"N","online":false,"country_code":"CL"})")
                                               << "N" << "" << "CL" << "CL" << "americas" << false;
        // The code is put in upper case but keeps its leading blank, so the lookup misses and the
        // region falls back to europe. The location answer, by contrast, trims its code.
        QTest::newRow("code not trimmed") << QByteArray(R"({"id":"x","name":"N","country_code":" us"})")
                                          << "N" << "" << " US" << " US" << "europe" << true;
    }
    void servers() {
        QFETCH(QByteArray, entry);
        const QJsonObject answer{{"servers", QJsonArray{QJsonDocument::fromJson(entry).object()}}};
        const QList<VpnServer> servers = ApiService::parseServers(answer);
        QCOMPARE(servers.size(), 1);
        QTEST(servers[0].name, "name");
        QTEST(servers[0].city, "city");
        QTEST(servers[0].countryCode, "countryCode");
        QTEST(servers[0].country, "country");
        QTEST(nameOf(servers[0].region), "region");
        QTEST(servers[0].online, "online");
        // Parsing measures nothing; the ping starts at 0.
        QCOMPARE(servers[0].pingMs, 0);
    }

    void listShapes() {
        QCOMPARE(ApiService::parseServers({}).size(), 0);
        // A list that is null counts as empty, just like one that is missing.
        QCOMPARE(ApiService::parseServers({{"servers", QJsonValue::Null}}).size(), 0);
        // The first two entries are no objects and are skipped without failing the rest. In the
        // third the number 3 becomes the id "3", and the unreadable longitude is left empty
        // instead of becoming 0, which would be a real place.
        const QJsonObject mixed = QJsonDocument::fromJson(
            R"({"servers":[5,"x",{"id":3,"name":"A","lat":"52.1","lon":"abc","wg":true,"ip":"1.2.3.4"}]})").object();
        const QList<VpnServer> servers = ApiService::parseServers(mixed);
        QCOMPARE(servers.size(), 1);
        QCOMPARE(servers[0].id, QString("3"));
        QCOMPARE(servers[0].lat, std::optional<double>(52.1));
        QVERIFY(!servers[0].lon);
        QVERIFY(servers[0].wireGuard);
        QCOMPARE(servers[0].ip, QString("1.2.3.4"));
        // A list of the wrong type is an error, unlike a missing one: showing no servers would
        // hide a broken answer.
        QVERIFY_THROWS_EXCEPTION(FormatException, ApiService::parseServers({{"servers", "many"}}));
    }
};

// Written out because the file has two test classes and QTEST_MAIN runs only one. The application
// object comes first, since Qt's network classes and timers need its event loop.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    int status = 0;
    {
        ApiServiceTest t;
        // The results are joined with a bitwise or, so a failure here is kept when the second
        // class passes: 1 | 0 is 1. Both classes run in any case.
        status |= QTest::qExec(&t, argc, argv);
    }
    {
        ParseServersTest t;
        status |= QTest::qExec(&t, argc, argv);
    }
    return status;
}
#include "api_service_test.moc"
