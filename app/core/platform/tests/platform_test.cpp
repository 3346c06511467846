// The app scope, the preference file and the time-limit helper.

#include "core/platform/async.h"
#include "core/platform/preference_store.h"
#include "core/platform/secret_store.h"
#include "core/platform/testing/test_scope.h"
#include "task_runner.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace halvex;
using namespace std::chrono_literals;
using halvex::test::runTask;

namespace {

// Counts its dispose calls in a counter the test owns. Destruction alone does not count, so the
// number tells a proper dispose from a mere delete.
class Holder : public QObject {
    Q_OBJECT
public:
    explicit Holder(int* disposed) : _disposed(disposed) {}
    void dispose() { ++*_disposed; }
    int serial = 0;

private:
    int* _disposed;
};

// These are file-wide because the slot below is a namespace-level constant, whose builder cannot
// capture the locals of a test. The test that uses the slot sets both to 0 first.
int g_created = 0;
int g_disposed = 0;

const Slot<Holder> holderSlot("holderSlot", [](AppScope&) {
    auto h = makeHolder<Holder>(&g_disposed);
    // The first holder built gets serial 1 and the next one 2, so a test can tell a rebuilt holder
    // from a kept one.
    h->serial = ++g_created;
    return h;
});

extern const Slot<int> loopSlot;
// The builder reads the very slot it is building, a cycle that the scope has to break with an
// exception instead of recursing without end.
const Slot<int> loopSlot("loopSlot", [](AppScope& scope) { return std::make_shared<int>(scope.read(loopSlot)); });

}  // namespace

class PlatformTest : public QObject {
    Q_OBJECT
private slots:
    void scopeKeepsEachHolderUntilInvalidated() {
        g_created = g_disposed = 0;
        testing::TestScope t;
        AppScope& scope = *t.scope;
        Holder* first = &scope.read(holderSlot);
        // The addresses are compared, not the contents: a second read must return the same object
        // and must not run the builder again.
        QCOMPARE(&scope.read(holderSlot), first);
        QCOMPARE(g_created, 1);

        QStringList invalidated;
        connect(&scope, &AppScope::slotInvalidated, this, [&](const QString& n) { invalidated << n; });
        scope.invalidate(holderSlot);
        QCOMPARE(g_disposed, 1);
        QCOMPARE(invalidated, QStringList{"holderSlot"});
        // After invalidate the next read runs the builder once more, which raises g_created from 1
        // to 2.
        QCOMPARE(scope.read(holderSlot).serial, 2);

        // This holder bypasses the slot's builder, so g_created stays at 2; the serial 99 marks it
        // as the one that was put in.
        auto fake = makeHolder<Holder>(&g_disposed);
        fake->serial = 99;
        scope.put(holderSlot, fake);
        QCOMPARE(scope.read(holderSlot).serial, 99);
        // One dispose came from invalidate and the second from put, which drops the holder with
        // serial 2.
        QCOMPARE(g_disposed, 2);  // the one it replaced
        QVERIFY_THROWS_EXCEPTION(std::logic_error, scope.read(loopSlot));
        // A build that failed must leave nothing behind in the slot.
        QVERIFY(!scope.holds(loopSlot));
    }

    void scopeHandsOutItsPlugins() {
        testing::TestScope t;
        t.scope->preferences().setString("k", "v");
        QCOMPARE(t.preferences->values.value("k"), QVariant("v"));
        // The cast turns the fake into its Clock base, so both sides have the same pointer type
        // and the comparison is by identity.
        QCOMPARE(&t.scope->clock(), static_cast<Clock*>(t.clock.get()));
        QCOMPARE(t.scope->channels(), t.channels.get());
        QCOMPARE(t.scope->config().apiBaseUrl, QString(AppConfig::kDefaultApiBaseUrl));
    }

    void configFromEnvironmentThenPreferencesThenDefault() {
        testing::FakePreferenceStore prefs;
        // Variables set on the machine that runs the tests would otherwise hide the default
        // checked first.
        qunsetenv(AppConfig::kApiBaseUrlEnv);
        qunsetenv(AppConfig::kPublicIpUrlEnv);
        QCOMPARE(AppConfig::resolve(prefs).apiBaseUrl, QString("http://127.0.0.1:8787/api"));
        QCOMPARE(AppConfig::resolve(prefs).publicIpUrl, QString("http://127.0.0.1:8787/ip"));
        prefs.values[AppConfig::kApiBaseUrlKey] = "https://vpn.example/api";
        QCOMPARE(AppConfig::resolve(prefs).apiBaseUrl, QString("https://vpn.example/api"));
        // With no setting of its own, the public IP address follows the API base: a base ending in
        // /api gives the same host with /ip.
        QCOMPARE(AppConfig::resolve(prefs).publicIpUrl, QString("https://vpn.example/ip"));
        // The preference stored above is still there, so this shows that the environment wins over
        // it.
        qputenv(AppConfig::kApiBaseUrlEnv, "http://127.0.0.1:9/api");
        QCOMPARE(AppConfig::resolve(prefs).apiBaseUrl, QString("http://127.0.0.1:9/api"));
        QCOMPARE(AppConfig::resolve(prefs).publicIpUrl, QString("http://127.0.0.1:9/ip"));
        prefs.values[AppConfig::kPublicIpUrlKey] = "https://echo.example/";
        // An explicit public IP address wins over the one derived from the API base, even while
        // that base comes from the environment.
        QCOMPARE(AppConfig::resolve(prefs).publicIpUrl, QString("https://echo.example/"));
        // The environment belongs to the whole process, so a value left here would reach whatever
        // runs after this test.
        qunsetenv(AppConfig::kApiBaseUrlEnv);
    }

    void preferenceFileKeepsTypesAcrossRestarts() {
        QTemporaryDir dir;
        // The temporary directory has no "sub" folder yet, so the store has to create it before it
        // can write.
        const QString path = dir.filePath("sub/preferences.json");
        {
            JsonFilePreferenceStore store(path);
            store.setString("s", "text");
            store.setBool("b", true);
            // The number is above the 32-bit limit of 2,147,483,647 but below 2^53, so it needs a
            // 64-bit integer and still fits a JSON double exactly.
            store.setInt("i", 1'800'000'000'123);
            store.setDouble("d", 1.5);
            store.setString("gone", "x");
            store.remove("gone");
        }
        // The first store is gone by now, so whatever this one returns was read from the file.
        JsonFilePreferenceStore store(path);
        QCOMPARE(store.getString("s"), std::optional<QString>("text"));
        QCOMPARE(store.getBool("b"), std::optional(true));
        QCOMPARE(store.getInt("i"), std::optional<qint64>(1'800'000'000'123));
        QCOMPARE(store.getDouble("d"), std::optional(1.5));
        QVERIFY(!store.contains("gone"));
        // A value of another type reads as absent rather than as a wrong value.
        QVERIFY(!store.getBool("s"));
        QVERIFY(!store.getString("b"));
        // The stored 1.5 is not a whole number, so it must read as absent rather than be rounded.
        QVERIFY(!store.getInt("d"));
        // Neither the group nor other users may read the file, so masking with their read bits
        // must leave nothing.
        QCOMPARE(QFile(path).permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
    }

    void unreadablePreferenceFileStartsEmpty() {
        QTemporaryDir dir;
        const QString path = dir.filePath("preferences.json");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("{not json");
        file.close();
        JsonFilePreferenceStore store(path);
        QVERIFY(!store.contains("anything"));
        store.setBool("ok", true);
        // A second store opens the file while the first still exists, so the broken content must
        // have been replaced by the time setBool returned.
        QCOMPARE(JsonFilePreferenceStore(path).getBool("ok"), std::optional(true));
    }

    void protectedStoreAnswersOrFailsInTime() {
        // Machines without a platform store (a headless box) must fail, never hang.
        KeychainSecretStore store(QStringLiteral("Halvex test"), 2000ms);
        QElapsedTimer elapsed;
        elapsed.start();
        try {
            runTask(store.read(QStringLiteral("probe")), 6000);
        } catch (const SecretStoreError&) {
        }
        // A value and a SecretStoreError are both accepted; what counts is the time, with 4000 ms
        // being twice the 2000 ms given to the store.
        QVERIFY(elapsed.elapsed() < 4000);
    }

    void timeLimits() {
        auto slow = []() -> QCoro::Task<int> {
            co_await sleepFor(300ms);
            co_return 1;
        };
        auto failing = []() -> QCoro::Task<int> {
            co_await sleepFor(10ms);
            throw std::runtime_error("broken");
        };
        QCOMPARE(runTask(withTimeout(slow(), 2000ms, "slow")), 1);
        try {
            // The task needs 300 ms, so the limit of 50 ms runs out first and its text becomes the
            // exception's message.
            runTask(withTimeout(slow(), 50ms, "too slow"));
            QFAIL("expected a time-out");
        } catch (const TimeoutException& e) {
            QCOMPARE(e.message(), QString("too slow"));
        }
        // The task fails after 10 ms, well within its limit, so its own exception has to come
        // through.
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, runTask(withTimeout(failing(), 2000ms, "x")));
        // About 250 ms of the abandoned task's sleep remain after the time-out. Waiting 350 ms
        // with the event loop running lets it resume and end inside this test.
        QTest::qWait(350);  // the abandoned task finishes quietly
    }
};

QTEST_GUILESS_MAIN(PlatformTest)
#include "platform_test.moc"
