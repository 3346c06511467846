#pragma once
// The protected secret store: the platform's store for secrets (Credential Manager on
// Windows, the Secret Service on Linux). Holds the sign-in tokens and nothing else.
//
// Contract:
// - `read` answers nothing for a key that was never written (that is not a failure).
// - Every operation may fail with SecretStoreError, for example when the platform has
//   no store at all; callers decide how to live without it (the API client then keeps
//   the tokens in memory for the run). A failure must never make a caller write the
//   secret somewhere else in the clear.
// - `remove` of a missing key succeeds.

#include <QCoroTask>
#include <QString>

#include <exception>
#include <memory>
#include <optional>

namespace halvex {

class SecretStoreError : public std::exception {
public:
    explicit SecretStoreError(QString message) : _message(std::move(message)), _what(_message.toUtf8()) {}
    const QString& message() const { return _message; }
    const char* what() const noexcept override { return _what.constData(); }

private:
    QString _message;
    QByteArray _what;
};

class SecretStore {
public:
    virtual ~SecretStore() = default;
    virtual QCoro::Task<std::optional<QString>> read(QString key) = 0;
    virtual QCoro::Task<void> write(QString key, QString value) = 0;
    virtual QCoro::Task<void> remove(QString key) = 0;
};

// The platform store through QtKeychain, all entries under one service name.
//
// On a machine without a platform store (a headless Linux box without a Secret
// Service daemon) every operation fails with SecretStoreError instead of falling back
// to a plain-text file: the sign-in then lasts for the run only. Each operation is
// limited in time so a store that never answers (a locked keyring waiting for a
// prompt nobody sees) fails instead of hanging the caller.
class KeychainSecretStore final : public SecretStore {
public:
    explicit KeychainSecretStore(QString service, std::chrono::milliseconds limit = std::chrono::seconds(10));

    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<void> write(QString key, QString value) override;
    QCoro::Task<void> remove(QString key) override;

private:
    QString _service;
    std::chrono::milliseconds _limit;
};

}  // namespace halvex
