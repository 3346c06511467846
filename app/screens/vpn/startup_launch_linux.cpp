/*
 * Turns start at sign-in on or off by writing or removing one desktop entry in the user's
 * configuration folder. The entry's path is worked out anew at each call, while the program it
 * names is fixed when the object is made.
 */
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QStandardPaths>

#include "screens/vpn/startup_launch.h"

namespace halvex {

namespace {

// Desktop Entry values escape backslashes and line breaks; Exec arguments are quoted.
QString desktopEntry(const QString& program) {
    QString exec = StartupLaunch::commandFor(program);
    // Done after the quoting, on the whole value: a\b is written as a\\b and read back as a\b.
    exec.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    return QStringLiteral(
               "[Desktop Entry]\n"
               "Type=Application\n"
               "Name=Halvex\n"
               "Exec=%1\n"
               "Terminal=false\n"
               "X-GNOME-Autostart-enabled=true\n")
        .arg(exec);
}

class XdgAutostart final : public StartupLaunch {
public:
    explicit XdgAutostart(QString program) : _program(std::move(program)) {}

    QCoro::Task<void> setEnabled(bool enabled) override {
        const QString dir =
            QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/autostart");
        const QString path = dir + QStringLiteral("/halvex.desktop");
        if (!enabled) {
            if (QFile::exists(path) && !QFile::remove(path)) qDebug("[VPN] could not remove %s", qPrintable(path));
            co_return;
        }
        // QSaveFile writes to a temporary file and replaces the entry only in commit(), so a
        // failed write leaves the old entry whole. The folder must exist before open().
        QSaveFile file(path);
        if (!QDir().mkpath(dir) || !file.open(QIODevice::WriteOnly) ||
            file.write(desktopEntry(_program).toUtf8()) < 0 || !file.commit())
            qDebug("[VPN] could not write %s", qPrintable(path));
        co_return;
    }

private:
    QString _program;
};

}  // namespace

std::unique_ptr<StartupLaunch> StartupLaunch::forThisSystem() {
    return std::make_unique<XdgAutostart>(launcherFor(QCoreApplication::applicationFilePath()));
}

}  // namespace halvex
