#pragma once
// Opens a link in the system's handler (the browser for https, the mail program for
// mailto). The platform plug-in behind the help screen's contacts.

#include <QUrl>

namespace halvex {

class UrlLauncher {
public:
    virtual ~UrlLauncher() = default;
    // Whether a handler took the link.
    virtual bool open(const QUrl& url) = 0;
};

// Through the desktop's services (the shell's "open" on Windows, xdg-open on Linux).
class DesktopUrlLauncher final : public UrlLauncher {
public:
    bool open(const QUrl& url) override;
};

}  // namespace halvex
