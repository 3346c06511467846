#pragma once
// Shows the update dialog, one at a time app-wide. A mandatory update that closes
// without an answer comes back after a short pause for as long as its screen exists.

#include "core/update/app_version.h"
#include "core/update/update_info.h"
#include "core/update/update_timings.h"

#include <QCoroTask>

#include <memory>

class QQuickItem;

namespace halvex {

class UpdateInstaller;
class UpdateService;

class UpdatePrompt {
public:
    static bool isShowing();

    // Shows the dialog over the window of `context` and returns when it closed for good.
    // Returns at once when a prompt is showing already.
    static QCoro::Task<void> show(QQuickItem* context, AppVersion current, UpdateInfo info,
                                  std::shared_ptr<UpdateService> service,
                                  std::shared_ptr<UpdateInstaller> installer, UpdateTimings timings = {});
};

}  // namespace halvex
