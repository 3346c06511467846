#pragma once
// The optional biometric lock setting and the platform check behind it.
//
// One platform authenticator is created on first use and shared by every call. Errors
// are logged with "[Biometric]" and read as "not available" or "not passed".

#include "services/local_authenticator.h"

#include <QCoroQmlTask>
#include <QCoroTask>
#include <QObject>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>

class QQmlEngine;
class QJSEngine;

namespace halvex {

class BiometricService : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(Biometric)
    QML_SINGLETON
    Q_PROPERTY(bool available READ available NOTIFY changed)
    Q_PROPERTY(bool enabled READ enabled NOTIFY changed)

public:
    // The stored "Biometric Lock" setting; the settings store owns it.
    struct LockSetting {
        std::function<bool()> read;
        std::function<void(bool)> write;
    };

    // `reasonText` is the prompt's reason, asked at each check (it names the brand).
    BiometricService(LockSetting setting, std::function<std::unique_ptr<LocalAuthenticator>()> create,
                     std::function<QString()> reasonText, QObject* parent = nullptr);
    ~BiometricService() override;

    // The scope's service (biometricServiceProvider), for QML.
    static BiometricService* create(QQmlEngine*, QJSEngine*);

    // The platform can check biometrics, or the device supports local authentication.
    QCoro::Task<bool> isAvailable();
    // The stored setting, false when absent.
    bool isEnabled() const;
    void setEnabled(bool on);
    // True when the user passed the platform's check.
    QCoro::Task<bool> authenticate();

    // The settings switch: on only after a passed check (otherwise nothing is stored);
    // off at once. Answers the setting afterwards.
    QCoro::Task<bool> switchLock(bool on);

    // For the settings screen: reads `available` and `enabled` again.
    Q_INVOKABLE QCoro::QmlTask refresh();
    Q_INVOKABLE QCoro::QmlTask switchLockFromQml(bool on) { return switchLock(on); }

    bool available() const { return _available; }
    bool enabled() const { return isEnabled(); }

signals:
    void changed();

private:
    std::shared_ptr<LocalAuthenticator> authenticator();
    QCoro::Task<void> refreshUnwrapped();

    LockSetting _setting;
    std::function<std::unique_ptr<LocalAuthenticator>()> _create;
    std::function<QString()> _reasonText;
    std::shared_ptr<LocalAuthenticator> _authenticator;
    bool _available = false;
};

}  // namespace halvex
