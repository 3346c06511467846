#pragma once
// The last failure of an automatic connect, kept for the VPN screen's notice.
//
// Set by the orchestrator when an automatic connect finds no server, fails, or its
// tunnel does not start; cleared at the start of every connect, by a user's disconnect
// and when the tunnel comes up. Setting the failure already held changes nothing.

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <exception>

class QQmlEngine;
class QJSEngine;

namespace halvex {

class AutoConnectFailure : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool present READ present NOTIFY changed)
    Q_PROPERTY(QString message READ message NOTIFY changed)
    // The failure was "no server to connect to"; `hadServers` then says whether the list
    // had servers at all.
    Q_PROPERTY(bool noServer READ noServer NOTIFY changed)
    Q_PROPERTY(bool hadServers READ hadServers NOTIFY changed)

public:
    explicit AutoConnectFailure(QObject* parent = nullptr) : QObject(parent) {}

    // The scope's holder (autoConnectFailureProvider), for QML.
    static AutoConnectFailure* create(QQmlEngine*, QJSEngine*);

    const std::exception_ptr& value() const { return _value; }
    // Holds `failure`; none clears. The same failure again changes nothing.
    void set(std::exception_ptr failure);
    void clear() { set(nullptr); }

    bool present() const { return static_cast<bool>(_value); }
    QString message() const { return _message; }
    bool noServer() const { return _noServer; }
    bool hadServers() const { return _hadServers; }

signals:
    void changed();

private:
    std::exception_ptr _value;
    QString _message;
    bool _noServer = false;
    bool _hadServers = false;
};

}  // namespace halvex
