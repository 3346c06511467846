#pragma once
// Starts the app when the user signs in to the desktop, or stops doing so.
//
// Linux: an XDG autostart entry (`halvex.desktop` in $XDG_CONFIG_HOME/autostart, or
// ~/.config/autostart). Windows: the "Halvex" value of the current user's Run key, written
// by the system's `reg` tool without a console window. Failures are logged and otherwise
// ignored: the user's stored choice stands either way.

#include <QCoroTask>
#include <QString>
#include <memory>

namespace halvex {

class StartupLaunch {
public:
    virtual ~StartupLaunch() = default;
    // Completes once the system has been updated (or the attempt failed).
    virtual QCoro::Task<void> setEnabled(bool enabled) = 0;

    // The platform's implementation for the running program.
    static std::unique_ptr<StartupLaunch> forThisSystem();
    // The argument of a start by the system at sign-in: the app starts in the tray.
    static inline const QString kMinimisedArgument = QStringLiteral("--minimised");

    // The command line that starts `program` at sign-in: the path in double quotes, so a
    // path with spaces cannot be read as a different program followed by arguments, and
    // kMinimisedArgument.
    static QString commandFor(const QString& program);
    // The program a startup entry names for the running `program`: where a package
    // installed it as <prefix>/lib/halvex/halvex with the link <prefix>/bin/halvex leading
    // to it, that link (the name on PATH, the same across upgrades); else `program`.
    static QString launcherFor(const QString& program);
};

}  // namespace halvex
