/*
 * Turns settings, palette and branding into what the user sees. Work starts in
 * componentComplete(), which finds the app scope and applies the settings once. From then on
 * settings changes and palette changes take the same path through settingsChanged(), while new
 * branding is compared with the kept copy before the title and the tray are touched. Without a
 * scope nothing is connected.
 */
#include "frame/app_frame.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPalette>

#include "core/branding/branding_service.h"
#include "core/l10n/app_localizations.h"
#include "core/platform/async.h"
#include "core/platform/window_manager.h"
#include "providers/account_providers.h"
#include "providers/api_providers.h"
#include "providers/app_scope.h"
#include "providers/router_providers.h"
#include "providers/settings_providers.h"
#include "services/system_tray_service.h"

namespace halvex {

namespace {

// The system's colour scheme, as its palette shows it.
bool systemIsDark() {
    // Dark means a background darker than its text: lightness 30 against 220 gives true, 240
    // against 20 gives false.
    const QPalette palette = QGuiApplication::palette();
    return palette.color(QPalette::Window).lightness() < palette.color(QPalette::WindowText).lightness();
}

}  // namespace

AppFrame::AppFrame(QObject* parent) : QObject(parent) {}

int AppFrame::themeAnimationMs() const {
    // Until the scope is found, the default timings are used.
    return _scope ? int(_scope->timings().shell.themeChange.count()) : int(ShellTimings{}.themeChange.count());
}

void AppFrame::componentComplete() {
    _scope = AppScope::current();
    if (!_scope) {
        qWarning("[Shell] AppFrame created before the app scope exists");
        return;
    }
    connect(&_scope->read(settingsProvider), &SettingsNotifier::stateChanged, this, &AppFrame::settingsChanged);
    settingsChanged();
    // The desktop's colour scheme can change while the app runs; Qt tells the
    // application object with a palette change.
    QCoreApplication::instance()->installEventFilter(this);

    _branding = BrandingService::instance().current();
    connect(&BrandingService::instance(), &BrandingService::currentChanged, this, &AppFrame::brandingChanged);

    // The API service keeps this callback and may call it after the frame is gone, so it holds a
    // guarded pointer instead of a plain this.
    QPointer<AppFrame> self = this;
    _scope->read(apiServiceProvider).setOnSessionExpired([self] {
        if (!self || !self->_scope) return;
        fireAndForget(self->_scope->read(authNotifierProvider).handleSessionExpired());
        self->_scope->read(routerProvider).go(QStringLiteral("/login"));
    });
}

void AppFrame::settingsChanged() {
    const AppSettings& settings = _scope->read(settingsProvider).state();
    // A language forced at start-up (screenshots, checks) wins over the setting.
    const QLocale wanted = AppLocalizations::forcedLocale().value_or(QLocale(settings.locale));
    // Compared first, since this also runs for theme changes, which need no redraw of the texts.
    if (AppLocalizations::canonicalLanguageCode(wanted.name()) != AppLocalizations::instance().languageCode())
        AppLocalizations::setLocale(wanted);  // every text is redrawn (LiveTexts)
    setDark(settings.themeMode == AppThemeMode::dark ||
            (settings.themeMode == AppThemeMode::system && systemIsDark()));
}

bool AppFrame::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::ApplicationPaletteChange && watched == QCoreApplication::instance() && _scope)
        settingsChanged();
    // The event is only watched; false lets it go on to the application object.
    return false;
}

void AppFrame::brandingChanged() {
    const Branding& branding = BrandingService::instance().current();
    if (branding == _branding) return;
    _branding = branding;
    // Texts and colours are already redrawn (LiveTexts follows the branding too).
    if (WindowManager* window = _scope->windowManager()) window->setTitle(branding.brandName());
    if (SystemTrayService* tray = SystemTrayService::instance()) tray->refresh();
}

void AppFrame::setDark(bool dark) {
    // Palette events and settings changes often end here with the same answer; darkChanged is
    // emitted only for a real change.
    if (dark == _dark) return;
    _dark = dark;
    emit darkChanged();
}

}  // namespace halvex
