/*
 * Gives the Linux side of the window calls: the plain functions do nothing, and the two factories
 * return non-null base objects.
 */
#include "host/bridge/window_chrome.h"

namespace halvex::host {

void AttachParentConsole() {}

std::unique_ptr<ComApartment> EnterComApartment() { return std::make_unique<ComApartment>(); }

void CloakNativeWindow(void*) {}

void RevealNativeWindow(void*) {}

std::unique_ptr<TitleBarTheme> FollowTitleBarTheme(void*) { return std::make_unique<TitleBarTheme>(); }

void BringNativeWindowToFront(void*) {}

}  // namespace halvex::host
