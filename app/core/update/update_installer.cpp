/*
 * Takes an update from its address to the host in two separate steps. The download step asks the
 * host for a folder, empties it, transfers into a ".part" file, checks that file and only then
 * gives it its final name. The install step passes the path back over the same channel and, when
 * the call returns without an error, schedules the quit. The format given at construction picks
 * the address, file name, check and host method.
 */
#include "core/update/update_installer.h"

#include "channel/channel_contract.h"
#include "core/update/update_failure.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QTimer>

namespace halvex {

namespace update = channel::update;

namespace {

// Empties the folder but keeps the folder itself. isDir follows links, so the extra isSymLink test
// makes a link to a folder go as a single entry, leaving the contents of its target alone.
void removeAllInside(const QString& folder) {
    const QDir dir(folder);
    const QFileInfoList entries =
        dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo& entry : entries) {
        if (entry.isDir() && !entry.isSymLink())
            QDir(entry.filePath()).removeRecursively();
        else
            QFile::remove(entry.filePath());
    }
}

}  // namespace

UpdateInstaller::UpdateInstaller(ChannelRegistry* channels, UpdateTimings timings, UpdateFormat format,
                                       QObject* parent)
    : QObject(parent), _channel(QString::fromLatin1(update::kName), channels), _timings(timings), _format(format) {}

QString UpdateInstaller::setupFileName(qint64 build) { return QStringLiteral("update-%1.exe").arg(build); }

// The package installer takes a local file only by a name ending in ".deb".
QString UpdateInstaller::packageFileName(qint64 build) { return QStringLiteral("update-%1.deb").arg(build); }

bool UpdateInstaller::installableHere(const UpdateInfo& info) const {
    return _format == UpdateFormat::windowsSetup ? info.url.has_value() : info.linuxPackage.has_value();
}

// The size is compared first, so a file of the wrong length is refused without being hashed.
// addData reads the open file to its end and returns false on a read error, which also counts as
// no match.
bool UpdateInstaller::matchesAnnouncedPackage(const QString& file, const LinuxPackage& package) {
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) return false;
    if (package.size && f.size() != *package.size) return false;
    QCryptographicHash digest(QCryptographicHash::Sha256);
    return digest.addData(&f) && digest.result() == package.sha256;
}

bool UpdateInstaller::isValidDownload(const QString& file, const UpdateInfo& info) const {
    if (_format == UpdateFormat::windowsSetup) return isValidWindowsSetup(file);
    return info.linuxPackage && matchesAnnouncedPackage(file, *info.linuxPackage);
}

bool UpdateInstaller::isValidWindowsSetup(const QString& file) {
    QFile f(file);
    // The limit is inclusive: 1,048,576 bytes pass and 1,048,575 do not.
    if (!f.open(QIODevice::ReadOnly) || f.size() < kMinimumSetupSize) return false;
    return f.read(2) == "MZ";
}

// Translates only the missing channel. A PlatformException passes through because each caller
// reads it differently: updatesDir as unsupported, canInstall as false, install as a refused file
// or a failed launch.
QCoro::Task<QVariant> UpdateInstaller::call(QString method, QVariant arguments) {
    try {
        co_return co_await _channel.invokeMethod(method, arguments);
    } catch (const MissingPluginException&) {
        throw UpdateException(UpdateFailure::unsupported, QStringLiteral("no channel"));
    }
}

QCoro::Task<QString> UpdateInstaller::updatesDir() {
    QVariant answer;
    try {
        answer = co_await call(QString::fromLatin1(update::method::kCacheDir));
    } catch (const PlatformException& e) {
        throw UpdateException(UpdateFailure::unsupported, e.code());
    }
    const QString dir = answer.toString();
    // The type is tested as well as the text, since toString would turn a number such as 5 into
    // the relative path "5". download empties whatever folder is returned here, so a doubtful
    // answer must stop now.
    if (answer.typeId() != QMetaType::QString || dir.isEmpty())
        throw UpdateException(UpdateFailure::unsupported, QStringLiteral("no cache dir"));
    QDir().mkpath(dir);
    co_return dir;
}

// The token must not be null: it is dereferenced for the transfer and asked again after an error.
// info and token are taken by value so that they outlive the waits in here.
QCoro::Task<QString> UpdateInstaller::download(UpdateInfo info, std::shared_ptr<DownloadCancelToken> token,
                                                  DownloadProgress onProgress) {
    const bool package = _format == UpdateFormat::debianPackage;
    if (package && !info.linuxPackage)
        throw UpdateException(UpdateFailure::unsupported, QStringLiteral("no package for this system"));
    const std::optional<QUrl> url = package ? std::optional<QUrl>(info.linuxPackage->url) : info.url;
    // fromJson already lets only https through, but the fields of UpdateInfo are public and can be
    // filled in other ways.
    if (!url || url->scheme() != QLatin1String("https"))
        throw UpdateException(UpdateFailure::download, QStringLiteral("no https url"));
    const QString dir = co_await updatesDir();
    // For build 13 this is "update-13.deb" or "update-13.exe". An earlier finished download goes
    // with the clearing below, even if the new transfer then fails.
    const QString finished =
        QDir(dir).filePath(package ? packageFileName(info.latestBuild) : setupFileName(info.latestBuild));
    // Always downloaded afresh: a file found in the folder is nothing this app can vouch for.
    removeAllInside(dir);

    const QString part = finished + QStringLiteral(".part");
    try {
        // Started apart from the co_await: GCC 12 destroys temporaries of a call inside a
        // co_await expression twice.
        auto transfer = transferToFile(*url, part, *token, onProgress, _timings);
        const qint64 received = co_await std::move(transfer);
        // The check runs on the ".part" file, so no file gets the final name before it has passed.
        if (!isValidDownload(part, info))
            throw UpdateException(UpdateFailure::invalidFile,
                                  package ? QStringLiteral("not the announced package") : QStringLiteral("not a setup program"));
        // Reports the total as known and reached, such as 5000 of 5000, even if earlier reports
        // had no total.
        onProgress(received, received);
        // QFile::rename does not overwrite, so a file with the final name has to go first.
        QFile::remove(finished);
        if (!QFile::rename(part, finished))
            throw UpdateException(UpdateFailure::download, QStringLiteral("could not rename the download"));
    } catch (const UpdateCancelled&) {
        QFile::remove(part);
        throw;
    } catch (const UpdateException& e) {
        qDebug().noquote() << "[Update] download failed:" << e.message();
        QFile::remove(part);
        throw;
    } catch (const std::exception& e) {
        QFile::remove(part);
        // An error that arrives once the token is cancelled counts as the user's stop, not as a
        // failed download.
        if (token->cancelled()) throw UpdateCancelled();
        throw UpdateException(UpdateFailure::download, QString::fromUtf8(e.what()));
    }
    co_return finished;
}

QCoro::Task<bool> UpdateInstaller::canInstall() {
    try {
        const QVariant answer = co_await call(QString::fromLatin1(update::method::kCanInstallPackages));
        // Only a real bool counts; toBool alone would also accept the text "true".
        co_return answer.typeId() == QMetaType::Bool && answer.toBool();
    } catch (const PlatformException& e) {
        qDebug().noquote() << "[Update] canInstallPackages failed:" << e.code();
        co_return false;
    }
}

// The default info suits windowsSetup only. With debianPackage it has no Linux package, so the
// call throws before the host is asked.
QCoro::Task<void> UpdateInstaller::install(QString file, UpdateInfo info) {
    const bool package = _format == UpdateFormat::debianPackage;
    if (package && !info.linuxPackage)
        throw UpdateException(UpdateFailure::unsupported, QStringLiteral("no package for this system"));
    QVariantMap arguments;
    arguments.insert(QLatin1String(update::key::kPath), file);
    if (package) arguments.insert(QLatin1String(update::key::kVersion), info.linuxPackage->version);
    try {
        co_await call(QString::fromLatin1(package ? update::method::kInstallPackage : update::method::kInstallSetup),
                      arguments);
    } catch (const PlatformException& e) {
        qDebug().noquote() << (package ? "[Update] the host did not start the package installer:"
                                       : "[Update] the host did not start the setup:")
                           << e.code();
        // Both codes mean that the host refused the file itself; any other code is reported as a
        // failed launch.
        if (e.code() == QLatin1String(update::code::kInvalidSetup) ||
            e.code() == QLatin1String(update::code::kInvalidPackage))
            throw UpdateException(UpdateFailure::invalidFile, e.code());
        throw UpdateException(UpdateFailure::launch, e.code());
    }
    qDebug().noquote() << (package ? "[Update] package installer started; quitting" : "[Update] setup started; quitting");
    // Not tied to this object: the quit must happen even when the installer is gone.
    std::function<void()> quit = _quit ? _quit : [] { QCoreApplication::exit(0); };
    // The application is the timer's context and the action is a copy, so destroying this object
    // does not cancel the quit. The timer fires from the event loop, after install has finished.
    QTimer::singleShot(_timings.quitDelay, QCoreApplication::instance(), std::move(quit));
}

}  // namespace halvex
