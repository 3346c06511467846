#pragma once
// Operating-system touches around the host's process and main window that the UI
// toolkit does not provide: the console for log output, COM on the UI thread, the title
// bar's light or dark theme, showing the window with its first frame, and bringing the
// window to the front for another instance.

#include <memory>

namespace halvex::host {

// Windows: attach standard output and error to the parent's console, or to a new console
// when there is none and a debugger is attached. Elsewhere the streams already work.
void AttachParentConsole();

// Windows: COM initialised (apartment-threaded) on the calling thread for as long as the
// returned object lives, so the shell and system dialogs the UI uses work there. Null
// when it could not be initialised. Elsewhere there is nothing to initialise.
class ComApartment {
public:
    virtual ~ComApartment() = default;
};
std::unique_ptr<ComApartment> EnterComApartment();

// Keeps the title bar of `nativeWindow` in the user's light or dark app theme, now and
// whenever the setting changes, for as long as the returned object lives. Does nothing
// where the window system draws no such title bar.
class TitleBarTheme {
public:
    virtual ~TitleBarTheme() = default;
};
std::unique_ptr<TitleBarTheme> FollowTitleBarTheme(void* nativeWindow);

// Keeps a shown `nativeWindow` off the screen until `RevealNativeWindow`, so the user
// never sees it before its content has drawn its first frame (Windows: DWM cloaking;
// the window counts as shown and renders meanwhile). Does nothing where the window
// system composes a window only once it has drawn.
void CloakNativeWindow(void* nativeWindow);
void RevealNativeWindow(void* nativeWindow);

// Restores `nativeWindow` if minimised, shows it and brings it to the foreground.
// Must run on the window's thread. Does nothing where the toolkit's own calls suffice.
void BringNativeWindowToFront(void* nativeWindow);

}  // namespace halvex::host
