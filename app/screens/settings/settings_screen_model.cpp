#include "screens/settings/settings_screen_model.h"

#include <QDebug>
#include <QLocale>
#include <QQuickItem>

#include "core/l10n/app_localizations.h"
#include "core/platform/async.h"
#include "core/router/router.h"
#include "core/update/update_providers.h"
#include "providers/account_providers.h"
#include "providers/router_providers.h"
#include "providers/settings_providers.h"
#include "screens/update/update_prompt.h"

namespace halvex {

SettingsScreenModel::SettingsScreenModel(QObject* parent) : QObject(parent), _scope(AppScope::current()) {
    if (!_scope) {
        qWarning("[Settings] settings screen created before the app scope exists");
        return;
    }
    try {
        _versionLabel = _scope->read(appVersionProvider).label();
    } catch (const std::exception& e) {
        qDebug().noquote() << "[Update] the app version is unknown:" << e.what();
    }
    connect(&_scope->read(settingsProvider), &SettingsNotifier::stateChanged, this,
            &SettingsScreenModel::languageCodeChanged);
}

QString SettingsScreenModel::languageCode() const {
    if (!_scope) return QString();
    return AppLocalizations::canonicalLanguageCode(_scope->read(settingsProvider).state().locale);
}

void SettingsScreenModel::chooseLanguage(const QString& languageCode) {
    if (!_scope) return;
    _scope->read(settingsProvider).setLocale(languageCode);
    AppLocalizations::setLocale(QLocale(languageCode));
}

void SettingsScreenModel::setChecking(bool checking) {
    if (checking == _checking) return;
    _checking = checking;
    emit checkingForUpdatesChanged();
}

void SettingsScreenModel::checkForUpdates(QQuickItem* context) {
    if (!_scope || _checking) return;
    setChecking(true);
    fireAndForget(runUpdateCheck(context));
}

QCoro::Task<void> SettingsScreenModel::runUpdateCheck(QPointer<QQuickItem> context) {
    QPointer<SettingsScreenModel> self(this);
    AppScope* scope = _scope;
    const std::shared_ptr<UpdateService> service = scope->readShared(updateServiceProvider);
    const UpdateCheckResult result = co_await service->check(true);
    if (!self) co_return;
    setChecking(false);
    if (result.status == UpdateCheckStatus::available && result.info && result.currentVersion && context) {
        // Started apart from the co_await: GCC 12 destroys temporaries of a call inside a
        // co_await expression twice.
        auto prompt =
            UpdatePrompt::show(context, *result.currentVersion, *result.info, service,
                               scope->readShared(updateInstallerProvider), scope->timings().update);
        co_await std::move(prompt);
        co_return;
    }
    emit updateCheckAnswered(result.status == UpdateCheckStatus::upToDate
                                 ? QStringLiteral("upToDate")
                                 : QStringLiteral("updateCheckFailed"));
}

void SettingsScreenModel::signOut() {
    if (!_scope) return;
    fireAndForget(runSignOut());
}

QCoro::Task<void> SettingsScreenModel::runSignOut() {
    QPointer<SettingsScreenModel> self(this);
    AppScope* scope = _scope;
    co_await scope->read(authNotifierProvider).signOut();
    if (!self) co_return;
    scope->read(routerProvider).go(QStringLiteral("/login"));
}

}  // namespace halvex
