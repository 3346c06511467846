#include "core/platform/secret_store.h"

#include <qt6keychain/keychain.h>

#include <QCoroSignal>

namespace halvex {

namespace {

// Runs one keychain job to its end and answers it, or fails when it outlives `limit`.
// The job deletes itself once it finishes, also after a time-out.
QCoro::Task<QKeychain::Job*> runJob(QKeychain::Job* job, std::chrono::milliseconds limit) {
    job->setAutoDelete(false);
    job->setInsecureFallback(false);  // never a plain-text copy of a secret
    job->start();
    auto finished = co_await qCoro(job, &QKeychain::Job::finished, limit);
    if (!finished) {
        QObject::connect(job, &QKeychain::Job::finished, job, &QObject::deleteLater);
        throw SecretStoreError(QStringLiteral("the protected store did not answer in time"));
    }
    job->deleteLater();
    co_return job;
}

}  // namespace

KeychainSecretStore::KeychainSecretStore(QString service, std::chrono::milliseconds limit)
    : _service(std::move(service)), _limit(limit) {}

QCoro::Task<std::optional<QString>> KeychainSecretStore::read(QString key) {
    auto* job = new QKeychain::ReadPasswordJob(_service);
    job->setKey(key);
    co_await runJob(job, _limit);
    if (job->error() == QKeychain::EntryNotFound) co_return std::nullopt;
    if (job->error() != QKeychain::NoError) throw SecretStoreError(job->errorString());
    co_return job->textData();
}

QCoro::Task<void> KeychainSecretStore::write(QString key, QString value) {
    auto* job = new QKeychain::WritePasswordJob(_service);
    job->setKey(key);
    job->setTextData(value);
    co_await runJob(job, _limit);
    if (job->error() != QKeychain::NoError) throw SecretStoreError(job->errorString());
}

QCoro::Task<void> KeychainSecretStore::remove(QString key) {
    auto* job = new QKeychain::DeletePasswordJob(_service);
    job->setKey(key);
    co_await runJob(job, _limit);
    if (job->error() != QKeychain::NoError && job->error() != QKeychain::EntryNotFound)
        throw SecretStoreError(job->errorString());
}

}  // namespace halvex
