// The account and help screens on screen, found by object name: the profile's states
// (loading, failed with retry, none, loaded with its optional dates and blocked message),
// dates in the app's language, and the help contacts — which links are opened, which are
// copied instead, and the empty state.

#include <QClipboard>
#include <QGuiApplication>
#include <QTest>

#include "core/branding/branding_service.h"
#include "core/l10n/app_localizations.h"
#include "core/platform/url_launcher.h"
#include "models/failures.h"
#include "providers/account_providers.h"
#include "providers/router_providers.h"
#include "providers/api_providers.h"
#include "providers/screen_context_source.h"
#include "qml_harness.h"
#include "services/api_service.h"
#include "task_runner.h"
#include "screens/account/account_dates.h"
#include "screens/help/help_contacts.h"
#include "widgets/motion.h"

using namespace halvex;

namespace {

// Records the links handed to the system and answers as told.
class FakeUrlLauncher final : public UrlLauncher {
public:
    // The link is recorded before the outcome is decided, so a test sees the attempt even when it
    // is refused or throws.
    bool open(const QUrl& url) override {
        opened.append(url);
        if (fails) throw std::runtime_error("no handler");
        return answer;
    }
    QList<QUrl> opened;
    bool answer = true;
    // Takes precedence over `answer`: when set, open() throws and returns nothing.
    bool fails = false;
};

UserProfile profile(const QString& username, AccountStatus status, std::optional<QDateTime> expires = {},
                    std::optional<QDateTime> created = {}) {
    return UserProfile{username, status, expires, created};
}

// Noon in local time, the zone AccountDates converts to, gives the same calendar day wherever the
// tests run. Midnight can be missing on a day when the clocks change.
QDateTime day(int year, int month, int dayOfMonth) {
    return QDateTime(QDate(year, month, dayOfMonth), QTime(12, 0), Qt::LocalTime);
}

}  // namespace

// Each test, and each data row, runs between its own init() and cleanup(), so it starts with a new
// harness and launcher. A test first puts its fakes and brand in place, then loads the screen,
// then finds items by object name.
class AccountHelpScreensTest : public QObject {
    Q_OBJECT

    std::unique_ptr<test::QmlHarness> _qml;
    // Shared with the scope's slot, so the test can set the answer and read the links while the
    // screen uses the same object.
    std::shared_ptr<FakeUrlLauncher> _launcher;
    // Counts profile loads, so a test can tell a real retry from a screen that only redraws.
    int _loads = 0;
    // Called anew on every load, so a test can change the outcome between two loads. It must be
    // set before the screen is loaded.
    std::function<std::optional<UserProfile>()> _answer;

    QString text(const QString& name) const {
        QQuickItem* item = _qml->find(name);
        // A missing item gives a text such as "<no account_initial>", so a failed comparison names
        // the item and is not mistaken for an empty text.
        return item ? item->property("text").toString() : QStringLiteral("<no %1>").arg(name);
    }
    bool shown(const QString& name) const { return !_qml->findAll(name).isEmpty(); }

    // The profile holder answers `_answer` (or throws what it throws) on every load.
    void serveProfile() {
        // Has to run before the screen is loaded, so that the screen finds this holder in the
        // slot. An exception from `_answer` travels through the coroutine's task to whoever awaits
        // the load.
        _qml->scope.scope->put(userProfileProvider,
                               makeHolder<UserProfileState>([this]() -> QCoro::Task<std::optional<UserProfile>> {
                                   ++_loads;
                                   co_return _answer();
                               }));
    }
    // Only the two contacts vary; name and colours are fixed. The branding is a process-wide
    // singleton, so cleanup() has to reset it or the next test would see these contacts.
    void brand(std::optional<QString> url, std::optional<QString> email) {
        BrandingService::instance().apply(
            Branding(QStringLiteral("Acme VPN"), 0xFF2563EB, 0xFF0F172A, std::nullopt, url, email));
    }

private slots:
    // Set once for the whole class; cleanup() does not undo it.
    void initTestCase() { Motion::instance().setReduced(true); }

    void init() {
        AppLocalizations::setLocale(QLocale(QLocale::English));
        _qml = std::make_unique<test::QmlHarness>();
        _launcher = std::make_shared<FakeUrlLauncher>();
        // The slot holds the base type, so the pointer is converted here, while `_launcher` keeps
        // the fake's own type for the checks.
        _qml->scope.scope->put(urlLauncherProvider, std::shared_ptr<UrlLauncher>(_launcher));
        _loads = 0;
    }
    void cleanup() {
        // The screen goes first, so that nothing on it is still bound to the brand and language
        // when they change back.
        _qml.reset();
        BrandingService::instance().reset();
        AppLocalizations::setLocale(QLocale(QLocale::English));
    }

    void loadedProfileShowsItsDetails_data() {
        QTest::addColumn<QString>("username");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("withExpiry");
        QTest::addColumn<bool>("withCreation");
        QTest::addColumn<QString>("initial");
        QTest::addColumn<QString>("statusText");
        QTest::addColumn<QString>("expires");
        // Only whether this is empty is checked: a filled key means that the blocked message must
        // be shown, but its wording is not compared.
        QTest::addColumn<QString>("blockedKey");
        QTest::newRow("active, both dates") << "ana" << int(AccountStatus::active) << true << true << "A" << "Active"
                                            << "Jan 5, 2026" << "";
        // Covers the fallbacks: an empty name gives "?" as the initial, and a missing expiry date
        // gives a sentence in place of a date.
        QTest::newRow("empty name, no dates") << "" << int(AccountStatus::active) << false << false << "?" << "Active"
                                              << "No expiry date" << "";
        QTest::newRow("suspended") << "zed" << int(AccountStatus::suspended) << true << false << "Z" << "Suspended"
                                   << "Jan 5, 2026" << "accountSuspendedMessage";
        // The initial has to be upper-cased as Unicode text: "é" becomes "É".
        QTest::newRow("expired") << "émile" << int(AccountStatus::expired) << true << true << "É" << "Expired"
                                 << "Jan 5, 2026" << "accountExpiredMessage";
        QTest::newRow("unknown") << "u" << int(AccountStatus::unknown) << false << true << "U" << "Unknown"
                                 << "No expiry date" << "accountInactiveMessage";
    }
    void loadedProfileShowsItsDetails() {
        QFETCH(QString, username);
        QFETCH(int, status);
        QFETCH(bool, withExpiry);
        QFETCH(bool, withCreation);
        QFETCH(QString, initial);
        QFETCH(QString, statusText);
        QFETCH(QString, expires);
        QFETCH(QString, blockedKey);
        _answer = [=] {
            // The status travels through the table as an int and is cast back here. The two fixed
            // days are what the expected texts "Jan 5, 2026" and "Nov 30, 2024" stand for.
            return profile(username, AccountStatus(status),
                           withExpiry ? std::optional(day(2026, 1, 5)) : std::nullopt,
                           withCreation ? std::optional(day(2024, 11, 30)) : std::nullopt);
        };
        serveProfile();
        QVERIFY(_qml->load("AccountScreen {}", QSize(900, 1000)));
        // The profile arrives asynchronously, so this check polls. Once the name is there the
        // other details belong to the same loaded state and are compared directly.
        QTRY_VERIFY(shown("account_username"));
        QCOMPARE(text("account_username"), username);
        QCOMPARE(text("account_initial"), initial);
        QCOMPARE(text("account_status_text"), statusText);
        QCOMPARE(text("account_expires"), expires);
        QCOMPARE(shown("account_member_since"), withCreation);
        // Without a creation date the item may not exist, and text() would return its "<no ...>"
        // marker.
        if (withCreation) QCOMPARE(text("account_created"), QStringLiteral("Nov 30, 2024"));
        QCOMPARE(shown("account_blocked_message"), !blockedKey.isEmpty());
        QVERIFY(!shown("account_error"));
    }

    void failedLoadShowsTheMessageAndRetries() {
        bool fail = true;
        // Captured by reference, so the change to `fail` further down reaches the answer already
        // being served.
        _answer = [&fail]() -> std::optional<UserProfile> {
            if (fail) throw ApiException(api_failure::kProvider, QStringLiteral("The server is unreachable."));
            return profile(QStringLiteral("ana"), AccountStatus::active);
        };
        serveProfile();
        QVERIFY(_qml->load("AccountScreen {}", QSize(900, 1000)));
        QTRY_VERIFY(shown("account_error"));
        // Looks for the provider's text inside the message, which leaves room for other words
        // round it.
        QVERIFY(_qml->find("account_error")->property("message").toString().contains("The server is unreachable."));
        // Must change before the click, because the click starts the load that reads it.
        fail = false;
        _qml->click(_qml->find("error_retry_button"));
        QTRY_VERIFY(shown("account_username"));
        // One load from opening the screen and one from the button; a higher count would mean that
        // the screen loads again by itself.
        QCOMPARE(_loads, 2);
        QVERIFY(!shown("account_error"));
    }

    void noProfileOffersARetry() {
        // The load succeeds but brings no profile. This is a different path from an exception, and
        // it ends in the same error item with a fixed text.
        _answer = [] { return std::optional<UserProfile>(); };
        serveProfile();
        QVERIFY(_qml->load("AccountScreen {}", QSize(900, 1000)));
        QTRY_VERIFY(shown("account_error"));
        QCOMPARE(_qml->find("account_error")->property("message").toString(), QStringLiteral("Unable to load profile"));
    }

    void settingsAndHelpOpenOnTop() {
        _answer = [] { return profile(QStringLiteral("ana"), AccountStatus::active); };
        serveProfile();
        // A stored session, so the router lets the pages open.
        _qml->scope.secrets->values.insert(QString::fromLatin1(ApiService::kAccessTokenKey), QStringLiteral("T1"));
        // The token has to be in the secret store before init() runs, and the client has to be
        // signed in before the router is asked to go anywhere.
        test::runTask(_qml->scope.scope->read(apiServiceProvider).init());
        Router& router = _qml->scope.scope->read(routerProvider);
        router.go(QStringLiteral("/account"));
        QVERIFY(_qml->load("AccountScreen {}", QSize(900, 1000)));
        QTRY_VERIFY(shown("account_help"));
        _qml->click(_qml->find("account_settings"));
        QCOMPARE(router.location(), QStringLiteral("/settings"));
        // The harness shows AccountScreen directly, not what the router points to, so the help
        // entry can still be clicked after the location has moved to /settings.
        _qml->click(_qml->find("account_help"));
        QCOMPARE(router.location(), QStringLiteral("/help"));
        // The full stack shows that each page was put on top of the last one; location() alone
        // would look the same if a page had been replaced.
        QCOMPARE(router.stack(), QStringList({"/account", "/settings", "/help"}));
    }

    void datesFollowTheAppLanguage_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QDateTime>("time");
        QTest::addColumn<QString>("expected");
        QTest::newRow("English") << "en" << day(2026, 1, 5) << "Jan 5, 2026";
        // The region is dropped before the pattern is chosen, so "en_GB" also gets the month
        // first.
        QTest::newRow("English, region") << "en_GB" << day(2026, 12, 25) << "Dec 25, 2026";
        // The expected text comes from QLocale itself, so the month name and digits match the
        // locale data of the Qt in use. What the row fixes is the day-first pattern.
        QTest::newRow("Arabic") << "ar" << day(2026, 1, 5) << QLocale(QStringLiteral("ar")).toString(QDate(2026, 1, 5), "d MMM yyyy");
        // An invalid time takes the ISO branch of format(), where toString() gives an empty
        // string, so the result is empty too.
        QTest::newRow("no date") << "en" << QDateTime() << "";
    }
    void datesFollowTheAppLanguage() {
        QFETCH(QString, language);
        QFETCH(QDateTime, time);
        QFETCH(QString, expected);
        QCOMPARE(AccountDates::format(time, language), expected);
    }

    void helpLinks_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("launcherAnswer");
        QTest::addColumn<QString>("openedLink");  // "" = nothing handed to the system
        QTest::addColumn<QString>("copied");      // "" = nothing copied
        // The spaces round the address are trimmed both for display and for opening.
        QTest::newRow("https opens") << "  https://help.example.com/faq " << true << "https://help.example.com/faq" << "";
        // Only https is handed to the system. For the other schemes the launcher would answer
        // true, so an empty `openedLink` shows that it was not asked.
        QTest::newRow("http is copied") << "http://help.example.com" << true << "" << "http://help.example.com";
        QTest::newRow("file is copied") << "file:///etc/passwd" << true << "" << "file:///etc/passwd";
        QTest::newRow("javascript is copied") << "javascript:alert(1)" << true << "" << "javascript:alert(1)";
        // The one row with both columns filled: the link is tried first, and copied after the
        // launcher answers false.
        QTest::newRow("no handler: copied") << "https://help.example.com" << false << "https://help.example.com"
                                            << "https://help.example.com";
    }
    void helpLinks() {
        QFETCH(QString, url);
        QFETCH(bool, launcherAnswer);
        QFETCH(QString, openedLink);
        QFETCH(QString, copied);
        // A known text in the clipboard makes "nothing was copied" something that can be checked.
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
        _launcher->answer = launcherAnswer;
        brand(url, std::nullopt);
        QVERIFY(_qml->load("HelpScreen {}", QSize(700, 800)));
        QCOMPARE(text("help_support_url_value"), url.trimmed());
        QVERIFY(!shown("help_support_email"));
        _qml->click(_qml->find("help_support_url_open"));
        // A fixed wait, because some rows expect that nothing is opened, and polling for that
        // would pass at once.
        QTest::qWait(50);
        QCOMPARE(_launcher->opened.isEmpty() ? QString() : _launcher->opened.first().toString(), openedLink);
        QCOMPARE(QGuiApplication::clipboard()->text(), copied.isEmpty() ? QStringLiteral("before") : copied);
        // In rows without a copy the snack bar item must still be found with an empty text; a
        // missing one would give the "<no ...>" marker.
        QCOMPARE(text("snack_bar_text"), copied.isEmpty() ? QString() : QStringLiteral("Copied"));
    }

    void helpMailOpensAMailtoLinkAndCopies() {
        brand(std::nullopt, QStringLiteral(" support@example.com "));
        QVERIFY(_qml->load("HelpScreen {}", QSize(700, 800)));
        QVERIFY(!shown("help_support_url"));
        QCOMPARE(text("help_support_email_value"), QStringLiteral("support@example.com"));
        _qml->click(_qml->find("help_support_email_open"));
        // Compares the whole list, so a second link or a leftover space in the address would fail
        // here.
        QCOMPARE(_launcher->opened, QList<QUrl>{QUrl(QStringLiteral("mailto:support@example.com"))});
        _qml->click(_qml->find("help_support_email_copy"));
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("support@example.com"));
        QTRY_COMPARE(text("snack_bar_text"), QStringLiteral("Copied"));
        // Set only after the mail checks, which need a launcher that works. The exception has to
        // come back from open() as false.
        _launcher->fails = true;  // a failing handler counts as not opened
        QVERIFY(!HelpContacts().open(QUrl(QStringLiteral("https://example.com"))));
    }

    void helpWithoutContactsSaysSo() {
        brand(std::nullopt, std::nullopt);
        QVERIFY(_qml->load("HelpScreen {}", QSize(700, 800)));
        QVERIFY(shown("help_empty"));
        QCOMPARE(text("help_empty"),
                 QStringLiteral("Your provider has not published any support contact details yet."));
        QVERIFY(!shown("help_support_url"));
        QVERIFY(!shown("help_support_email"));
    }
};

// Supplies main() and the application object, which must exist before the clipboard or a screen is
// used.
QTEST_MAIN(AccountHelpScreensTest)
#include "account_help_screens_test.moc"
