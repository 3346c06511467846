// Signing in and out, the resets that follow, the profile and the biometric lock,
// against a scripted provider on loopback.

#include "core/l10n/failure_text.h"
#include "core/account/auth_notifier.h"
#include "core/account/user_profile_state.h"
#include "services/biometric_service.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

#include "providers/branding_providers.h"
#include "core/platform/testing/test_scope.h"
#include "http_test_server.h"
#include "models/failures.h"
#include "providers/account_providers.h"
#include "providers/api_providers.h"
#include "task_runner.h"

using namespace halvex;
using namespace std::chrono_literals;
using halvex::test::HttpRequest;
using halvex::test::HttpResponse;
using halvex::test::HttpTestServer;
using halvex::test::runTask;

namespace {

HttpResponse json(int status, const QJsonObject& body) {
    return {status, QJsonDocument(body).toJson(QJsonDocument::Compact)};
}

// A provider that accepts ana/pw; its other answers the test may change.
struct Provider {
    HttpResponse login = json(200, {{"token", "T1"}, {"refresh_token", "R1"}});
    HttpResponse branding = json(200, {{"brand_name", "Acme"}, {"primary_color", "#FF112233"}});
    HttpResponse profile = json(200, {{"id", 7}, {"username", "ana"}, {"status", " Active "}});
    // The handler reads the response members at request time, so a test changes an answer by
    // assigning to the member, even after the client was built. The server is declared last so
    // that the answers exist before it starts and until it is gone. Since the handler captures
    // this, a Provider must stay where it was constructed.
    HttpTestServer server{[this](const HttpRequest& r) -> HttpResponse {
        if (r.path == QLatin1String("/auth/login")) return login;
        if (r.path == QLatin1String("/branding")) return branding;
        if (r.path == QLatin1String("/user/profile")) return profile;
        return json(404, {});
    }};
};

// The notifier over a scope whose API client talks to the provider; every reset it
// makes is recorded in order.
struct Fixture {
    Provider provider;
    std::unique_ptr<testing::TestScope> t;
    QStringList steps;
    bool vpnClearFails = false;
    // Null means the tunnel clearing does not wait. A closed gate suspends it after its step was
    // recorded, which lets a test act in the middle of a sign-out.
    std::shared_ptr<detail::Gate> holdVpnClear;
    std::unique_ptr<AuthNotifier> auth;

    Fixture() {
        AppConfig config;
        config.apiBaseUrl = provider.server.baseUrl() ;
        ApiTimings timings;
        timings.firstAttempt = 2000ms;
        timings.guard = 3000ms;
        t = std::make_unique<testing::TestScope>(config, AppTimings{timings, {}});
        initBranding(*t->scope);

        AuthNotifier::Dependencies deps;
        deps.api = t->scope->readShared(apiServiceProvider);
        deps.branding = t->scope->readShared(brandingProvider);
        deps.clearVpnForSignOut = [this]() -> QCoro::Task<void> {
            steps.append("vpn");
            // The gate is checked before waiting because opened is a signal: a wait begun after it
            // was emitted would not be woken by it.
            if (holdVpnClear && !holdVpnClear->isOpen()) co_await qCoro(holdVpnClear.get(), &detail::Gate::opened);
            // Thrown after the step was appended, so "vpn" shows in steps for a failed clearing
            // too.
            if (vpnClearFails) throw StateError(QStringLiteral("no tunnel service"));
        };
        // The two invalidations are only recorded; the scope's real profile holder is not touched.
        // Tests that need it reloaded call invalidateUserProfile themselves.
        deps.invalidateUserProfile = [this] { steps.append("profile"); };
        deps.invalidateVpnServers = [this] { steps.append("servers"); };
        auth = std::make_unique<AuthNotifier>(std::move(deps));
        // Needs auth to exist already, since auth is the context object of the connection.
        connect();
    }
    // The notifier goes first, and its connection to the branding with it, so the reset below adds
    // no step. BrandingService is one instance for the whole process: it must let go of the
    // preferences before the scope is destroyed with the members, and its state must not reach the
    // next test.
    ~Fixture() {
        auth.reset();
        BrandingService::instance().setPreferences(nullptr);
        BrandingService::instance().reset();
    }
    void connect() {
        // The name is read when the signal arrives, so each entry shows the brand as it was at
        // that change, for example "branding:Acme" after a sign-in.
        QObject::connect(&t->scope->read(brandingProvider), &BrandingNotifier::stateChanged, auth.get(),
                         [this] { steps.append("branding:" + t->scope->read(brandingProvider).brandName()); });
    }
    ApiService& api() { return t->scope->read(apiServiceProvider); }
    bool signIn() { return runTask(auth->signIn(QStringLiteral("ana"), QStringLiteral("pw"))); }
};

}  // namespace

// Each test builds its own Fixture, so the recorded steps, the stored tokens and the provider's
// request list start empty. The expected steps lists check the order of the resets as well as
// their presence.
class AccountTest : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls this after every test function, also when a check failed and the function
    // returned early.
    void cleanup() { BrandingService::instance().setPreferences(nullptr); }

    void signInResetsTheSessionDataAndFetchesTheBrand() {
        Fixture f;
        QSignalSpy phases(f.auth.get(), &AuthNotifier::stateChanged);
        QSignalSpy signedIn(f.auth.get(), &AuthNotifier::signedInChanged);
        QVERIFY(!f.auth->signedIn());

        QVERIFY(f.signIn());
        // The invalidations come before the branding request is awaited, so the brand change is
        // the last step.
        QCOMPARE(f.steps, (QStringList{"profile", "servers", "branding:Acme"}));
        QCOMPARE(f.auth->phase(), AuthNotifier::Phase::idle);
        QCOMPARE(phases.size(), 2);  // busy, idle
        QVERIFY(f.auth->signedIn());
        QVERIFY(signedIn.size() >= 1);
        // The branding request being the last one, with T1 from the login answer in its header,
        // shows that the token was in place before the branding was asked for.
        const HttpRequest brandingRequest = f.provider.server.requests.last();
        QCOMPARE(brandingRequest.path, QStringLiteral("/branding"));
        QCOMPARE(brandingRequest.headers.value("authorization"), QByteArray("Bearer T1"));
    }

    void signInStillSucceedsWhenTheBrandCannotBeFetched() {
        Fixture f;
        // signIn has no handler around refreshBranding, so its true answer also shows that the
        // HTTP 500 was absorbed further down. The brand does not change, hence no branding step
        // below.
        f.provider.branding = json(500, {});
        QVERIFY(f.signIn());
        QCOMPARE(f.auth->phase(), AuthNotifier::Phase::idle);
        QCOMPARE(f.steps, (QStringList{"profile", "servers"}));
    }

    void refusedSignInLeavesTheFailedState_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("message");
        // The spaces around the server's text check that it is trimmed; the second row has no
        // error field and falls back to a text built from the status code.
        QTest::newRow("server text") << QByteArray(R"({"error":" Invalid username or password. "})")
                                     << "Invalid username or password.";
        QTest::newRow("no text") << QByteArray("{}") << "Sign-in failed (HTTP 401).";
    }
    void refusedSignInLeavesTheFailedState() {
        QFETCH(QByteArray, body);
        QFETCH(QString, message);
        Fixture f;
        f.provider.login = {401, body};
        QVERIFY(!f.signIn());
        QCOMPARE(f.auth->phase(), AuthNotifier::Phase::failed);
        QCOMPARE(f.auth->errorMessage(), message);
        // Only ApiException is caught, so a stored error of another type escapes and does not pass
        // unnoticed.
        try {
            std::rethrow_exception(f.auth->error());
        } catch (const ApiException& e) {
            QCOMPARE(failureText(std::make_exception_ptr(e)), message);
            QCOMPARE(e.statusCode(), std::optional(401));
        }
        // A refused login returns before the invalidations, so the data of the account is left as
        // it was.
        QVERIFY(f.steps.isEmpty());
        QVERIFY(!f.auth->signedIn());

        // The failed state stays until the next operation.
        f.provider.login = json(200, {{"token", "T2"}});
        // Entering busy already empties the error message, and the final idle keeps it empty.
        QVERIFY(f.signIn());
        QCOMPARE(f.auth->errorMessage(), QString());
    }

    void signOutClearsEverythingEvenWhenTheVpnSideFails() {
        Fixture f;
        QVERIFY(f.signIn());
        // Drops the steps of the sign-in, so that the list below holds those of the sign-out
        // alone.
        f.steps.clear();
        f.vpnClearFails = true;
        runTask(f.auth->signOut());
        // "vpn" is recorded before the clearing throws. The rest is the order inside
        // clearSessionState, where the branding reset brings back the default name Halvex.
        QCOMPARE(f.steps, (QStringList{"vpn", "branding:Halvex", "profile", "servers"}));
        QVERIFY(!f.auth->signedIn());
        // The token is gone from the store, so logout ran although the step before it had failed.
        QVERIFY(!f.t->secrets->values.contains(ApiService::kAccessTokenKey));
        QCOMPARE(f.auth->phase(), AuthNotifier::Phase::idle);
    }

    void expiredSessionClearsLikeSignOutWithoutBusy() {
        Fixture f;
        QVERIFY(f.signIn());
        f.steps.clear();
        QSignalSpy phases(f.auth.get(), &AuthNotifier::stateChanged);
        QVERIFY(!f.auth->sessionExpired());
        // Called directly, without a rejected request. The tokens are therefore not checked here:
        // clearing them is the API client's part, done before this call.
        runTask(f.auth->handleSessionExpired());
        QCOMPARE(f.steps, (QStringList{"vpn", "branding:Halvex", "profile", "servers"}));
        QCOMPARE(phases.size(), 1);  // straight to idle
        QVERIFY(f.auth->sessionExpired());  // the sign-in screen tells why it is shown

        QVERIFY(f.signIn());
        QVERIFY(!f.auth->sessionExpired());
    }

    void refreshBrandingWhileSignedOutAsksNothing() {
        Fixture f;
        // Without an access token refreshBranding returns before it reaches the branding holder,
        // even with live set.
        runTask(f.auth->refreshBranding(true));
        QCOMPARE(f.provider.server.requests.size(), 0);
    }

    void disposedDuringSignOutChangesNothingAfterwards() {
        Fixture f;
        QVERIFY(f.signIn());
        f.steps.clear();
        // The closed gate stops signOut inside the tunnel clearing, the first of its waits.
        f.holdVpnClear = std::make_shared<detail::Gate>();
        bool done = false;
        auto pending = [&]() -> QCoro::Task<void> {
            co_await f.auth->signOut();
            done = true;
        }();
        // The task starts running when it is called, so it has already set busy and reached the
        // gate by this line.
        QCOMPARE(f.auth->phase(), AuthNotifier::Phase::busy);
        f.auth->dispose();
        // Resumes the clearing after the disposal. signOut still goes through logout and returns
        // at its check, before clearSessionState.
        f.holdVpnClear->open();
        QTRY_VERIFY(done);
        QCOMPARE(f.steps, QStringList{"vpn"});
        // Still busy, because the disposal emits nothing itself and no later phase change is
        // accepted.
        QCOMPARE(f.auth->phase(), AuthNotifier::Phase::busy);
    }

    void disposedDuringSignInAnswersFalse() {
        Fixture f;
        // The delay keeps the login waiting for its answer, so that the disposal below falls
        // inside that wait.
        f.provider.login.delayMs = 50;
        // Starts as true, so the false checked at the end can only come from signIn.
        bool answer = true;
        bool done = false;
        auto pending = [&]() -> QCoro::Task<void> {
            answer = co_await f.auth->signIn("ana", "pw");
            done = true;
        }();
        f.auth->dispose();
        QTRY_VERIFY(done);
        QVERIFY(!answer);
        // The provider accepted the login, yet a disposed notifier starts no resets.
        QVERIFY(f.steps.isEmpty());
    }

    void profileLoadsWhileSignedInAndReloadsWhenInvalidated() {
        Fixture f;
        auto& profile = f.t->scope->read(userProfileProvider);
        QCOMPARE(runTask(profile.profile()), std::nullopt);  // signed out: no request
        QCOMPARE(f.provider.server.count("/user/profile"), 0);

        QVERIFY(f.signIn());
        // The fixture's own callback only records the step, so the real holder, which found nobody
        // signed in before, is told here to load again.
        invalidateUserProfile(*f.t->scope);
        // The new load has started and waits for its answer, so its gate is still closed.
        QVERIFY(profile.loading());
        const std::optional<UserProfile> loaded = runTask(profile.profile());
        QVERIFY(loaded);
        // The provider sends " Active " with spaces and a capital, so this also covers the
        // tolerant reading of the status.
        QCOMPARE(loaded->status, AccountStatus::active);
        QCOMPARE(profile.username(), QStringLiteral("ana"));
        QVERIFY(!profile.hasExpiry());

        // A failure is shown as the load's error; the previous profile stays readable.
        f.provider.profile = json(500, {{"error", "Database down"}});
        profile.invalidate();
        // The load stores its exception and profile() rethrows it to whoever waits for the result.
        QVERIFY_THROWS_EXCEPTION(ApiException, runTask(profile.profile()));
        QCOMPARE(profile.errorMessage(), QStringLiteral("Database down"));
        QCOMPARE(profile.username(), QStringLiteral("ana"));
    }

    void profileLoadOvertakenByAnInvalidationIsDropped() {
        Fixture f;
        QVERIFY(f.signIn());
        auto& profile = f.t->scope->read(userProfileProvider);
        // The 80 ms are meant to let the sign-out and the second invalidation come before the
        // answer. The overtaken load then finds that it is no longer the current one and leaves
        // the shown profile alone.
        f.provider.profile.delayMs = 80;
        profile.invalidate();
        runTask(f.auth->signOut());
        invalidateUserProfile(*f.t->scope);  // as the slot's wiring does on sign-out
        // This waits for the newest load, which runs signed out and so has no profile to give.
        QCOMPARE(runTask(profile.profile()), std::nullopt);
        QTest::qWait(120);  // the first answer arrives and is dropped
        QVERIFY(!profile.hasProfile());
    }
};

namespace {

// Answers from public flags that a test may change between calls. With throws set, the capability
// query and the prompt fail, while isDeviceSupported still answers.
class ScriptedAuthenticator final : public LocalAuthenticator {
public:
    bool canCheck = false;
    bool supported = false;
    bool passes = false;
    bool throws = false;
    QStringList reasons;
    QCoro::Task<bool> canCheckBiometrics() override {
        // Thrown inside a coroutine, so the exception is kept in the task and reaches the caller
        // when it awaits the result.
        if (throws) throw std::runtime_error("no service");
        co_return canCheck;
    }
    QCoro::Task<bool> isDeviceSupported() override { co_return supported; }
    QCoro::Task<bool> authenticate(QString reason) override {
        // Recorded before the possible throw, so failed prompts are counted too.
        reasons.append(reason);
        if (throws) throw std::runtime_error("prompt failed");
        co_return passes;
    }
};

}  // namespace

// The lock setting kept in a bare preference store.
BiometricService::LockSetting lockIn(testing::FakePreferenceStore& store) {
    // Both functions hold the store by reference, so it must outlive the service. A setting that
    // was not stored reads as off.
    return {[&store] { return store.getBool("biometric_lock_enabled").value_or(false); },
            [&store](bool on) { store.setBool("biometric_lock_enabled", on); }};
}

// Every test declares the store before the service, so the service, whose lock setting refers to
// the store, is destroyed first.
class BiometricTest : public QObject {
    Q_OBJECT
private slots:
    void availabilityIsEitherAnswerAndFailuresReadAsNo_data() {
        QTest::addColumn<bool>("canCheck");
        QTest::addColumn<bool>("supported");
        QTest::addColumn<bool>("throws");
        QTest::addColumn<bool>("available");
        QTest::newRow("neither") << false << false << false << false;
        QTest::newRow("biometrics") << true << false << false << true;
        QTest::newRow("device credential") << false << true << false << true;
        // Both answers would be yes, so the expected false can only come from the exception.
        QTest::newRow("failure") << true << true << true << false;
    }
    void availabilityIsEitherAnswerAndFailuresReadAsNo() {
        QFETCH(bool, canCheck);
        QFETCH(bool, supported);
        QFETCH(bool, throws);
        testing::FakePreferenceStore store;
        auto platform = std::make_unique<ScriptedAuthenticator>();
        platform->canCheck = canCheck;
        platform->supported = supported;
        platform->throws = throws;
        // The factory moves the authenticator out, so a second call would hand over a null
        // pointer. The repeated isAvailable below depends on the service calling it once.
        BiometricService service(lockIn(store), [&] { return std::move(platform); }, [] { return QStringLiteral("why"); });
        QTEST(runTask(service.isAvailable()), "available");
        runTask(service.isAvailable());  // the one authenticator is kept
    }

    void lockGoesOnOnlyAfterAPassedCheck() {
        testing::FakePreferenceStore store;
        auto owned = std::make_unique<ScriptedAuthenticator>();
        // Ownership passes to the service when it calls the factory; this plain pointer still lets
        // the test change the script and is valid only while the service keeps the object.
        ScriptedAuthenticator* platform = owned.get();
        BiometricService service(lockIn(store), [&] { return std::move(owned); },
                                 [] { return QStringLiteral("Authenticate to access Acme"); });
        QVERIFY(!service.isEnabled());

        QVERIFY(!runTask(service.switchLock(true)));  // cancelled
        // A refused check writes nothing at all: the key stays absent instead of being stored as
        // false.
        QVERIFY(!store.contains("biometric_lock_enabled"));
        platform->throws = true;
        QVERIFY(!runTask(service.switchLock(true)));  // failed prompt
        QVERIFY(!store.contains("biometric_lock_enabled"));

        platform->throws = false;
        platform->passes = true;
        // switchLock answers the state of the lock afterwards, not whether the call worked: true
        // here, and false below for a successful switch-off.
        QVERIFY(runTask(service.switchLock(true)));
        QCOMPARE(store.values.value("biometric_lock_enabled"), QVariant(true));
        QCOMPARE(platform->reasons.last(), QStringLiteral("Authenticate to access Acme"));

        // Counted before switching off, so that an extra prompt would show as a difference.
        const int prompts = platform->reasons.size();
        QVERIFY(!runTask(service.switchLock(false)));  // off: at once, no prompt
        QCOMPARE(store.values.value("biometric_lock_enabled"), QVariant(false));
        QCOMPARE(platform->reasons.size(), prompts);
    }

    void thisPlatformReportsNotAvailable() {
        testing::FakePreferenceStore store;
        // Takes the real platform factory in place of the scripted one; on the platform the test
        // is built for, both the query and the prompt must answer no.
        BiometricService service(lockIn(store), createPlatformLocalAuthenticator, [] { return QString(); });
        QVERIFY(!runTask(service.isAvailable()));
        QVERIFY(!runTask(service.authenticate()));
    }
};

// The application object provides the event loop that the loopback server, the timers and the
// waiting tasks need.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    AccountTest account;
    BiometricTest biometric;
    // qExec returns the number of failures. The bitwise or evaluates both sides, where a logical
    // one would skip a suite after a failure, and the result is zero only if both are: 0 and 2
    // give 2.
    return QTest::qExec(&account, argc, argv) | QTest::qExec(&biometric, argc, argv);
}
#include "account_test.moc"
