#pragma once
// Downloads the Windows setup program of an update into the folder the host names,
// checks it, and asks the host to start it; the app then quits so the setup can replace
// its files. Talks to the host over the channel "app.halvex.client/update":
//
//   "cacheDir"            → the download folder (text)
//   "canInstallPackages"  → whether this app may start installers (bool)
//   "installApk" {path}   → true once the setup started; error "INVALID_APK" when the
//                           host refuses the file
//
// Every download starts afresh in an emptied folder: "update-<build>.exe", written first
// to "update-<build>.exe.part" (created new, never reused), which never outlives a failed
// or cancelled download.

#include "core/platform/method_channel.h"
#include "core/update/download_cancel_token.h"
#include "core/update/setup_transfer.h"
#include "core/update/update_info.h"
#include "core/update/update_timings.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

namespace halvex {

class ApkUpdateInstaller : public QObject {
    Q_OBJECT
public:
    static inline const QString kChannel = QStringLiteral("app.halvex.client/update");
    // The smallest setup program taken for real.
    static constexpr qint64 kMinimumSetupSize = 1024 * 1024;

    explicit ApkUpdateInstaller(ChannelRegistry* channels, UpdateTimings timings = {}, QObject* parent = nullptr);

    // What ends the app after the setup started: the app's quit sequence (the tray's
    // Quit). Without one the event loop is ended at once.
    void setQuitAction(std::function<void()> quit) { _quit = std::move(quit); }

    // The finished setup file. Throws UpdateException or UpdateCancelled.
    QCoro::Task<QString> download(UpdateInfo info, std::shared_ptr<DownloadCancelToken> token,
                                  DownloadProgress onProgress);
    QCoro::Task<bool> canInstall();
    // Starts the setup and schedules the quit; returns before the app quits.
    QCoro::Task<void> install(QString file);

    // At least 1 MiB and beginning with "MZ", the mark of a Windows executable.
    static bool isValidWindowsSetup(const QString& file);
    static QString setupFileName(qint64 build);

private:
    QCoro::Task<QVariant> call(QString method, QVariant arguments = {});
    QCoro::Task<QString> updatesDir();

    MethodChannel _channel;
    UpdateTimings _timings;
    std::function<void()> _quit;
};

}  // namespace halvex
