#include "core/update/setup_transfer.h"

#include "core/update/update_failure.h"

#include <QCoroNetworkReply>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>

#include <memory>

namespace halvex {

namespace {

constexpr qint64 kUnknownTotalStep = 256 * 1024;

// What happened during a transfer, gathered by the reply's signals.
struct TransferState {
    bool headersSeen = false;
    std::optional<int> refusedStatus;  // a status other than 200
    bool timedOut = false;
    bool cancelled = false;
    QString writeError;
    qint64 received = 0;
    std::optional<qint64> total;
    qint64 lastStep = 0;
};

}  // namespace

qint64 progressStep(qint64 received, std::optional<qint64> total) {
    if (total) return received * 200 / *total;
    return received / kUnknownTotalStep;
}

QCoro::Task<qint64> transferToFile(QUrl url, QString path, DownloadCancelToken& token, DownloadProgress onProgress,
                                   UpdateTimings timings) {
    if (token.cancelled()) throw UpdateCancelled();
    // A fresh client per transfer, so breaking it off can never touch another request.
    // Both go later: this coroutine resumes inside the reply's own finished() signal.
    const std::unique_ptr<QNetworkAccessManager, void (*)(QObject*)> client(new QNetworkAccessManager,
                                                                          [](QObject* o) { o->deleteLater(); });

    QNetworkRequest request(url);
    // The length check below compares the bytes on the wire with the announced length;
    // a transparently decompressed body would not match.
    request.setRawHeader("Accept-Encoding", "identity");
    request.setTransferTimeout(0);  // our own timers below limit every silence
    const std::unique_ptr<QNetworkReply, void (*)(QObject*)> reply(client->get(request),
                                                                   [](QObject* o) { o->deleteLater(); });
    token.setActiveTransfer(reply.get());
    QNetworkReply* const r = reply.get();

    QFile file(path);
    TransferState state;
    QTimer silence;
    silence.setSingleShot(true);
    QObject::connect(&silence, &QTimer::timeout, r, [&state, r] {
        state.timedOut = true;
        r->abort();
    });
    silence.start(timings.headerLimit);

    auto onHeaders = [&] {
        if (state.headersSeen) return;
        const int status = r->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // A redirect that the client follows is not the answer yet.
        if (status / 100 == 3 && r->attribute(QNetworkRequest::RedirectionTargetAttribute).isValid() &&
            !r->isFinished())
            return;
        state.headersSeen = true;
        if (status != 200) {
            state.refusedStatus = status;
            r->abort();
            return;
        }
        const qint64 length = r->header(QNetworkRequest::ContentLengthHeader).toLongLong();
        if (length >= 1) state.total = length;
        // Created here and now, never opened as found: a file or link someone else put at
        // this name is refused rather than written through.
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            state.writeError = file.errorString();
            r->abort();
            return;
        }
        silence.start(timings.gapLimit);
        onProgress(0, state.total);
    };
    auto onChunk = [&] {
        onHeaders();
        if (!file.isOpen() || r->bytesAvailable() == 0) return;
        if (token.cancelled()) {
            state.cancelled = true;
            r->abort();
            return;
        }
        const QByteArray chunk = r->readAll();
        if (file.write(chunk) != chunk.size()) {
            state.writeError = file.errorString();
            r->abort();
            return;
        }
        silence.start(timings.gapLimit);
        state.received += chunk.size();
        const qint64 step = progressStep(state.received, state.total);
        if (step != state.lastStep) {
            state.lastStep = step;
            onProgress(state.received, state.total);
        }
    };
    QObject::connect(r, &QNetworkReply::metaDataChanged, r, onHeaders);
    QObject::connect(r, &QIODevice::readyRead, r, onChunk);

    co_await qCoro(r).waitForFinished();
    r->disconnect();
    silence.stop();
    token.setActiveTransfer(nullptr);
    if (r->error() == QNetworkReply::NoError) onChunk();  // what arrived with the end
    if (file.isOpen()) {
        if (!file.flush()) state.writeError = file.errorString();
        file.close();
    }

    if (state.cancelled || token.cancelled()) throw UpdateCancelled();
    if (state.refusedStatus) throw UpdateException(UpdateFailure::download, QStringLiteral("HTTP %1").arg(*state.refusedStatus));
    if (state.timedOut)
        throw UpdateException(UpdateFailure::download,
                              state.headersSeen ? QStringLiteral("no data for too long")
                                                : QStringLiteral("no answer for too long"));
    if (!state.writeError.isEmpty()) throw UpdateException(UpdateFailure::download, state.writeError);
    if (state.headersSeen && state.total && state.received != *state.total)
        throw UpdateException(UpdateFailure::invalidFile,
                              QStringLiteral("got %1 of %2 bytes").arg(state.received).arg(*state.total));
    if (r->error() != QNetworkReply::NoError) throw UpdateException(UpdateFailure::download, r->errorString());
    co_return state.received;
}

}  // namespace halvex
