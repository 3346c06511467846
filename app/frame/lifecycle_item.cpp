/*
 * Builds the lifecycle manager and its targets once QML has completed the item, then starts the
 * manager; without an app scope both stay empty and nothing runs.
 */
#include "frame/lifecycle_item.h"

#include "frame/lifecycle_targets.h"
#include "providers/app_scope.h"
#include "services/system_tray_service.h"

namespace halvex {

VpnLifecycleItem::VpnLifecycleItem(QQuickItem* parent) : QQuickItem(parent) {}

VpnLifecycleItem::~VpnLifecycleItem() = default;

void VpnLifecycleItem::componentComplete() {
    QQuickItem::componentComplete();
    AppScope* scope = AppScope::current();
    if (!scope) {
        qWarning("[Shell] VpnLifecycleManager created before the app scope exists");
        return;
    }
    _targets = std::make_unique<AppLifecycleTargets>(*scope);
    // The manager is built on *_targets, so those must exist first.
    _manager = std::make_unique<VpnLifecycleManager>(*_targets, SystemTrayService::instance(), scope->windowManager(),
                                                     scope->timings().shell.lifecycleRefresh);
    _manager->start();
}

}  // namespace halvex
