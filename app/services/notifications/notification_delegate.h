#pragma once
// Shows the app's connection notifications through the desktop-notification plug-in
// and decides what a tap on them does.
//
// The plug-in is initialised on first use; a failed initialisation is logged and tried
// again at the next call, and nothing is shown meanwhile. The "connected" notification
// is shown once per server name: showing it again for the same server does nothing
// until `dismiss` (this is what lets the orchestrator re-assert it every few seconds
// without flashing it). Failures never reach the caller: show and cancel failures are
// logged and dropped.
//
// Everything runs on the UI thread.

#include "core/platform/async.h"
#include "core/platform/desktop_notifier.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace halvex {

// What taps on notifications do; the slots are filled by other parts of the app, and an
// empty slot does nothing.
struct NotificationTapActions {
    std::function<void()> openWindow;  // show the window, then focus it
    std::function<void()> reconnect;   // a one-tap connect
};

class MobileNotificationDelegate : public QObject {
    Q_OBJECT
public:
    static constexpr int kConnectedId = 1001;
    static constexpr int kDisconnectedId = 1002;
    static constexpr int kDroppedId = 2004;
    static constexpr int kAlertId = 2005;
    static inline const QString kAppUserModelId = QStringLiteral("Halvex.App");
    static const QUuid kNotificationGuid;

    struct Dependencies {
        std::shared_ptr<DesktopNotifier> plugin;
        const NotificationTapActions* tapActions = nullptr;  // outlives the delegate
        std::function<QString()> brandName;                   // the brand in force
        std::function<std::optional<QString>()> iconPath;     // the app icon file, when there is one
    };

    explicit MobileNotificationDelegate(Dependencies deps, QObject* parent = nullptr);
    ~MobileNotificationDelegate() override;

    // The platform's plug-in, the app's tap actions, the current brand and the icon
    // installed next to the program.
    static std::shared_ptr<MobileNotificationDelegate> createForPlatform(const NotificationTapActions& actions);
    // <program folder>/data/assets/images/app_icon.png when that file exists.
    static std::optional<QString> installedIconPath();

    QCoro::Task<void> init();
    bool initialized() const { return _initialized; }
    const std::optional<QString>& lastConnectedName() const { return _lastConnectedName; }

    // "Connected to <name>"; `detail` is not shown.
    QCoro::Task<void> showConnected(QString name, QString detail);
    QCoro::Task<void> showDisconnected();
    QCoro::Task<void> showVpnDisconnected();
    // Nothing when `text` is empty.
    QCoro::Task<void> showAlert(QString title, QString text);
    // Removes the "connected" notification and forgets its server name.
    QCoro::Task<void> dismiss();

    // A tap on notification `id`: the window comes to the front; a tap on the dropped
    // connection's notification also reconnects.
    void handleTap(int id);

private:
    QCoro::Task<void> initPlugin();
    QCoro::Task<bool> ensureInitialized();
    QCoro::Task<void> showQuietly(int id, QString title, QString body);
    QCoro::Task<void> cancelQuietly(int id);

    Dependencies _deps;
    bool _initialized = false;
    std::shared_ptr<detail::Gate> _initRunning;  // shared by calls that arrive meanwhile
    std::optional<QString> _lastConnectedName;
};

}  // namespace halvex
