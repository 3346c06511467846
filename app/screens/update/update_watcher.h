#pragma once
// The invisible wrapper around every screen that looks for updates: after the window's
// first frame (a forced check) and whenever the app returns to the foreground (a
// background check, throttled). A newer build waits until the splash screen has gone
// and is then offered through UpdatePrompt.
//
//   UpdateWatcher {
//       anchors.fill: parent
//       currentRoute: router.location      // the route on screen, e.g. "/splash"
//       ...the screens...
//   }

#include <QtQml/qqmlregistration.h>

#include <QCoroTask>
#include <QPointer>
#include <QQuickItem>

namespace halvex {

class UpdateWatcher : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString currentRoute READ currentRoute WRITE setCurrentRoute NOTIFY currentRouteChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
public:
    static inline const QString kSplashRoute = QStringLiteral("/splash");

    explicit UpdateWatcher(QQuickItem* parent = nullptr);

    const QString& currentRoute() const { return _currentRoute; }
    void setCurrentRoute(const QString& route);
    bool busy() const { return _busy; }
    bool checkedOnce() const { return _checkedOnce; }

signals:
    void currentRouteChanged();
    void busyChanged();

protected:
    void itemChange(ItemChange change, const ItemChangeData& value) override;

private:
    void checkSoon();
    QCoro::Task<void> check();
    // This item once a screen other than the splash shows, or none when it went away.
    QCoro::Task<QPointer<QQuickItem>> contextAfterSplash();
    void setBusy(bool busy);

    QString _currentRoute;
    bool _busy = false;
    bool _checkedOnce = false;
    bool _firstFrameSeen = false;
};

}  // namespace halvex
