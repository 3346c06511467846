/*
 * Hands the link to QDesktopServices and passes its answer back.
 */
#include "core/platform/url_launcher.h"

#include <QDesktopServices>

namespace halvex {

bool DesktopUrlLauncher::open(const QUrl& url) { return QDesktopServices::openUrl(url); }

}  // namespace halvex
