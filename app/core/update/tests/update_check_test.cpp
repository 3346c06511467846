// The update check: the version answer's field rules, the running version, the
// background throttle with "update_pending", failures that change nothing, and the
// shared check — against a scripted HTTP server on 127.0.0.1.

#include "core/platform/testing/fakes.h"
#include "core/update/app_version.h"
#include "core/update/update_info.h"
#include "core/update/update_service.h"
#include "http_test_server.h"
#include "task_runner.h"

#include <QJsonDocument>
#include <QPointer>
#include <QTest>

using namespace halvex;
using namespace halvex::test;
using namespace std::chrono_literals;

namespace {

// In milliseconds, the unit of the stored check time.
constexpr qint64 kHour = 60 * 60 * 1000;

// Text that does not parse gives an empty object and no error, so a slip in a test's JSON shows up
// as default field values.
QJsonObject object(const char* text) { return QJsonDocument::fromJson(QByteArray(text)).object(); }

// Build 20 is above the running 12, and without a "required" key the update counts as optional.
const char* kNewerOptional =
    R"({"latest_build": 20, "latest_version": "1.5.0", "url": "https://dl.example.com/s.exe", "notes": "Faster."})";
const char* kNewerRequired =
    R"({"latest_build": 20, "latest_version": "1.5.0", "url": "https://dl.example.com/s.exe", "required": true})";
// The same build as the running one, so a check that reaches the server ends as up to date.
const char* kSameBuild = R"({"latest_build": 12, "latest_version": "1.4.0", "url": "https://dl.example.com/s.exe"})";

// A service against a scripted server; the running build is 12.
struct Checker {
    // The service is built from the server's address and the fakes, so all of them must exist
    // first; the member order below sees to that.
    explicit Checker(HttpTestServer::Handler handler, UpdateTimings timings = {})
        : server(std::move(handler)),
          service(std::make_unique<UpdateService>(server.baseUrl(), &preferences, package, clock, timings)) {}

    UpdateCheckResult check(bool force) { return runTask(service->check(force)); }
    qint64 now() const { return toEpochMs(clock.now()); }

    // Members are built in this order and destroyed in reverse. The server comes first because its
    // address is needed for the service, and the service comes last so that it goes before the
    // fakes it was given.
    HttpTestServer server;
    testing::FakePreferenceStore preferences;
    testing::FakePackageInfo package;
    testing::FakeClock clock;
    // Held by pointer so that a test can destroy the service in the middle of a check while the
    // server and the preferences live on.
    std::unique_ptr<UpdateService> service;
};

// Captures the pointer and not the text, so the body has to outlive the handler, as the string
// literals above do. Tests with a body of their own capture a QByteArray instead.
HttpTestServer::Handler answering(const char* body, int status = 200) {
    return [body, status](const HttpRequest&) { return HttpResponse{status, QByteArray(body)}; };
}

}  // namespace

// The tests that run a check build their own server, preferences and clock, so no stored time or
// pending flag passes from one to the next. The remaining ones call the value types directly and
// need no server.
class UpdateCheckTest : public QObject {
    Q_OBJECT

private slots:
    void versionAnswerFields_data() {
        QTest::addColumn<QString>("json");
        QTest::addColumn<qint64>("build");
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("url");  // "" for none
        QTest::addColumn<bool>("required");

        QTest::newRow("whole fields") << R"({"latest_build": 7, "latest_version": " 2.0 ", "url": "https://a.example/s.exe", "notes": " n ", "required": true})"
                                      << 7LL << "2.0" << "https://a.example/s.exe" << true;
        QTest::newRow("build text with blanks") << R"({"latest_build": "  42 "})" << 42LL << "" << "" << false;
        // Cut off and not rounded: 42.9 becomes 42.
        QTest::newRow("real build truncated") << R"({"latest_build": 42.9})" << 42LL << "" << "" << false;
        // The leading digit is not taken on its own; text that is not wholly a number counts as an
        // unknown build.
        QTest::newRow("build text not a number") << R"({"latest_build": "4x"})" << 0LL << "" << "" << false;
        QTest::newRow("build as a bool") << R"({"latest_build": true})" << 0LL << "" << "" << false;
        QTest::newRow("no fields at all") << "{}" << 0LL << "" << "" << false;
        QTest::newRow("url trimmed") << R"({"url": "  https://a.example/s.exe "})" << 0LL << "" << "https://a.example/s.exe" << false;
        // An address that is not https is dropped as if it were absent, while the other fields of
        // the answer remain in use.
        QTest::newRow("http url hidden") << R"({"url": "http://a.example/s.exe"})" << 0LL << "" << "" << false;
        // Three slashes leave the host empty, so the https scheme alone is not enough.
        QTest::newRow("url without host hidden") << R"({"url": "https:///s.exe"})" << 0LL << "" << "" << false;
        QTest::newRow("url not text") << R"({"url": 5})" << 0LL << "" << "" << false;
        // Of the forms tried in this table, true, the number 1 and the text "true" make an update
        // mandatory. The text is matched with its case, so "True" does not count, and neither does
        // "1" as text.
        QTest::newRow("required number 1") << R"({"required": 1})" << 0LL << "" << "" << true;
        QTest::newRow("required text true") << R"({"required": "true"})" << 0LL << "" << "" << true;
        QTest::newRow("required other text") << R"({"required": "yes"})" << 0LL << "" << "" << false;
        QTest::newRow("required capitalised") << R"({"required": "True"})" << 0LL << "" << "" << false;
        QTest::newRow("required text 1") << R"({"required": "1"})" << 0LL << "" << "" << false;
        QTest::newRow("required number 2") << R"({"required": 2})" << 0LL << "" << "" << false;
        QTest::newRow("required false") << R"({"required": false})" << 0LL << "" << "" << false;
    }

    void versionAnswerFields() {
        QFETCH(QString, json);
        QFETCH(qint64, build);
        QFETCH(QString, version);
        QFETCH(QString, url);
        QFETCH(bool, required);
        const UpdateInfo info = UpdateInfo::fromJson(QJsonDocument::fromJson(json.toUtf8()).object());
        QCOMPARE(info.latestBuild, build);
        QCOMPARE(info.latestVersion, version);
        // A missing address compares as a null string, which Qt treats as equal to the empty text
        // in the table.
        QCOMPARE(info.url ? info.url->toString() : QString(), url);
        QCOMPARE(info.required, required);
    }

    void notesAndTextForm() {
        const UpdateInfo info = UpdateInfo::fromJson(object(kNewerOptional));
        QCOMPARE(info.notes, QString("Faster."));
        QCOMPARE(info.toString(),
                 QString("UpdateInfo(build 20, 1.5.0, url: https://dl.example.com/s.exe, required: false)"));
        // Without a version name the build number stands in for it.
        QCOMPARE(UpdateInfo::fromJson(object(R"({"latest_build": 9})")).displayVersion(), QString("9"));
    }

    // The optional Linux package: taken whole only with an https address, a version and a
    // SHA-256 digest; a size, when given, must be a positive whole number.
    void linuxPackageEntry_data() {
        QTest::addColumn<QString>("entry");  // the value of "linux_package"; "" leaves the key out
        QTest::addColumn<bool>("taken");
        QTest::addColumn<qint64>("size");    // -1 for none
        // The blanks around the address and the version are there on purpose: both must come out
        // trimmed.
        const QString url = "'url': ' https://dl.example.com/halvex_1.5.0_amd64.deb '";
        const QString version = "'version': ' 1.5.0-1 '";
        // Written in capitals, while the check below expects small letters: the digest is kept as
        // bytes, so the case of the text does not matter.
        const QString sha = "'sha256': '9F86D081884C7D659A2FEAA0C55AD015A3BF4F1B2B0B822CD15D6C15B0F00A08'";
        // Written with ' for " to keep the table readable.
        auto entry = [](const QStringList& fields) { return QString("{" + fields.join(", ") + "}").replace('\'', '"'); };
        QTest::newRow("no entry") << "" << false << -1LL;
        QTest::newRow("not an object") << "\"https://dl.example.com/h.deb\"" << false << -1LL;
        QTest::newRow("whole, no size") << entry({url, version, sha}) << true << -1LL;
        QTest::newRow("whole, with size") << entry({url, version, sha, "'size': 4096"}) << true << 4096LL;
        QTest::newRow("size as text") << entry({url, version, sha, "'size': ' 4096 '"}) << true << 4096LL;
        // A bad size refuses the whole entry. It is not treated as a size left out, which would be
        // accepted.
        QTest::newRow("size zero") << entry({url, version, sha, "'size': 0"}) << false << -1LL;
        QTest::newRow("size not a number") << entry({url, version, sha, "'size': 'big'"}) << false << -1LL;
        QTest::newRow("no url") << entry({version, sha}) << false << -1LL;
        QTest::newRow("http url") << entry({"'url': 'http://dl.example.com/h.deb'", version, sha}) << false << -1LL;
        QTest::newRow("no version") << entry({url, sha}) << false << -1LL;
        QTest::newRow("blank version") << entry({url, "'version': '  '", sha}) << false << -1LL;
        QTest::newRow("no digest") << entry({url, version}) << false << -1LL;
        QTest::newRow("short digest") << entry({url, version, "'sha256': '9f86d081'"}) << false << -1LL;
        // The length of 64 is right here, so this row fails on the characters alone.
        QTest::newRow("digest not hex") << entry({url, version, "'sha256': '" + QString(64, 'g') + "'"}) << false << -1LL;
    }

    void linuxPackageEntry() {
        QFETCH(QString, entry);
        QFETCH(bool, taken);
        QFETCH(qint64, size);
        // replace() changes each "}" it finds, which works because kNewerOptional has just one,
        // its closing brace. A nested object in that text would get the entry pasted in twice.
        const QString json = entry.isEmpty()
                                 ? QString(kNewerOptional)
                                 : QString(kNewerOptional).replace("}", ", \"linux_package\": " + entry + "}");
        const UpdateInfo info = UpdateInfo::fromJson(QJsonDocument::fromJson(json.toUtf8()).object());
        // A refused package entry must not take the setup's own address down with it.
        QVERIFY2(!info.url->isEmpty(), "the setup's fields stay as they are");
        QCOMPARE(info.linuxPackage.has_value(), taken);
        // A refused entry leaves linuxPackage empty, so there is nothing further to read.
        if (!taken) return;
        QCOMPARE(info.linuxPackage->url, QUrl("https://dl.example.com/halvex_1.5.0_amd64.deb"));
        QCOMPARE(info.linuxPackage->version, QString("1.5.0-1"));
        QCOMPARE(info.linuxPackage->sha256.toHex(), QByteArray("9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08"));
        // Turns a missing size into the -1 that the table uses for none.
        QCOMPARE(info.linuxPackage->size.value_or(-1), size);
        QCOMPARE(info.toString(), QString("UpdateInfo(build 20, 1.5.0, url: https://dl.example.com/s.exe, required: "
                                          "false, linux package: 1.5.0-1)"));
    }

    // An update is newer when its build is strictly greater, it has an address and both builds are
    // known, 0 standing for unknown.
    void newerOnlyWithAddressAndKnownBuilds_data() {
        QTest::addColumn<qint64>("latest");
        QTest::addColumn<bool>("hasUrl");
        QTest::addColumn<qint64>("running");
        QTest::addColumn<bool>("newer");
        QTest::newRow("newer") << 20LL << true << 12LL << true;
        QTest::newRow("same") << 12LL << true << 12LL << false;
        QTest::newRow("older") << 11LL << true << 12LL << false;
        QTest::newRow("no url") << 20LL << false << 12LL << false;
        // By numbers alone 20 > 0 would hold, and an app whose build text cannot be read would be
        // offered an update at each check.
        QTest::newRow("running build unknown") << 20LL << true << 0LL << false;
        QTest::newRow("latest unknown") << 0LL << true << 12LL << false;
    }

    void newerOnlyWithAddressAndKnownBuilds() {
        QFETCH(qint64, latest);
        QFETCH(bool, hasUrl);
        QFETCH(qint64, running);
        QFETCH(bool, newer);
        UpdateInfo info;
        info.latestBuild = latest;
        if (hasUrl) info.url = QUrl("https://dl.example.com/s.exe");
        QCOMPARE(info.isNewerThan(running), newer);
    }

    void runningVersion_data() {
        QTest::addColumn<QString>("buildText");
        QTest::addColumn<int>("build");
        QTest::addColumn<QString>("label");
        QTest::newRow("number") << "12" << 12 << "1.4.0 (build 12)";
        QTest::newRow("blanks around") << " 7 " << 7 << "1.4.0 (build 7)";
        // Not read as 12: one stray letter makes the whole build unknown, and the label falls back
        // to the version name.
        QTest::newRow("not a number") << "12a" << 0 << "1.4.0";
        QTest::newRow("zero") << "0" << 0 << "1.4.0";
        QTest::newRow("empty") << "" << 0 << "1.4.0";
    }

    void runningVersion() {
        QFETCH(QString, buildText);
        QFETCH(int, build);
        QFETCH(QString, label);
        testing::FakePackageInfo package;
        package.buildText = buildText;
        // The fake reports the version name 1.4.0, which is why the expected labels start with it.
        const AppVersion version = AppVersion::fromPlatform(package);
        QCOMPARE(version.build, build);
        QCOMPARE(version.label(), label);
        QCOMPARE(version.toString(), "AppVersion(" + label + ")");
    }

    void asksTheWindowsAddressWithoutCredentials() {
        Checker c(answering(kNewerOptional));
        QCOMPARE(c.service->endpoint(), c.server.baseUrl() + "/app/version?platform=windows");
        // Forced, so the throttle plays no part and the request is certain to go out.
        const UpdateCheckResult result = c.check(true);
        QCOMPARE(result.status, UpdateCheckStatus::available);
        QCOMPARE(result.info->latestBuild, 20);
        QCOMPARE(result.currentVersion->label(), QString("1.4.0 (build 12)"));
        QCOMPARE(c.server.requests.size(), 1);
        const HttpRequest& request = c.server.requests.first();
        QCOMPARE(request.method, QByteArray("GET"));
        QCOMPARE(request.path, QString("/app/version?platform=windows"));
        QCOMPARE(request.headers.value("accept"), QByteArray("application/json"));
        // The version question is public, so no sign-in data may travel with it.
        QVERIFY(!request.headers.contains("authorization"));
        // The stored time comes from the clock handed to the service and not from the system,
        // which is what lets the throttle tests choose their moments.
        QCOMPARE(c.preferences.values.value(UpdateService::kLastCheckKey).toLongLong(), c.now());
    }

    // Covers a background check's throttle of six hours and what overrides it: a pending mandatory
    // update, a forced check, a missing check time and one that lies ahead of the clock.
    void throttle_data() {
        QTest::addColumn<qint64>("lastCheckAgo");  // -1: never checked
        QTest::addColumn<bool>("pending");
        QTest::addColumn<bool>("force");
        QTest::addColumn<bool>("asks");
        QTest::newRow("5 h after a check") << 5 * kHour << false << false << false;
        // One millisecond short of six hours still waits; exactly six hours, in the next row,
        // asks.
        QTest::newRow("just under 6 h") << 6 * kHour - 1 << false << false << false;
        QTest::newRow("6 h after") << 6 * kHour << false << false << true;
        QTest::newRow("with update_pending") << 5 * kHour << true << false << true;
        QTest::newRow("forced") << 5 * kHour << false << true << true;
        // A negative age puts the last check an hour ahead. Without this rule a clock that was set
        // back would silence background checks until it had passed the stored time by six hours.
        QTest::newRow("check time in the future") << -kHour << false << false << true;
        QTest::newRow("never checked") << -1LL << false << false << true;
    }

    void throttle() {
        QFETCH(qint64, lastCheckAgo);
        QFETCH(bool, pending);
        QFETCH(bool, force);
        QFETCH(bool, asks);
        Checker c(answering(kSameBuild));
        // With -1 the key is left out altogether, which is the state of a new installation.
        if (lastCheckAgo != -1) c.preferences.values[UpdateService::kLastCheckKey] = c.now() - lastCheckAgo;
        if (pending) c.preferences.values[UpdateService::kPendingKey] = true;
        const UpdateCheckResult result = c.check(force);
        // Counting requests shows that a throttled check stays off the network and does not merely
        // discard an answer.
        QCOMPARE(c.server.requests.size(), asks ? 1 : 0);
        QCOMPARE(result.status, asks ? UpdateCheckStatus::upToDate : UpdateCheckStatus::throttled);
        // A throttled result carries neither an answer nor a running version, so callers must look
        // at the status before using either.
        QCOMPARE(result.info.has_value(), asks);
        QCOMPARE(result.currentVersion.has_value(), asks);
    }

    void pendingFollowsTheAnswer_data() {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("pendingAfter");
        QTest::newRow("mandatory newer build") << kNewerRequired << int(UpdateCheckStatus::available) << true;
        QTest::newRow("optional newer build") << kNewerOptional << int(UpdateCheckStatus::available) << false;
        QTest::newRow("same build") << kSameBuild << int(UpdateCheckStatus::upToDate) << false;
    }

    void pendingFollowsTheAnswer() {
        QFETCH(QString, answer);
        QFETCH(int, status);
        QFETCH(bool, pendingAfter);
        // A copy, since the handler runs later and must own the text it answers with.
        const QByteArray body = answer.toUtf8();
        Checker c([body](const HttpRequest&) { return HttpResponse{200, body}; });
        // The flag starts out set, so the rows that expect it gone prove a removal and not just
        // that nothing was written.
        c.preferences.values[UpdateService::kPendingKey] = true;
        QCOMPARE(int(c.check(false).status), status);
        QCOMPARE(c.preferences.values.value(UpdateService::kPendingKey).toBool(), pendingAfter);
        // The key itself has to disappear; a stored false would pass the check above but not this
        // one.
        QCOMPARE(c.preferences.values.contains(UpdateService::kPendingKey), pendingAfter);
    }

    void failuresKeepTheLastCheckTime_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("hang");
        // The body is a perfectly good answer, so this row shows that the status alone makes the
        // check fail.
        QTest::newRow("server error") << 500 << QByteArray(kNewerOptional) << false;
        QTest::newRow("not found") << 404 << QByteArray("{}") << false;
        QTest::newRow("malformed JSON") << 200 << QByteArray("{\"latest_build\": ") << false;
        // Valid JSON, but not an object, so it holds no fields to read.
        QTest::newRow("JSON list") << 200 << QByteArray("[1, 2]") << false;
        // The body does not matter here, because the check has to give up before it arrives.
        QTest::newRow("no answer within the limit") << 200 << QByteArray("{}") << true;
        // Well-formed, yet far beyond any version record.
        QTest::newRow("answer over 64 KiB")
            << 200 << QByteArray("{\"latest_build\": 20, \"latest_version\": \"1.5.0\", "
                                 "\"url\": \"https://dl.example.com/s.exe\", \"notes\": \"")
                          + QByteArray(70 * 1024, 'x') + QByteArray("\"}")
            << false;
    }

    void failuresKeepTheLastCheckTime() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, hang);
        UpdateTimings timings;
        // Keeps the row with no answer short. The other rows run under the same limit, which a
        // local server meets easily.
        timings.checkLimit = 100ms;
        Checker c([=](const HttpRequest&) { return HttpResponse{status, body, 0, hang}; }, timings);
        // Seven hours is past the throttle, so the unforced check below does go out.
        const qint64 earlier = c.now() - 7 * kHour;
        c.preferences.values[UpdateService::kLastCheckKey] = earlier;
        c.preferences.values[UpdateService::kPendingKey] = true;
        const UpdateCheckResult result = c.check(false);
        QCOMPARE(result.status, UpdateCheckStatus::failed);
        // A failed check hands out no partial data, not even the running version.
        QVERIFY(!result.info && !result.currentVersion);
        // Had the failure been stored as a check, one bad answer would hold back the next
        // background checks for six hours.
        QCOMPARE(c.preferences.values.value(UpdateService::kLastCheckKey).toLongLong(), earlier);
        QVERIFY(c.preferences.values.value(UpdateService::kPendingKey).toBool());
        // So the next background check asks again.
        c.check(false);
        // The stored time is still seven hours old and the pending flag is still set, and either
        // one lets the second request out.
        QCOMPARE(c.server.requests.size(), 2);
    }

    void unreachableServerFails() {
        testing::FakePreferenceStore preferences;
        testing::FakePackageInfo package;
        testing::FakeClock clock;
        QTcpServer probe;
        // Port 0 lets the system pick a free port. Closing the probe then leaves an address where
        // nothing listens, so the connection is refused at once and no time-out is waited for.
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        const QString base = QStringLiteral("http://127.0.0.1:%1/api").arg(probe.serverPort());
        probe.close();
        UpdateService service(base, &preferences, package, clock);
        // Also an expectation: QtTest fails the function when the announced message does not
        // appear.
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^\\[Update\\] check failed: .+"));
        QCOMPARE(runTask(service.check(true)).status, UpdateCheckStatus::failed);
        QVERIFY(!preferences.values.contains(UpdateService::kLastCheckKey));
    }

    // Two callers that overlap must lead to one request and one shared answer.
    void concurrentCallersShareOneCheck() {
        Checker c([](const HttpRequest&) { return HttpResponse{200, QByteArray(kNewerOptional), 50}; });
        bool firstRunning = false;
        auto both = [&]() -> QCoro::Task<QList<UpdateCheckResult>> {
            // The task begins to run when it is created and stops at its first wait, so the check
            // is already in flight on the next line.
            auto first = c.service->check(true);
            firstRunning = c.service->checkInFlight();
            // Unforced, yet it joins the running check and receives that check's result in place
            // of a throttled one.
            auto second = c.service->check(false);
            // Awaited only after both have started; waiting here before the second call would run
            // the checks one after the other.
            UpdateCheckResult a = co_await std::move(first);
            UpdateCheckResult b = co_await std::move(second);
            co_return QList<UpdateCheckResult>{a, b};
        };
        const QList<UpdateCheckResult> results = runTask(both());
        QVERIFY(firstRunning);
        QCOMPARE(c.server.requests.size(), 1);
        QCOMPARE(results[0].status, UpdateCheckStatus::available);
        QCOMPARE(results[1].status, UpdateCheckStatus::available);
        QCOMPARE(results[1].info, results[0].info);
        // The mark must be cleared at the end, or later callers would go on joining a check that
        // is over.
        QVERIFY(!c.service->checkInFlight());
    }

    void aServiceGoneMidCheckChangesNothing() {
        Checker c([](const HttpRequest&) { return HttpResponse{200, QByteArray(kNewerRequired), 50}; });
        bool finished = false;
        // The coroutine reaches its captures through the lambda object, so the lambda is a named
        // local that stays alive until the test ends. Called as a temporary, it would be gone when
        // the coroutine resumes.
        auto check = [&]() -> QCoro::Task<void> {
            co_await c.service->check(true);
            finished = true;
        };
        auto running = check();
        // The check has been started and is waiting for its answer when its service goes away.
        c.service.reset();
        // Runs the event loop long enough for the local server's answer to come in, had anyone
        // still been waiting for it.
        QTest::qWait(200);
        // The caller must be resumed even though the service is gone; otherwise its coroutine
        // would hang for good.
        QVERIFY(finished);
        // A completed check with this mandatory answer would have stored both the check time and
        // the pending flag, so an empty list shows that nothing of it was carried out.
        QVERIFY(c.preferences.writes.isEmpty());
        QVERIFY(c.preferences.removals.isEmpty());
    }
};

// The network and the timers need an event loop but no display, so a core application is enough.
QTEST_GUILESS_MAIN(UpdateCheckTest)
#include "update_check_test.moc"
