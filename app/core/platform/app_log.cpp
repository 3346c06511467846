/*
 * Passes Qt's messages to the handler that was there before, then to a size-limited log file. The
 * hook hands each message to the installed file, which stamps and redacts it, rotates if needed
 * and appends it. One mutex guards which file is installed; another, inside each file object,
 * guards its handle and the rotation, so messages may come from several threads.
 */
#include "core/platform/app_log.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cstdio>
#include <mutex>

#include "sys/redaction.h"

namespace halvex {
namespace {

std::mutex g_installMutex;
std::shared_ptr<AppLogFile> g_file;
QtMessageHandler g_previous = nullptr;

// Returns a copy of the pointer, so a file that another thread replaces lives until a write in
// progress ends.
std::shared_ptr<AppLogFile> currentFile() {
    std::lock_guard lock(g_installMutex);
    return g_file;
}

void handleMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (g_previous) {
        g_previous(type, context, message);
    } else {
        const QByteArray text = qFormatLogMessage(type, context, message).toLocal8Bit();
        std::fprintf(stderr, "%s\n", text.constData());
        std::fflush(stderr);
    }
    // A message raised while writing (a file error Qt reports) must not come back here.
    thread_local bool writing = false;
    // The flag is per thread, so other threads still log meanwhile; a nested write on this thread
    // could block on the file mutex it already holds.
    if (writing) return;
    writing = true;
    if (auto file = currentFile()) file->write(message);
    writing = false;
}

QByteArray readFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll();
}

}  // namespace

AppLogFile::AppLogFile(QString path, qint64 maxBytes) : _path(std::move(path)), _maxBytes(maxBytes) {}

QString AppLogFile::defaultPath() {
    QString dir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (dir.isEmpty()) dir = QDir::homePath() + QStringLiteral("/.halvex");
    return dir + QStringLiteral("/halvex.log");
}

void AppLogFile::write(const QString& line) {
    static const redact::Redactor redactor;
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz "));
    std::string text = redactor.apply((stamp + line).toStdString());
    // One entry is one line, whatever the message holds.
    for (char& c : text)
        if (c == '\n' || c == '\r') c = ' ';
    text += '\n';

    QMutexLocker lock(&_mutex);
    if (!_file.isOpen() && !openForAppend()) return;
    // With a limit of 1000, a file of 950 bytes rotates before a 60-byte line, since 1010 is over.
    // An empty file takes a line of any length.
    if (_file.size() > 0 && _file.size() + qint64(text.size()) > _maxBytes) {
        _file.close();
        // QFile::rename does not overwrite, so the older file has to go first.
        QFile::remove(olderPath());
        QFile::rename(_path, olderPath());
        if (!openForAppend()) return;
    }
    _file.write(text.data(), qint64(text.size()));
    // readAll opens the files through handles of its own and would miss text still in this buffer.
    _file.flush();
}

bool AppLogFile::openForAppend() {
    QDir().mkpath(QFileInfo(_path).absolutePath());
    _file.setFileName(_path);
    if (!_file.open(QIODevice::WriteOnly | QIODevice::Append)) return false;
    _file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return true;
}

QString AppLogFile::readAll() const {
    QMutexLocker lock(&_mutex);
    return QString::fromUtf8(readFile(olderPath()) + readFile(_path));
}

void installAppLog(std::shared_ptr<AppLogFile> file) {
    {
        std::lock_guard lock(g_installMutex);
        g_file = std::move(file);
    }
    static std::once_flag installed;
    // Done once: a second installation would return handleMessage itself as the previous handler,
    // which would then call itself without end.
    std::call_once(installed, [] { g_previous = qInstallMessageHandler(handleMessage); });
}

std::shared_ptr<AppLogFile> installedAppLog() { return currentFile(); }

}  // namespace halvex
