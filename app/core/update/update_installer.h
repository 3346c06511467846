#pragma once
// Downloads an update into the folder the host names, checks it, and asks the host to
// install it; the app then quits so the new version can replace its files. What is
// downloaded depends on the system's UpdateFormat:
//  - windowsSetup: the setup program at the answer's "url", at least 1 MiB and beginning
//    with "MZ", which the host starts;
//  - debianPackage: the answer's Linux package, whose size (when announced) and SHA-256
//    must match the answer, which the host checks once more (a Debian package named
//    halvex with the announced version) and hands to the system's package installer.
//    Without a Linux package in the answer there is nothing to download (`installableHere`).
// Talks to the host over its update channel (channel/channel_contract.h):
//
//   "cacheDir"            → the download folder (text)
//   "canInstallPackages"  → whether this app may start installers (bool)
//   "installSetup" {path}   → true once the setup started; error "INVALID_SETUP" when the
//                           host refuses the file
//   "installPackage" {path, version}
//                         → true once the package installer started; error
//                           "INVALID_PACKAGE" when the file is not that package
//
// Every download starts afresh in an emptied folder: "update-<build>.exe" (or ".deb"),
// written first to the same name with ".part" appended (created new, never reused), which
// never outlives a failed or cancelled download.

#include "core/platform/method_channel.h"
#include "core/update/download_cancel_token.h"
#include "core/update/setup_transfer.h"
#include "core/update/update_format.h"
#include "core/update/update_info.h"
#include "core/update/update_timings.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

namespace halvex {

class UpdateInstaller : public QObject {
    Q_OBJECT
public:
    // The smallest setup program taken for real.
    static constexpr qint64 kMinimumSetupSize = 1024 * 1024;

    explicit UpdateInstaller(ChannelRegistry* channels, UpdateTimings timings = {},
                                UpdateFormat format = UpdateFormat::windowsSetup, QObject* parent = nullptr);

    UpdateFormat format() const { return _format; }
    // Whether this system can download and install `info` here; otherwise the user gets
    // the provider's download page.
    bool installableHere(const UpdateInfo& info) const;

    // What ends the app after the setup started: the app's quit sequence (the tray's
    // Quit). Without one the event loop is ended at once.
    void setQuitAction(std::function<void()> quit) { _quit = std::move(quit); }

    // The finished setup file. Throws UpdateException or UpdateCancelled.
    QCoro::Task<QString> download(UpdateInfo info, std::shared_ptr<DownloadCancelToken> token,
                                  DownloadProgress onProgress);
    QCoro::Task<bool> canInstall();
    // Starts the setup (or hands the package of `info` to the package installer) and
    // schedules the quit; returns before the app quits.
    QCoro::Task<void> install(QString file, UpdateInfo info = {});

    // At least 1 MiB and beginning with "MZ", the mark of a Windows executable.
    static bool isValidWindowsSetup(const QString& file);
    // The size (when announced) and the SHA-256 digest the answer gave.
    static bool matchesAnnouncedPackage(const QString& file, const LinuxPackage& package);
    static QString setupFileName(qint64 build);
    static QString packageFileName(qint64 build);

private:
    QCoro::Task<QVariant> call(QString method, QVariant arguments = {});
    QCoro::Task<QString> updatesDir();
    bool isValidDownload(const QString& file, const UpdateInfo& info) const;

    MethodChannel _channel;
    UpdateTimings _timings;
    UpdateFormat _format;
    std::function<void()> _quit;
};

}  // namespace halvex
