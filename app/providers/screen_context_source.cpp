/*
 * Gives the screens their link to the running app. A source function is registered while the
 * program starts; each time it is asked, it finds the current scope and builds a context over it.
 * The context holds a few values and pointers taken at once, and callbacks that read a slot only
 * when they are called.
 */
#include "providers/screen_context_source.h"

#include <QDir>
#include <QFileDialog>
#include <QStandardPaths>

#include "core/l10n/app_localizations.h"
#include "core/platform/url_launcher.h"
#include "providers/account_providers.h"
#include "providers/api_providers.h"
#include "providers/router_providers.h"
#include "providers/settings_providers.h"
#include "providers/update_providers.h"
#include "providers/connection_orchestrator_providers.h"
#include "screens/vpn/vpn_screen_port.h"

namespace halvex {

const Slot<UrlLauncher> urlLauncherProvider("urlLauncherProvider",
                                            [](AppScope&) { return std::make_shared<DesktopUrlLauncher>(); });

const Slot<DiagnosticsSaveLocation> diagnosticsSaveLocationProvider(
    "diagnosticsSaveLocationProvider", [](AppScope&) {
        // The dialog has no parent window and opens in the documents folder with the suggested
        // name filled in. Cancelling it gives an empty string. Folder and filter text are looked
        // up for each dialog.
        return std::make_shared<DiagnosticsSaveLocation>([](const QString& suggestedName) {
            const QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
            return QFileDialog::getSaveFileName(nullptr, QString(), QDir(folder).filePath(suggestedName),
                                                AppLocalizations::translate(QStringLiteral("textFiles")));
        });
    });

ScreenContext screenContextOf(AppScope& scope) {
    // The callbacks below keep this pointer, so a context must not be used after its scope is
    // gone.
    AppScope* s = &scope;
    ScreenContext app;
    app.config = scope.config();
    app.updateTimings = scope.timings().update;
    app.channels = scope.channels();
    app.packageInfo = &scope.packageInfo();
    app.preferences = &scope.preferences();
    app.vpnScreen = [s] { return s->readShared(vpnScreenPortProvider); };
    // The return type is spelled out because a lambda would otherwise deduce a plain value and try
    // to copy the holder.
    app.connectionOrchestrator = [s]() -> ConnectionOrchestrator& { return s->read(connectionOrchestratorProvider); };
    app.settings = [s]() -> SettingsNotifier& { return s->read(settingsProvider); };
    app.auth = [s]() -> AuthNotifier& { return s->read(authNotifierProvider); };
    app.router = [s]() -> Router& { return s->read(routerProvider); };
    app.appVersionLabel = [s] { return s->read(appVersionProvider).label(); };
    app.updateService = [s] { return s->readShared(updateServiceProvider); };
    app.updateInstaller = [s] { return s->readShared(updateInstallerProvider); };
    app.urlLauncher = [s]() -> UrlLauncher& { return s->read(urlLauncherProvider); };
    app.diagnosticsSaveLocation = [s]() -> DiagnosticsSaveLocation& {
        return s->read(diagnosticsSaveLocationProvider);
    };
    // These two peek instead of reading, so they can answer null and the caller has to check for
    // it.
    app.apiServiceIfMade = [s]() -> const ApiService* { return s->peek(apiServiceProvider); };
    app.userProfileIfMade = [s]() -> const UserProfileState* { return s->peek(userProfileProvider); };
    return app;
}

namespace {

// The screens see the running scope, whichever it is when they ask.
[[maybe_unused]] const bool screenContextSourceSet = [] {
    setScreenContextSource([]() -> std::optional<ScreenContext> {
        AppScope* scope = AppScope::current();
        if (!scope) return std::nullopt;
        return screenContextOf(*scope);
    });
    return true;
}();

}  // namespace

}  // namespace halvex
