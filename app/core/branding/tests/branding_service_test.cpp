// BrandingService and BrandingNotifier against a scripted HTTP server on loopback.

#include "core/branding/branding_service.h"

#include <QBuffer>
#include <QCoroTimer>
#include <QImage>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <chrono>

#include "core/branding/branding_notifier.h"
#include "loopback_http_server.h"
#include "memory_preferences.h"
#include "task_runner.h"

using namespace halvex;
using namespace std::chrono_literals;
using halvex::test::LoopbackHttpServer;
using halvex::test::MemoryPreferences;
using halvex::test::runTask;

namespace {

// An empty logoUrl leaves the key out altogether, so the record describes a brand without a logo
// rather than one with an empty address.
QByteArray brandJson(const QString& name, const QString& logoUrl = {}) {
    QJsonObject json{{"brand_name", name}, {"primary_color", "#FFEB3B"}, {"secondary_color", "#111827"}};
    if (!logoUrl.isEmpty()) json.insert("logo_url", logoUrl);
    return QJsonDocument(json).toJson(QJsonDocument::Compact);
}

// 120×60 gives an aspect of 2.0, and a single opaque colour puts the whole histogram into one
// band, so tests can compare exact values.
QByteArray pngOf(QRgb colour) {
    QImage image(120, 60, QImage::Format_ARGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// A nullopt or an empty string plays a refresh that failed. The returned lambda is a coroutine,
// and its captures live in the lambda object rather than in the coroutine frame, so the refresher
// must stay alive until its task has finished; `calls` must too.
BrandingService::TokenRefresher refresherGiving(std::optional<QString> token, int* calls = nullptr) {
    return [token, calls]() -> QCoro::Task<std::optional<QString>> {
        if (calls) ++*calls;
        co_return std::optional<QString>(token);
    };
}

}  // namespace

// Each test builds its own service, server and preferences, so nothing carries over between them.
// The server's queued answers are used up in order, whatever path is asked for, so the order of
// enqueue calls has to match the order of requests.
class BrandingServiceTest : public QObject {
    Q_OBJECT
private:
    // The service holds a pointer to the preferences. Members are destroyed in reverse order, so
    // declaring the service last lets it go before the store and the server.
    struct Fixture {
        LoopbackHttpServer server;
        MemoryPreferences preferences;
        BrandingService service;
        Fixture() {
            service.setPreferences(&preferences);
            service.setBaseUrl(server.baseUrl());
            service.setFetchTimeout(2000ms);
        }
    };

    // The logo holders a notifier works with, downloading into a private cache.
    struct LogoHolders {
        // Declared first because images takes its path during construction, and because the folder
        // is then removed last, after this struct has let go of the images.
        QTemporaryDir cache;
        std::shared_ptr<LogoToneSlot> tone = std::make_shared<LogoToneSlot>();
        std::shared_ptr<BrandLogoFailedSlot> failed = std::make_shared<BrandLogoFailedSlot>();
        std::shared_ptr<BrandLogoImages> images = std::make_shared<BrandLogoImages>(cache.path());
    };

private slots:
    void refreshFetchesAppliesAndPersists() {
        Fixture f;
        f.server.enqueue({200, brandJson("Acme")});
        const Branding result = runTask(f.service.refresh("token-1"));
        QCOMPARE(result.brandName(), QStringLiteral("Acme"));
        QCOMPARE(f.service.current(), result);
        QCOMPARE(f.server.requests().size(), 1);
        const auto& request = f.server.requests().first();
        QCOMPARE(request.method, QByteArray("GET"));
        QCOMPARE(request.path, QByteArray("/api/branding"));
        QCOMPARE(request.headers.value("authorization"), QByteArray("Bearer token-1"));
        QCOMPARE(request.headers.value("accept"), QByteArray("application/json"));
        // The record is kept as JSON text in a string value, so it is parsed again here; equality
        // shows that nothing is lost on the way through toJson and fromJson.
        const auto stored =
            QJsonDocument::fromJson(f.preferences.value(BrandingService::kBrandingKey).toString().toUtf8());
        QCOMPARE(Branding::fromJson(stored.object()), result);
    }

    // No answer is queued: the refresh has to end before any request is made, and the current
    // record, here still the default, is returned.
    void emptyTokenFetchesNothing() {
        Fixture f;
        QCOMPARE(runTask(f.service.refresh(QString())), Branding());
        QCOMPARE(f.server.requests().size(), 0);
    }

    void unauthorisedRetriesOnceWithRefreshedToken() {
        Fixture f;
        f.server.enqueue({401, "{}"});
        f.server.enqueue({200, brandJson("Acme")});
        // Counts refresher calls. One call and two requests together show that the 401 led to a
        // single retry, and the header of the second request shows that it carried the new token.
        int calls = 0;
        const Branding result = runTask(f.service.refresh("old", {}, refresherGiving("fresh", &calls)));
        QCOMPARE(result.brandName(), QStringLiteral("Acme"));
        QCOMPARE(calls, 1);
        QCOMPARE(f.server.requests().size(), 2);
        QCOMPARE(f.server.requests()[1].headers.value("authorization"), QByteArray("Bearer fresh"));
    }

    void unauthorisedWithFailedRefreshKeepsTheRecord() {
        Fixture f;
        f.service.apply(Branding("Kept", 0xFF000000, 0xFF000000));
        // Three ways to have no new token: the refresher gives none, gives an empty one, or is not
        // set at all. Each round uses up one 401, so a retry in any of them would push the request
        // count above 3.
        for (const auto& refresher :
             {refresherGiving(std::nullopt), refresherGiving(QString()), BrandingService::TokenRefresher()}) {
            f.server.enqueue({401, "{}"});
            QCOMPARE(runTask(f.service.refresh("old", {}, refresher)).brandName(), QStringLiteral("Kept"));
        }
        QCOMPARE(f.server.requests().size(), 3);  // never retried without a token
    }

    void unusableAnswersKeepTheRecord() {
        Fixture f;
        f.service.apply(Branding("Kept", 0xFF000000, 0xFF000000));
        // The 500 carries a well-formed brand, so it is the status that rules it out. The next
        // answer is valid JSON but not an object, and the last is not JSON at all.
        f.server.enqueue({500, brandJson("Other")});
        f.server.enqueue({200, "[1,2]"});
        f.server.enqueue({200, "not json"});
        for (int i = 0; i < 3; ++i)
            QCOMPARE(runTask(f.service.refresh("t")).brandName(), QStringLiteral("Kept"));
    }

    void networkFailureIsLoggedAndKeepsTheRecord() {
        Fixture f;
        f.service.setFetchTimeout(50ms);
        // The answer is held back for 1000 ms against a timeout of 50 ms, so the fetch gives up
        // first.
        f.server.enqueue({200, brandJson("Late"), 1000});
        // An expected message that never arrives fails the test, so this line also checks that the
        // failure is logged. It has to be set up before the call that logs.
        QTest::ignoreMessage(QtDebugMsg,
                             QRegularExpression("^\\[Branding\\] refresh failed, keeping current: "));
        QCOMPARE(runTask(f.service.refresh("t")), Branding());

        // Nothing normally listens on port 1, so this covers a refused connection, as distinct
        // from the timeout above.
        f.service.setBaseUrl(QStringLiteral("http://127.0.0.1:1/api"));
        QTest::ignoreMessage(QtDebugMsg,
                             QRegularExpression("^\\[Branding\\] refresh failed, keeping current: "));
        QCOMPARE(runTask(f.service.refresh("t")), Branding());
    }

    // The token goes to the API's origin only, and an answer past the size limit is not
    // read: both keep the record in force.
    void redirectElsewhereOrOversizedAnswerKeepsTheRecord() {
        Fixture f;
        LoopbackHttpServer elsewhere;
        elsewhere.enqueue({200, brandJson("Elsewhere")});
        f.service.apply(Branding("Kept", 0xFF000000, 0xFF000000));
        // The second server listens on another port, which makes it another origin. Its answer is
        // a usable brand, so following the redirect would show up both in the name and in its
        // request count.
        f.server.enqueue({302, "{}", 0, "application/json",
                          "Location: " + elsewhere.url("/api/branding").toUtf8() + "\r\n"});
        QCOMPARE(runTask(f.service.refresh("t")).brandName(), QStringLiteral("Kept"));
        QCOMPARE(elsewhere.requests().size(), 0);

        // 5 << 20 is 5,242,880 characters, so the answer is over 5 MiB although it is otherwise a
        // valid brand.
        f.server.enqueue({200, brandJson("Huge" + QString(5 << 20, 'e'))});
        QTest::ignoreMessage(QtDebugMsg, "[Branding] refresh failed, keeping current: the branding answer is too large");
        QCOMPARE(runTask(f.service.refresh("t")).brandName(), QStringLiteral("Kept"));
    }

    void signOutDuringFetchDropsTheRecord() {
        Fixture f;
        f.server.enqueue({200, brandJson("Previous user"), 300});
        // The reset comes after 50 ms while the answer takes 300 ms, so it falls in the middle of
        // the fetch. The late answer must neither become current nor be written to the
        // preferences.
        QTimer::singleShot(50, &f.service, [&] { f.service.reset(); });
        const Branding result = runTask(f.service.refresh("t"));
        QCOMPARE(result, Branding());
        QCOMPARE(f.service.current(), Branding());
        // The single reset has moved the generation to 1.
        QCOMPARE(f.service.generation(), 1);
        QVERIFY(!f.preferences.values.contains(BrandingService::kBrandingKey));
    }

    void prepareStepRunsBeforeApplyAndItsFailureDoesNotStopIt() {
        Fixture f;
        f.server.enqueue({200, brandJson("Acme")});
        QString seen;
        bool appliedEarly = false;
        // The co_return after the throw is never reached but has to stay: it makes the lambda a
        // coroutine, so the exception is stored in the task and met when the task is awaited.
        // Without it the lambda would be a plain function that throws at the call itself.
        auto failing = [&](const Branding& next) -> QCoro::Task<void> {
            seen = next.brandName();
            // Looks at the service while the step runs: the current record must still be the
            // default, because the new one is applied only after preparation ends.
            appliedEarly = f.service.current() != Branding();
            throw LogoError("decoder broke");
            co_return;
        };
        QTest::ignoreMessage(QtDebugMsg, "[Branding] new logo not prepared: decoder broke");
        QCOMPARE(runTask(f.service.refresh("t", failing)).brandName(), QStringLiteral("Acme"));
        QCOMPARE(seen, QStringLiteral("Acme"));
        QVERIFY(!appliedEarly);

        // The same record again: nothing to prepare.
        f.server.enqueue({200, brandJson("Acme")});
        seen.clear();
        // `seen` was cleared just before, so its staying empty proves that the step was not called
        // for an unchanged record.
        runTask(f.service.refresh("t", failing));
        QVERIFY(seen.isEmpty());

        // A sign-out while preparing drops the record.
        f.server.enqueue({200, brandJson("Next")});
        // The reset happens inside the step, after the answer has arrived but before it is
        // applied, so the refresh has to notice a sign-out at this later point too. The result is
        // the default, not the earlier "Acme".
        auto slow = [&](const Branding&) -> QCoro::Task<void> {
            f.service.reset();
            co_return;
        };
        QCOMPARE(runTask(f.service.refresh("t", slow)), Branding());
    }

    void loadReadsTheCacheAndTheRememberedTone() {
        Fixture f;
        const QString logo = QStringLiteral("https://acme.test/logo.png");
        f.preferences.setValue(BrandingService::kBrandingKey, QString::fromUtf8(brandJson("Acme", logo)));
        // Written by hand in the stored form: the fields of toJson plus the url of the logo that
        // was measured.
        QJsonObject tone = LogoTone(2.0, LogoTone::Histogram{1.0}).toJson();
        tone.insert("url", logo);
        f.preferences.setValue(BrandingService::kLogoToneKey,
                               QString::fromUtf8(QJsonDocument(tone).toJson()));
        QCOMPARE(f.service.load().brandName(), QStringLiteral("Acme"));
        QCOMPARE(f.service.rememberedLogoUrl(), logo);
        QCOMPARE(f.service.logoToneFor(logo)->aspect(), 2.0);

        // A tone remembered for another logo is not taken.
        tone.insert("url", "https://acme.test/old.png");
        f.preferences.setValue(BrandingService::kLogoToneKey,
                               QString::fromUtf8(QJsonDocument(tone).toJson()));
        // Loading again also has to clear the tone taken by the first load; otherwise the old
        // value would still answer for this logo.
        f.service.load();
        QVERIFY(!f.service.rememberedLogoUrl() && !f.service.logoToneFor(logo));

        // Other JSON shapes are ignored.
        f.preferences.setValue(BrandingService::kLogoToneKey, QStringLiteral("[1]"));
        QCOMPARE(f.service.load().brandName(), QStringLiteral("Acme"));
    }

    // The first row pairs a good record with a broken tone: the unreadable tone makes the whole
    // load fall back to the default, brand included. The second row breaks the record itself.
    void corruptCacheFallsBackToTheDefault_data() {
        QTest::addColumn<QString>("brandText");
        QTest::addColumn<QString>("toneText");
        QTest::newRow("corrupt tone") << QString::fromUtf8(brandJson("Acme")) << "{\"url\": ";
        QTest::newRow("corrupt record") << "{oops"
                                        << "";
    }
    void corruptCacheFallsBackToTheDefault() {
        QFETCH(QString, brandText);
        QFETCH(QString, toneText);
        Fixture f;
        // Puts a record in force beforehand, so the test can tell a fall-back to the default from
        // simply keeping what was there.
        f.service.apply(Branding("Before", 0xFF000000, 0xFF000000));
        f.preferences.setValue(BrandingService::kBrandingKey, brandText);
        f.preferences.setValue(BrandingService::kLogoToneKey, toneText);
        QTest::ignoreMessage(QtDebugMsg,
                             QRegularExpression("^\\[Branding\\] load failed, using neutral default: "));
        QCOMPARE(f.service.load(), Branding());
        QCOMPARE(f.service.current(), Branding());
    }

    // The tone belongs to a logo address, not to a brand. Changing the name while the logo stays
    // the same keeps it; a new address drops it from memory and from the preferences.
    void applyForgetsAToneOfAnotherLogo() {
        Fixture f;
        const QString logo = QStringLiteral("https://acme.test/a.png");
        f.service.apply(Branding("Acme", 0xFF000000, 0xFF000000, logo));
        f.service.rememberLogoTone(logo, LogoTone(1.0, LogoTone::Histogram{1.0}));
        QVERIFY(f.preferences.values.contains(BrandingService::kLogoToneKey));
        f.service.apply(Branding("Acme2", 0xFF000000, 0xFF000000, logo));
        QVERIFY(f.service.logoToneFor(logo));
        f.service.apply(Branding("Acme", 0xFF000000, 0xFF000000, QStringLiteral("https://acme.test/b.png")));
        QVERIFY(!f.service.rememberedLogoUrl() && !f.service.rememberedLogoTone());
        QVERIFY(!f.preferences.values.contains(BrandingService::kLogoToneKey));

        f.service.reset();
        QVERIFY(!f.preferences.values.contains(BrandingService::kBrandingKey));
    }

    // The brand answer is queued before the image because the notifier learns the logo's address
    // from it. With the live flag set, the logo is fetched and measured during the refresh.
    void liveNotifierRefreshPublishesBrandAndToneTogether() {
        Fixture f;
        LogoHolders l;
        BrandingNotifier notifier(f.service, l.tone, l.failed, l.images);
        [[maybe_unused]] LogoToneSlot& tone = *l.tone;
        [[maybe_unused]] BrandLogoFailedSlot& failed = *l.failed;
        const QString logo = f.server.url("/logo.png");
        f.server.enqueue({200, brandJson("Acme", logo)});
        f.server.enqueue({200, pngOf(0xFF000000), 0, "image/png"});

        bool toneKnownWhenBrandChanged = false;
        // Samples the tone at the moment the brand is announced. Checking only after the refresh
        // would miss a brand published first, with its tone arriving later.
        connect(&notifier, &BrandingNotifier::stateChanged, this,
                [&] { toneKnownWhenBrandChanged = tone.known(); });
        runTask(notifier.refresh("t", true));
        QCOMPARE(notifier.brandName(), QStringLiteral("Acme"));
        QVERIFY(toneKnownWhenBrandChanged);
        QCOMPARE(tone.url(), logo);
        QCOMPARE(tone.value()->first.aspect(), 2.0);
        // Black has luminance 0, so all of its coverage lands in band 0.
        QCOMPARE(f.service.logoToneFor(logo)->histogram()[0], 1.0);
        QVERIFY(notifier.logoShown());
        // On black the black logo reaches a ratio of about 1.01, so its visible share is 0; white,
        // the first candidate there, gives about 20.8 and is chosen. On white the logo already
        // stands out, and the absence of a band appears as transparent.
        QCOMPARE(tone.bandFor(QColor(Qt::black)), QColor(Qt::white));
        QCOMPARE(tone.bandFor(QColor(Qt::white)), QColor(Qt::transparent));

        notifier.reset();
        QCOMPARE(notifier.state(), Branding());
        QVERIFY(!notifier.logoShown());
    }

    // A logo that fails does not hold back the brand: the name is applied, and only the failed
    // slot records the address. Clearing that slot makes the logo count as shown again.
    void liveRefreshMarksALogoThatCannotLoad() {
        Fixture f;
        LogoHolders l;
        BrandingNotifier notifier(f.service, l.tone, l.failed, l.images);
        [[maybe_unused]] LogoToneSlot& tone = *l.tone;
        [[maybe_unused]] BrandLogoFailedSlot& failed = *l.failed;
        const QString logo = f.server.url("/missing.png");
        f.server.enqueue({200, brandJson("Acme", logo)});
        f.server.enqueue({404, "gone"});
        QTest::ignoreMessage(QtDebugMsg,
                             QRegularExpression("^\\[Branding\\] new logo could not be loaded: "));
        runTask(notifier.refresh("t", true));
        QCOMPARE(notifier.brandName(), QStringLiteral("Acme"));
        QCOMPARE(failed.url(), logo);
        QVERIFY(notifier.hasLogo() && !notifier.logoShown());
        failed.clear();
        QVERIFY(notifier.logoShown());
    }

    // A timeout says nothing about the logo itself, so it is neither measured nor marked as
    // failed, unlike the 404 above. The brand is still applied.
    void logoTimeoutIsQuiet() {
        Fixture f;
        LogoHolders l;
        BrandingNotifier notifier(f.service, l.tone, l.failed, l.images);
        [[maybe_unused]] LogoToneSlot& tone = *l.tone;
        [[maybe_unused]] BrandLogoFailedSlot& failed = *l.failed;
        notifier.setLogoTimeout(50ms);
        const QString logo = f.server.url("/slow.png");
        f.server.enqueue({200, brandJson("Acme", logo)});
        f.server.enqueue({200, pngOf(0xFF000000), 1000, "image/png"});
        runTask(notifier.refresh("t", true));
        QCOMPARE(notifier.brandName(), QStringLiteral("Acme"));
        QVERIFY(!tone.known());
        QVERIFY(!failed.value());
    }

    void displayedLogoIsMeasuredOnceOrMarkedFailed();

    // With the flag false, the refresh publishes the brand without touching the image, so one
    // request is all the server sees and the tone stays unknown.
    void signInRefreshLeavesTheLogoToTheLogoComponent() {
        Fixture f;
        LogoHolders l;
        BrandingNotifier notifier(f.service, l.tone, l.failed, l.images);
        [[maybe_unused]] LogoToneSlot& tone = *l.tone;
        [[maybe_unused]] BrandLogoFailedSlot& failed = *l.failed;
        f.server.enqueue({200, brandJson("Acme", f.server.url("/logo.png"))});
        runTask(notifier.refresh("t", false));
        QCOMPARE(notifier.brandName(), QStringLiteral("Acme"));
        QCOMPARE(f.server.requests().size(), 1);  // the logo was not fetched
        QVERIFY(!tone.known());
    }
};

// Covers measuring outside a refresh: the tone is remembered by address, and a logo that cannot be
// used is recorded as failed.
void BrandingServiceTest::displayedLogoIsMeasuredOnceOrMarkedFailed() {
    Fixture f;
    LogoHolders l;
    BrandingNotifier notifier(f.service, l.tone, l.failed, l.images);
    const QString logo = f.server.url("/logo.png");
    f.server.enqueue({200, pngOf(0xFFFFFFFF), 0, "image/png"});
    runTask(notifier.measureDisplayedLogo(logo));
    QCOMPARE(l.tone->url(), logo);
    // White has a square-root luminance of 1, which times 24 gives 24 and is clamped to the last
    // band, 23.
    QCOMPARE(l.tone->value()->first.histogram()[23], 1.0);
    QVERIFY(f.service.logoToneFor(logo));
    runTask(notifier.measureDisplayedLogo(logo));  // known: not fetched again
    QCOMPARE(f.server.requests().size(), 1);

    const QString broken = f.server.url("/broken.png");
    // Status and content type both claim an image, so the failure comes from decoding: the
    // expected text is the one measureLogo throws.
    f.server.enqueue({200, "not an image", 0, "image/png"});
    QTest::ignoreMessage(QtDebugMsg,
                         "[Branding] logo could not be loaded: The logo image could not be read.");
    runTask(notifier.measureDisplayedLogo(broken));
    QCOMPARE(l.failed->url(), broken);

    // Only web addresses are fetched: a provider cannot point the app at local files.
    QTest::ignoreMessage(QtDebugMsg,
                         "[Branding] logo could not be loaded: The logo address is not a web address.");
    // Refused before any request, yet marked as failed like any other unusable logo. The final
    // count of 2 is the good logo and the broken one.
    runTask(notifier.measureDisplayedLogo(QStringLiteral("file:///etc/passwd")));
    QCOMPARE(l.failed->url(), QStringLiteral("file:///etc/passwd"));
    QCOMPARE(f.server.requests().size(), 2);
}

// The core application supplies the event loop that the sockets, timers and coroutines need;
// QImage works without a GUI application.
QTEST_GUILESS_MAIN(BrandingServiceTest)
#include "branding_service_test.moc"
