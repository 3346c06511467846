// The branding slots of the app scope and the start-up step that fills them.

#include "providers/branding_providers.h"

#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>

#include "core/l10n/app_localizations.h"
#include "core/platform/testing/test_scope.h"

using namespace halvex;

// Runs against the shared BrandingService instance, so state has to be cleared between the tests.
class BrandingProvidersTest : public QObject {
    Q_OBJECT
private slots:
    // The instance outlives each test. Its preferences are detached before the reset, so the reset
    // works without the finished test's store.
    void cleanup() {
        BrandingService::instance().setPreferences(nullptr);
        BrandingService::instance().reset();
    }

    void startUpLoadsTheCachedBrandIntoEverySlot() {
        AppConfig config;
        config.apiBaseUrl = QStringLiteral("https://api.acme.test/api");
        testing::TestScope t(config);
        const QString logo = QStringLiteral("https://acme.test/logo.png");
        const Branding cached("Acme", 0xFFFFEB3B, 0xFF111827, logo);
        t.preferences->setValue(BrandingService::kBrandingKey,
                                QString::fromUtf8(QJsonDocument(cached.toJson()).toJson()));
        // All coverage in band 0 describes a black logo. The url stored beside the tone ties it to
        // the record's logo.
        QJsonObject tone = LogoTone(2.0, LogoTone::Histogram{1.0}).toJson();
        tone.insert("url", logo);
        t.preferences->setValue(BrandingService::kLogoToneKey,
                                QString::fromUtf8(QJsonDocument(tone).toJson()));

        QCOMPARE(initBranding(*t.scope), cached);
        // No website setting is stored here, so the host is taken from apiBaseUrl, without its
        // path.
        QCOMPARE(AppLocalizations::providerWebsiteHost(), QStringLiteral("api.acme.test"));

        auto& notifier = t.scope->read(brandingProvider);
        QCOMPARE(notifier.state(), cached);
        QCOMPARE(t.scope->read(logoToneProvider).url(), logo);
        // Compares addresses: the notifier must work on the scope's own slot, not on a copy.
        QCOMPARE(notifier.logoTone(), &t.scope->read(logoToneProvider));

        auto& shown = t.scope->read(brandLogoShownProvider);
        QVERIFY(shown.shown());
        // Attached after the first read, so the single change counted below is the one caused by
        // the failed logo.
        QSignalSpy changes(&shown, &BrandLogoShown::changed);
        t.scope->read(brandLogoFailedProvider).set(logo);
        QVERIFY(!shown.shown());
        QCOMPARE(changes.size(), 1);

        // Sign-out: the default record everywhere and the cache removed.
        notifier.reset();
        QCOMPARE(notifier.state(), Branding());
        QVERIFY(!t.preferences->value(BrandingService::kBrandingKey).isValid());
        QVERIFY(!shown.shown());
    }

    void websiteHostSettingWinsOverTheApiHost() {
        testing::TestScope t;
        // The stored value has a space on each side and the expected host has none, so the setting
        // is also shown to be trimmed.
        t.preferences->setValue(AppLocalizations::kWebsiteKey, QStringLiteral(" acme.test "));
        initBranding(*t.scope);
        QCOMPARE(AppLocalizations::providerWebsiteHost(), QStringLiteral("acme.test"));
    }
};

QTEST_GUILESS_MAIN(BrandingProvidersTest)
#include "branding_providers_test.moc"
