/*
 * Holds one process-wide source function and calls it anew for each request, so nothing is cached
 * here; an unset source yields none.
 */
#include "screens/screen_context.h"

namespace halvex {
namespace {

ScreenContextSource& installedSource() {
    static ScreenContextSource source;
    return source;
}

}  // namespace

void setScreenContextSource(ScreenContextSource source) { installedSource() = std::move(source); }

std::optional<ScreenContext> screenContext() {
    const ScreenContextSource& source = installedSource();
    return source ? source() : std::nullopt;
}

}  // namespace halvex
