#pragma once
// Streams one https download into a file, with a limit on the wait for the answer's
// headers and on every silence between chunks, and progress in steps.

#include "core/update/download_cancel_token.h"
#include "core/update/update_timings.h"

#include <QCoroTask>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

namespace halvex {

// (received bytes, total bytes when the server announced them)
using DownloadProgress = std::function<void(qint64, std::optional<qint64>)>;

// Writes the body of `url` to `path` (created or truncated) and returns the byte count.
// Progress: (0, total) once the headers arrived; then whenever the step changes — half a
// percent with a known total, 256 KiB without. The final (received, total) call is the
// caller's. Throws UpdateCancelled when `token` is cancelled, UpdateException(download)
// for a status other than 200, a time-out or a network error, and
// UpdateException(invalidFile) when the body is shorter or longer than announced. The
// file is left as written; removing it on failure is the caller's.
QCoro::Task<qint64> transferToFile(QUrl url, QString path, DownloadCancelToken& token, DownloadProgress onProgress,
                                   UpdateTimings timings);

// The progress step of a received count; see transferToFile.
qint64 progressStep(qint64 received, std::optional<qint64> total);

}  // namespace halvex
