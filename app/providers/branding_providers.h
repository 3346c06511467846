#pragma once
// App-wide slots of the branding area, and its start-up step.

#include "core/branding/branding_notifier.h"
#include "providers/app_scope.h"

namespace halvex {

// Whether the brand logo is to be drawn: the branding has a logo and its URL has not
// failed to load. Follows the notifier and the failed-logo slot.
class BrandLogoShown : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool shown READ shown NOTIFY changed)
public:
    explicit BrandLogoShown(std::shared_ptr<BrandingNotifier> notifier);
    bool shown() const { return _notifier->logoShown(); }

signals:
    void changed();

private:
    std::shared_ptr<BrandingNotifier> _notifier;
};

// The BrandingNotifier; its state starts as BrandingService::instance().current().
extern const Slot<BrandingNotifier> brandingProvider;
// The measured tone of the logo in force, with its URL; starts as the remembered tone.
extern const Slot<LogoToneSlot> logoToneProvider;
// The logo URL that failed to load; starts empty.
extern const Slot<BrandLogoFailedSlot> brandLogoFailedProvider;
// Logo downloads through the disk cache in the app's cache folder.
extern const Slot<BrandLogoImages> brandLogoImageProvider;
extern const Slot<BrandLogoShown> brandLogoShownProvider;

// Start-up: points BrandingService::instance() at the scope's preference store and the
// provider API base URL, gives the texts the provider's website host, and loads the
// cached record. Returns the record in force.
Branding initBranding(AppScope& scope);

}  // namespace halvex
