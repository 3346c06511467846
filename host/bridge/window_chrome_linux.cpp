#include "host/bridge/window_chrome.h"

namespace halvex::host {

void AttachParentConsole() {}

std::unique_ptr<TitleBarTheme> FollowTitleBarTheme(void*) { return std::make_unique<TitleBarTheme>(); }

void BringNativeWindowToFront(void*) {}

}  // namespace halvex::host
