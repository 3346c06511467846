#pragma once
// The app's log file: every line the app and the host write to standard error (their
// debug lines, "[VPN] …", "[Host] …"), also written with a time stamp to "halvex.log" in
// the user's application data folder, so that a problem report can include what happened
// before the user opened Help.
//
// The file rotates by size: when a line would take it past `maxBytes`, it becomes
// "halvex.log.1" (replacing the older one) and a new file begins, so the two never hold
// much more than twice `maxBytes`. Each line passes the shared redaction rules before it
// is written: a token, password or private key that reaches a log line by mistake never
// reaches the disk. Standard error still gets the line as before.

#include <QFile>
#include <QMutex>
#include <QString>

#include <memory>

namespace halvex {

class AppLogFile {
public:
    static constexpr qint64 kDefaultMaxBytes = 1024 * 1024;

    explicit AppLogFile(QString path, qint64 maxBytes = kDefaultMaxBytes);

    // "halvex.log" in the per-user application data folder.
    static QString defaultPath();

    // Appends "YYYY-MM-DD HH:MM:SS.mmm LINE\n" (local time), redacted; thread-safe. A line
    // that cannot be written is dropped: logging never stops the app.
    void write(const QString& line);

    // The text of both files, the older first (at most about twice maxBytes).
    QString readAll() const;

    const QString& path() const { return _path; }
    QString olderPath() const { return _path + QStringLiteral(".1"); }

private:
    bool openForAppend();  // under _mutex

    mutable QMutex _mutex;
    QString _path;
    qint64 _maxBytes;
    QFile _file;  // kept open between lines; reopened after a rotation
};

// Sends every Qt message (qDebug, qInfo, qWarning…) to standard error as before and to
// `file`; the file stays in use until another one is installed. Null: standard error only.
void installAppLog(std::shared_ptr<AppLogFile> file);
// The file installed last, for the problem report; null when none.
std::shared_ptr<AppLogFile> installedAppLog();

}  // namespace halvex
