/*
 * Builds a ConnectionOrchestrator whose callbacks read and write the rig's own members. The
 * constructor prepares the API client, signed in unless told otherwise, and the notifications. A
 * test then adjusts the provider, servers, preferences or timings and calls start(), which creates
 * the orchestrator. connect() and disconnect() use that pointer, so start() must come first.
 * Results are read from the feedback list, the counters, the recorded requests and the shown
 * notifications.
 */
#pragma once
// The orchestrator with real parts around it: the API client against a scripted
// provider on loopback, the VPN connection over a scripted WireGuard engine, the
// notification service over a recording plug-in. Every duration is shortened.

#include "core/platform/testing/fakes.h"
#include "models/failures.h"
#include "services/api_service.h"
#include "core/vpn/auto_connect_failure.h"
#include "services/notifications/testing/fake_desktop_notifier.h"
#include "services/notifications/vpn_notification_service.h"
#include "core/vpn/connection_orchestrator.h"
#include "http_test_server.h"
#include "scripted_vpn_service.h"
#include "task_runner.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <memory>

namespace halvex::test {

using namespace std::chrono_literals;

// Only the fields given here are set; the address is loopback for each server.
inline VpnServer server(const QString& id, const QString& name, bool online = true, bool wg = true) {
    VpnServer s;
    s.id = id;
    s.name = name;
    s.ip = QStringLiteral("127.0.0.1");
    s.online = online;
    s.wireGuard = wg;
    return s;
}

inline HttpResponse jsonAnswer(int status, const QJsonObject& body) {
    // The remaining response fields keep their defaults, so the answer is immediate unless the
    // caller sets delayMs, as the profile answer does.
    return HttpResponse{status, QJsonDocument(body).toJson(QJsonDocument::Compact)};
}

// A body that is not a JSON object gives an empty object.
inline QJsonObject bodyOf(const HttpRequest& r) { return QJsonDocument::fromJson(r.body).object(); }

// The provider as the tests script it.
struct ScriptedProvider {
    QString accountStatus = QStringLiteral("active");
    int profileDelayMs = 0;
    // Any value but 200 turns the answer of /vpn/wg/connect into that status with
    // `wgConnectError`: 403 gives {"error": "Device limit reached."}.
    int wgConnectStatus = 200;
    QString wgConnectError = QStringLiteral("Device limit reached.");
    QJsonArray servers;  // what /vpn/servers lists


    // Reads the fields anew for each request, so a change in mid-test shows in the next answer.
    // The login accepts any name and password.
    HttpResponse answer(const HttpRequest& r) const {
        if (r.path == QLatin1String("/auth/login")) return jsonAnswer(200, {{"token", "T1"}, {"refresh_token", "R1"}});
        if (r.path == QLatin1String("/user/profile")) {
            HttpResponse a = jsonAnswer(200, {{"username", "ana"}, {"status", accountStatus}});
            a.delayMs = profileDelayMs;
            return a;
        }
        if (r.path == QLatin1String("/vpn/servers")) return jsonAnswer(200, {{"servers", servers}});
        if (r.path == QLatin1String("/vpn/wg/connect")) {
            if (wgConnectStatus != 200) return jsonAnswer(wgConnectStatus, {{"error", wgConnectError}});
            return jsonAnswer(200, {{"interface", QJsonObject{{"address", "10.8.0.5/32"}, {"dns", "10.8.0.1"}}},
                                    {"peer", QJsonObject{{"public_key", "PEER"}, {"endpoint", "127.0.0.1:51820"}}}});
        }
        // Paths without a script succeed, so side requests do not fail a test that is about
        // something else.
        return jsonAnswer(200, {{"ok", true}});
    }
};

class OrchestratorRig {
public:
    explicit OrchestratorRig(bool signIn = true) {
        api = std::make_shared<ApiService>(http.baseUrl(), preferences, secrets, clock, apiTimings());
        runTask(api->init());
        if (signIn) runTask(api->login(QStringLiteral("ana"), QStringLiteral("pw")));

        MobileNotificationDelegate::Dependencies delegateDeps;
        delegateDeps.plugin = notifier;
        delegateDeps.tapActions = &notifications.tapActions();
        delegateDeps.brandName = [] { return QStringLiteral("Example VPN"); };
        notifications.setDelegate(std::make_shared<MobileNotificationDelegate>(std::move(delegateDeps)));
        runTask(notifications.setEnabled(true));
    }

    ~OrchestratorRig() {
        // Disposed while the API client, the server and the other parts still exist, since the
        // wait below may still run code that uses them.
        if (orchestrator) orchestrator->dispose();
        settle(30);  // lets detached work of the test end before the parts go
    }

    // Starts the service and the orchestrator; the orchestrator's first sync runs.
    ConnectionOrchestrator& start() {
        // The VPN service is initialized before the orchestrator that depends on it is made.
        runTask(vpn->initialize());
        ConnectionOrchestrator::Dependencies deps;
        deps.api = api;
        deps.vpn = vpn;
        deps.autoConnectFailure = failure;
        deps.systemControl = std::make_shared<NoSystemVpnControl>();
        // These are plain pointers into the rig, so the orchestrator must not outlive it.
        deps.preferences = &preferences;
        deps.clock = &clock;
        deps.packageInfo = &packageInfo;
        deps.notifications = &notifications;
        // A copy: co_return of a member would move it out.
        deps.servers = [this]() -> QCoro::Task<QList<VpnServer>> { co_return QList<VpnServer>(serverList); };
        // Takes the first online server in list order instead of measuring distance: from an
        // offline "a" and an online "b" it gives "b". The call is counted even when no server is
        // online.
        deps.nearestServer = [this](QList<VpnServer> list) -> QCoro::Task<std::optional<VpnServer>> {
            ++nearestCalls;
            for (const VpnServer& s : list)
                if (s.online) co_return s;
            co_return std::nullopt;
        };
        deps.invalidateProfile = [this] { ++profileInvalidations; };
        // The settings store stands in as the bare preference it keeps.
        deps.autoConnectSetting = [this] { return preferences.getBool(QStringLiteral("vpn_auto_connect")).value_or(false); };
        deps.setAutoConnectSetting = [this](bool on) -> QCoro::Task<void> {
            preferences.setBool(QStringLiteral("vpn_auto_connect"), on);
            co_return;
        };
        // Removing the key, not storing false, is enough: the auto-connect callback above reads a
        // missing key as false.
        deps.resetSettingsForSignOut = [this]() -> QCoro::Task<void> {
            ++optionResets;
            preferences.remove(QStringLiteral("vpn_auto_connect"));
            preferences.remove(QStringLiteral("vpn_kill_switch"));
            co_return;
        };
        deps.feedback = [this](ConnectionOrchestrator::Feedback f) { feedback.append(feedbackName(f)); };
        // Copied here, so a test that wants other timings must change them before start().
        deps.timings = timings;
        orchestrator = std::make_unique<ConnectionOrchestrator>(std::move(deps));
        settle();
        return *orchestrator;
    }

    // Runs the event loop for a while (status events, detached work).
    static void settle(int ms = 60) { QTest::qWait(ms); }

    // Connect, swallowing nothing: the caller sees the failure.
    void connect(const VpnServer& s) { runTask(orchestrator->connect(s)); }
    // Also waits for the status events that follow; connect() does not, so call settle() before
    // checking late effects of a connect.
    void disconnect() {
        runTask(orchestrator->disconnect());
        settle();
    }

    // Takes the path without the "/api" prefix, as in requests("/vpn/wg/connect").
    int requests(const QString& path) const { return http.count(path); }
    QStringList shows() const { return notifier->shows(); }

    static QString feedbackName(ConnectionOrchestrator::Feedback f) {
        switch (f) {
        case ConnectionOrchestrator::Feedback::connected: return QStringLiteral("connected");
        case ConnectionOrchestrator::Feedback::disconnected: return QStringLiteral("disconnected");
        case ConnectionOrchestrator::Feedback::failed: return QStringLiteral("failed");
        }
        // Reached only by a value outside the cases above, and gives an empty name.
        return {};
    }

    // Static because the constructor needs it while the rig is being built. Fields not set here
    // keep their defaults.
    static ApiTimings apiTimings() {
        ApiTimings t;
        t.firstAttempt = 2000ms;
        t.guard = 4000ms;
        return t;
    }

    // The order of these members matters, since they are initialized from top to bottom. The
    // server's handler reads `provider`; `scripted` needs the preferences, the clock and the port
    // of the running server; `vpn` and `wg` are taken from `scripted`.
    ScriptedProvider provider;
    HttpTestServer http{[this](const HttpRequest& r) { return provider.answer(r); }};
    testing::FakePreferenceStore preferences;
    testing::FakeSecretStore secrets;
    testing::FakeClock clock;
    testing::FakePackageInfo packageInfo;
    std::shared_ptr<ApiService> api;
    // The "/ip" address leads to the scripted provider too, which has no case for it and answers
    // {"ok": true}.
    ScriptedVpnService scripted{preferences, clock, http.baseUrl() + QStringLiteral("/ip")};
    std::shared_ptr<VpnConnection> vpn = scripted.service;
    testing::FakeWireGuardEngine* wg = scripted.wg;
    std::shared_ptr<testing::FakeDesktopNotifier> notifier = std::make_shared<testing::FakeDesktopNotifier>();
    VpnNotificationService notifications;
    std::shared_ptr<AutoConnectFailure> failure = std::make_shared<AutoConnectFailure>();
    QList<VpnServer> serverList;
    ConnectionOrchestrator::Timings timings = [] {
        ConnectionOrchestrator::Timings t;
        t.notificationGuard = 20ms;
        t.providerNotice = 1000ms;
        t.serverListWait = 500ms;
        return t;  // the quiet window and the throttle run on the fake clock
    }();
    QStringList feedback;
    int nearestCalls = 0;
    int profileInvalidations = 0;
    int optionResets = 0;
    // Declared last so that it is destroyed first, before the members its dependencies point to.
    std::unique_ptr<ConnectionOrchestrator> orchestrator;
};

}  // namespace halvex::test
