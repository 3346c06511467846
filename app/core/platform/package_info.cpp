#include "core/platform/package_info.h"

// HALVEX_APP_VERSION and HALVEX_APP_BUILD come from the build (app/CMakeLists.txt).
#ifndef HALVEX_APP_VERSION
#error "HALVEX_APP_VERSION must be defined by the build"
#endif
#ifndef HALVEX_APP_BUILD
#error "HALVEX_APP_BUILD must be defined by the build"
#endif

namespace halvex {

QString BuiltPackageInfo::version() const { return QStringLiteral(HALVEX_APP_VERSION); }
QString BuiltPackageInfo::buildNumber() const { return QStringLiteral(HALVEX_APP_BUILD); }

}  // namespace halvex
