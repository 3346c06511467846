/*
 * Backs the settings screen's version label, language choice, update check and sign-out. The last
 * two run as coroutines that can outlive the model, so each holds a guarded pointer to it and its
 * own copy of the context. An update check ends either in a prompt or in an updateCheckAnswered
 * text key.
 */
#include "screens/settings/settings_screen_model.h"

#include <QDebug>
#include <QLocale>
#include <QQuickItem>

#include "core/l10n/app_localizations.h"
#include "core/platform/async.h"
#include "core/router/router.h"
#include "core/account/auth_notifier.h"
#include "core/settings/settings_notifier.h"
#include "core/update/app_version.h"
#include "core/update/update_service.h"
#include "screens/update/update_prompt.h"

namespace halvex {

SettingsScreenModel::SettingsScreenModel(QObject* parent) : QObject(parent), _app(screenContext()) {
    if (!_app) {
        qWarning("[Settings] settings screen created before the app scope exists");
        return;
    }
    // A failure here leaves the label empty and the rest of the model working.
    try {
        _versionLabel = _app->appVersionLabel();
    } catch (const std::exception& e) {
        qDebug().noquote() << "[Update] the app version is unknown:" << e.what();
    }
    // Fires on every settings change, not just a new locale, so languageCode may be read again
    // with the same value.
    connect(&_app->settings(), &SettingsNotifier::stateChanged, this,
            &SettingsScreenModel::languageCodeChanged);
}

QString SettingsScreenModel::languageCode() const {
    if (!_app) return QString();
    return AppLocalizations::canonicalLanguageCode(_app->settings().state().locale);
}

void SettingsScreenModel::chooseLanguage(const QString& languageCode) {
    if (!_app) return;
    _app->settings().setLocale(languageCode);
    AppLocalizations::setLocale(QLocale(languageCode));
}

void SettingsScreenModel::setChecking(bool checking) {
    if (checking == _checking) return;
    _checking = checking;
    emit checkingForUpdatesChanged();
}

void SettingsScreenModel::checkForUpdates(QQuickItem* context) {
    if (!_app || _checking) return;
    // Set before the coroutine starts: a check that finished without suspending would otherwise
    // clear the flag first and leave it stuck at true.
    setChecking(true);
    fireAndForget(runUpdateCheck(context));
}

// The item is held weakly, as it may be destroyed during the check; the prompt opens only if it
// still exists.
QCoro::Task<void> SettingsScreenModel::runUpdateCheck(QPointer<QQuickItem> context) {
    QPointer<SettingsScreenModel> self(this);
    const ScreenContext app = *_app;
    const std::shared_ptr<UpdateService> service = app.updateService();
    const UpdateCheckResult result = co_await service->check(true);
    if (!self) co_return;
    // Cleared before the prompt opens, so the screen does not show a check in progress while the
    // user decides.
    setChecking(false);
    if (result.status == UpdateCheckStatus::available && result.info && result.currentVersion && context) {
        // Started apart from the co_await: GCC 12 destroys temporaries of a call inside a
        // co_await expression twice.
        auto prompt =
            UpdatePrompt::show(context, *result.currentVersion, *result.info, service,
                               app.updateInstaller(), app.updateTimings);
        co_await std::move(prompt);
        co_return;
    }
    emit updateCheckAnswered(result.status == UpdateCheckStatus::upToDate
                                 ? QStringLiteral("upToDate")
                                 : QStringLiteral("updateCheckFailed"));
}

void SettingsScreenModel::signOut() {
    if (!_app) return;
    fireAndForget(runSignOut());
}

QCoro::Task<void> SettingsScreenModel::runSignOut() {
    QPointer<SettingsScreenModel> self(this);
    const ScreenContext app = *_app;
    // Navigation waits for sign-out to finish, and the router is asked for only afterwards, since
    // sign-out may replace holders.
    co_await app.auth().signOut();
    if (!self) co_return;
    app.router().go(QStringLiteral("/login"));
}

}  // namespace halvex
