#pragma once
// A small freedesktop notification service that records what it is asked and can send
// the signals a real one sends when the user clicks or closes a notification.

#include <QDBusConnection>
#include <QList>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

namespace halvex::test {

class RecordingNotificationServer : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    struct Shown {
        uint id = 0;
        QString appName;
        uint replaces = 0;
        QString icon;
        QString summary;
        QString body;
        QStringList actions;
        QVariantMap hints;
    };

    // Takes the service name on `bus`; false when that failed.
    bool serve(QDBusConnection bus) {
        return bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), this,
                                  QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals) &&
               bus.registerService(QStringLiteral("org.freedesktop.Notifications"));
    }

    // The notification shown with the given summary last.
    const Shown* find(const QString& summary) const {
        for (auto it = shown.crbegin(); it != shown.crend(); ++it)
            if (it->summary == summary) return &*it;
        return nullptr;
    }

    QList<Shown> shown;
    QList<uint> closed;

public slots:
    QStringList GetCapabilities() { return {QStringLiteral("body"), QStringLiteral("actions")}; }
    uint Notify(const QString& appName, uint replaces, const QString& icon, const QString& summary,
                const QString& body, const QStringList& actions, const QVariantMap& hints, int) {
        const uint id = replaces ? replaces : _nextId++;
        shown.append({id, appName, replaces, icon, summary, body, actions, hints});
        return id;
    }
    void CloseNotification(uint id) {
        closed.append(id);
        emit NotificationClosed(id, 3);  // closed by a call
    }

signals:
    void NotificationClosed(uint id, uint reason);
    void ActionInvoked(uint id, const QString& actionKey);

private:
    uint _nextId = 1;
};

}  // namespace halvex::test
