/*
 * Creates the branding holders and connects the process-wide BrandingService to the running scope.
 * The tone, failed-logo and image holders are separate slots that the BrandingNotifier shares, so
 * other readers of those slots see the same objects. initBranding() has to bind the store and base
 * URL before it loads.
 */
#include "providers/branding_providers.h"

#include "core/l10n/app_localizations.h"
#include "core/platform/qml_singleton_source.h"

namespace halvex {

BrandLogoShown::BrandLogoShown(std::shared_ptr<BrandingNotifier> notifier) : _notifier(std::move(notifier)) {
    connect(_notifier.get(), &BrandingNotifier::logoShownChanged, this, &BrandLogoShown::changed);
}

const Slot<LogoToneSlot> logoToneProvider("logoToneProvider", [](AppScope&) {
    auto slot = makeHolder<LogoToneSlot>();
    const BrandingService& service = BrandingService::instance();
    // Seeds the slot only when there is a logo URL and a tone is known for it; otherwise it starts
    // unset. The URL is stored with the tone to show which logo it was measured for.
    if (const auto& url = service.current().logoUrl())
        if (auto tone = service.logoToneFor(*url)) slot->set(LogoToneSlot::Pair{*tone, *url});
    return slot;
});

const Slot<BrandLogoFailedSlot> brandLogoFailedProvider("brandLogoFailedProvider", [](AppScope&) {
    return makeHolder<BrandLogoFailedSlot>();
});

const Slot<BrandLogoImages> brandLogoImageProvider("brandLogoImageProvider",
                                                   [](AppScope&) { return makeHolder<BrandLogoImages>(); });

const Slot<BrandingNotifier> brandingProvider("brandingProvider", [](AppScope& scope) {
    return makeHolder<BrandingNotifier>(BrandingService::instance(), scope.readShared(logoToneProvider),
                                        scope.readShared(brandLogoFailedProvider),
                                        scope.readShared(brandLogoImageProvider));
});

// QML's Brand singleton is the running scope's notifier.
[[maybe_unused]] const bool brandingQmlSourceSet = [] {
    // Runs during static initialisation, before any scope exists, so the scope is looked up on
    // each call and the result is null until there is one.
    setQmlSingletonSource(BrandingNotifier::staticMetaObject, []() -> QObject* {
        AppScope* scope = AppScope::current();
        return scope ? &scope->read(brandingProvider) : nullptr;
    });
    return true;
}();

const Slot<BrandLogoShown> brandLogoShownProvider("brandLogoShownProvider", [](AppScope& scope) {
    return makeHolder<BrandLogoShown>(scope.readShared(brandingProvider));
});

Branding initBranding(AppScope& scope) {
    BrandingService& service = BrandingService::instance();
    PreferenceStore* store = &scope.preferences();
    service.setPreferences(store);
    // The service outlives the scope that owns the store: it must not keep writing to a
    // store that is gone (a later scope binds its own).
    QObject::connect(&scope, &QObject::destroyed, &service, [&service, store] {
        // `destroyed` is emitted after the scope's own members are gone, so the pointer is only
        // compared, never dereferenced. If scope B has bound its store before scope A goes, the
        // comparison fails and B's store stays in place.
        if (service.preferences() == store) service.setPreferences(nullptr);
    });
    service.setBaseUrl(scope.config().apiBaseUrl);
    AppLocalizations::setProviderWebsiteHost(
        AppLocalizations::resolveProviderWebsiteHost(scope.preferences(), scope.config().apiBaseUrl));
    return service.load();
}

}  // namespace halvex
