/*
 * Gives each failure kind the fixed word that UpdateException puts into its message; a value
 * outside the enumeration gives a null string.
 */
#include "core/update/update_failure.h"

namespace halvex {

QString updateFailureName(UpdateFailure kind) {
    switch (kind) {
    case UpdateFailure::download:
        return QStringLiteral("download");
    case UpdateFailure::invalidFile:
        return QStringLiteral("invalidFile");
    case UpdateFailure::launch:
        return QStringLiteral("launch");
    case UpdateFailure::unsupported:
        return QStringLiteral("unsupported");
    }
    return {};
}

}  // namespace halvex
