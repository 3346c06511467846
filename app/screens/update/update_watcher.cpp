/*
 * Runs update checks for the item that wraps the screens and offers what they find. The first
 * swapped frame and later returns to the foreground both lead to check(), which asks the service,
 * waits for the splash route to go and then awaits the prompt until it has closed. The busy flag
 * is held from before the first wait until then, so overlapping triggers collapse into one run.
 * The coroutines can outlive the item, so they test a QPointer to it after each wait before using
 * its members.
 */
#include "screens/update/update_watcher.h"

#include "core/platform/async.h"
#include "core/update/update_service.h"
#include "screens/screen_context.h"
#include "screens/update/update_prompt.h"

#include <QDebug>
#include <QGuiApplication>
#include <QQuickWindow>

namespace halvex {

UpdateWatcher::UpdateWatcher(QQuickItem* parent) : QQuickItem(parent) {
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        // An activation before the first frame is dropped, because that frame starts a check of
        // its own.
        if (state == Qt::ApplicationActive && _firstFrameSeen) checkSoon();
    });
}

void UpdateWatcher::setCurrentRoute(const QString& route) {
    if (route == _currentRoute) return;
    _currentRoute = route;
    emit currentRouteChanged();
}

void UpdateWatcher::setBusy(bool busy) {
    if (busy == _busy) return;
    _busy = busy;
    emit busyChanged();
}

void UpdateWatcher::itemChange(ItemChange change, const ItemChangeData& value) {
    QQuickItem::itemChange(change, value);
    // Leaving a window also arrives here, with a null window, and must not connect.
    if (change != ItemSceneChange || !value.window || _firstFrameSeen) return;
    // frameSwapped can be emitted on the render thread; the queued connection runs the lambda on
    // this item's thread. It repeats for every frame, so the flag lets only the first one through.
    connect(
        value.window, &QQuickWindow::frameSwapped, this,
        [this] {
            if (_firstFrameSeen) return;
            _firstFrameSeen = true;
            checkSoon();
        },
        Qt::QueuedConnection);
}

void UpdateWatcher::checkSoon() { fireAndForget(check()); }

QCoro::Task<void> UpdateWatcher::check() {
    const std::optional<ScreenContext> app = screenContext();
    if (!app || _busy || UpdatePrompt::isShowing()) co_return;
    QPointer<UpdateWatcher> self(this);
    // Set before the first co_await: a trigger that arrives while this run is suspended then stops
    // at the guard above.
    setBusy(true);
    const bool force = !_checkedOnce;
    _checkedOnce = true;
    const std::shared_ptr<UpdateService> service = app->updateService();
    const UpdateTimings timings = app->updateTimings;
    const UpdateCheckResult result = co_await service->check(force);
    if (!self) co_return;
    if (result.status != UpdateCheckStatus::available || !result.info) {
        setBusy(false);
        co_return;
    }
    const QPointer<QQuickItem> context = co_await contextAfterSplash();
    if (!self) co_return;
    if (!context) {
        qDebug().noquote() << "[Update] no screen to offer the update on; asking again next time";
        service->markUpdateStarted();
        setBusy(false);
        co_return;
    }
    // Another prompt may have opened during the waits above, so the earlier test no longer counts.
    if (UpdatePrompt::isShowing()) {
        setBusy(false);
        co_return;
    }
    try {
        // Started apart from the co_await: GCC 12 destroys temporaries of a call inside a
        // co_await expression twice.
        auto prompt = UpdatePrompt::show(context, *result.currentVersion, *result.info, service,
                                         app->updateInstaller(), timings);
        co_await std::move(prompt);
    } catch (...) {
        if (self) setBusy(false);
        throw;
    }
    if (self) setBusy(false);
}

QCoro::Task<QPointer<QQuickItem>> UpdateWatcher::contextAfterSplash() {
    QPointer<UpdateWatcher> self(this);
    const std::optional<ScreenContext> app = screenContext();
    const UpdateTimings timings = app ? app->updateTimings : UpdateTimings{};
    // Waits at most splashPollTries pauses of splashPoll; with zero tries it gives up at once.
    for (int attempt = 0; attempt < timings.splashPollTries; ++attempt) {
        if (!self) co_return QPointer<QQuickItem>();
        if (window() && _currentRoute != kSplashRoute) {
            // Let the frame that is being built finish; the route may still change in it.
            co_await sleepFor(Millis(0));
            if (!self) co_return QPointer<QQuickItem>();
            if (_currentRoute != kSplashRoute) co_return QPointer<QQuickItem>(this);
        } else {
            co_await sleepFor(timings.splashPoll);
        }
    }
    // Still on the splash (or in no window): offer it at the next check instead.
    co_return QPointer<QQuickItem>();
}

}  // namespace halvex
