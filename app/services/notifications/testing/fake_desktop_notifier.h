#pragma once
// A desktop-notification plug-in that records what it is asked to do, for tests.

#include "core/platform/desktop_notifier.h"

#include <QMap>
#include <QStringList>

#include <stdexcept>

namespace halvex::testing {

class FakeDesktopNotifier final : public DesktopNotifier {
public:
    QCoro::Task<void> initialize(NotificationIdentity id, TapHandler onTap) override {
        ++initCalls;
        if (failInit) throw std::runtime_error("no notification service");
        identity = std::move(id);
        tap = std::move(onTap);
        co_return;
    }
    QCoro::Task<void> show(int id, QString title, QString body) override {
        log.append(QStringLiteral("show %1 %2 | %3").arg(id).arg(title, body));
        showing.insert(id, body);
        co_return;
    }
    QCoro::Task<void> cancel(int id) override {
        log.append(QStringLiteral("cancel %1").arg(id));
        showing.remove(id);
        co_return;
    }

    // The entries of `log` that show something.
    QStringList shows() const { return log.filter(QStringLiteral("show ")); }

    bool failInit = false;
    int initCalls = 0;
    NotificationIdentity identity;
    TapHandler tap;
    QStringList log;
    QMap<int, QString> showing;  // id → text of what is on screen
};

}  // namespace halvex::testing
