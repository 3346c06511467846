#pragma once
// `VpnLifecycleManager` in QML: the invisible wrapper around the app's pages that runs
// the lifecycle manager for as long as the frame exists.

#include <QtQml/qqmlregistration.h>

#include <QQuickItem>

#include <memory>

namespace halvex {

class LifecycleTargets;
class VpnLifecycleManager;

class VpnLifecycleItem : public QQuickItem {
    Q_OBJECT
    QML_NAMED_ELEMENT(VpnLifecycleManager)
public:
    explicit VpnLifecycleItem(QQuickItem* parent = nullptr);
    ~VpnLifecycleItem() override;

    void componentComplete() override;

private:
    std::unique_ptr<LifecycleTargets> _targets;
    std::unique_ptr<VpnLifecycleManager> _manager;  // after the targets: goes first
};

}  // namespace halvex
