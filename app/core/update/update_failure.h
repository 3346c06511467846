#pragma once
// How an update can fail. The user sees a text chosen by the kind; the detail is for
// logs only.

#include "models/failures.h"

#include <QString>

namespace halvex {

enum class UpdateFailure { download, invalidFile, launch, unsupported };

QString updateFailureName(UpdateFailure kind);

class UpdateException : public AppException {
public:
    UpdateException(UpdateFailure kind, QString detail)
        : AppException(QStringLiteral("UpdateException(%1, %2)").arg(updateFailureName(kind), detail)),
          _kind(kind), _detail(std::move(detail)) {}
    UpdateFailure kind() const { return _kind; }
    const QString& detail() const { return _detail; }

private:
    UpdateFailure _kind;
    QString _detail;
};

// The user stopped the download. Never an UpdateException.
class UpdateCancelled : public AppException {
public:
    UpdateCancelled() : AppException(QStringLiteral("UpdateCancelled")) {}
};

}  // namespace halvex
