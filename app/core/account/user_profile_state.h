#pragma once
// The signed-in user's profile as screens see it: loaded on demand, loaded again each
// time it is invalidated (sign-in, sign-out, an account whose status changed).
//
// While a new load runs, the previous profile stays readable and `loading` is true.
// A load that an invalidation overtook is dropped.

#include "core/platform/async.h"
#include "models/user_profile.h"

#include <QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QtQml/qqmlregistration.h>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

class QQmlEngine;
class QJSEngine;

namespace halvex {

class UserProfileState : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(UserProfile)
    QML_SINGLETON
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(bool hasProfile READ hasProfile NOTIFY changed)
    Q_PROPERTY(QString username READ username NOTIFY changed)
    Q_PROPERTY(QString status READ statusName NOTIFY changed)
    Q_PROPERTY(bool hasExpiry READ hasExpiry NOTIFY changed)
    Q_PROPERTY(QDateTime expiresAt READ expiresAt NOTIFY changed)
    Q_PROPERTY(QDateTime createdAt READ createdAt NOTIFY changed)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY changed)

public:
    // Answers the profile, or none when nobody is signed in; may throw.
    using Loader = std::function<QCoro::Task<std::optional<UserProfile>>()>;

    // Starts the first load at once.
    explicit UserProfileState(Loader load, QObject* parent = nullptr);
    ~UserProfileState() override;

    // The scope's holder (userProfileProvider), for QML.
    static UserProfileState* create(QQmlEngine*, QJSEngine*);

    // The result of the newest load, waiting for it when it runs; rethrows its failure.
    QCoro::Task<std::optional<UserProfile>> profile();
    // Loads again; callers of `profile` from now on get the new result.
    Q_INVOKABLE void invalidate();
    void dispose();

    bool loading() const { return !_current->done.isOpen(); }
    // The newest finished profile (the previous one while a load runs).
    const std::optional<UserProfile>& value() const { return _shown; }
    bool hasProfile() const { return _shown.has_value(); }
    QString username() const { return _shown ? _shown->username : QString(); }
    QString statusName() const { return _shown ? nameOf(_shown->status) : QString(); }
    bool hasExpiry() const { return _shown && _shown->expiresAt; }
    QDateTime expiresAt() const { return hasExpiry() ? *_shown->expiresAt : QDateTime(); }
    QDateTime createdAt() const { return _shown && _shown->createdAt ? *_shown->createdAt : QDateTime(); }
    // The failure of the newest load, "" when it succeeded.
    const QString& errorMessage() const { return _errorMessage; }

signals:
    void changed();

private:
    struct Evaluation {
        detail::Gate done;
        std::optional<UserProfile> value;
        std::exception_ptr error;
        QString errorText;
    };
    QCoro::Task<void> run(std::shared_ptr<Evaluation> evaluation);

    Loader _load;
    std::shared_ptr<Evaluation> _current;
    std::optional<UserProfile> _shown;
    QString _errorMessage;
    bool _disposed = false;
};

}  // namespace halvex
