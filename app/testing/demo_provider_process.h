#pragma once
// The demo provider as a child process on loopback, for tests that talk to a real
// provider API: started on a free port, stopped when the object goes.
//
//   DemoProvider provider;                       // built-in data
//   DemoProvider provider(R"({"servers": [...]})");  // sections replaced for the test
//   DemoProvider provider(data, {"--wg-command", tool});  // further options
//   config.apiBaseUrl = provider.baseUrl();

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QFile>

#include <stdexcept>

namespace halvex::test {

class DemoProvider {
public:
    explicit DemoProvider(const QByteArray& dataJson = {}, const QStringList& options = {}) {
        QStringList args{QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--quiet")};
        args << options;
        if (!dataJson.isEmpty()) {
            if (!_dir.isValid()) throw std::runtime_error("no temporary folder for the provider data");
            QFile data(_dir.filePath(QStringLiteral("data.json")));
            if (!data.open(QIODevice::WriteOnly) || data.write(dataJson) != dataJson.size())
                throw std::runtime_error("cannot write the provider data");
            data.close();
            args << QStringLiteral("--data") << data.fileName();
        }
        _process.setProgram(qEnvironmentVariable("HALVEX_BIN_DIR") + QStringLiteral("/demo-provider"));
        _process.setArguments(args);
        _process.setProcessChannelMode(QProcess::SeparateChannels);
        _process.start();
        if (!_process.waitForStarted(5000)) throw std::runtime_error("demo-provider did not start");
        QDeadlineTimer deadline(10000);
        while (!_process.canReadLine() && !deadline.hasExpired() && _process.state() == QProcess::Running)
            _process.waitForReadyRead(100);
        _baseUrl = QString::fromUtf8(_process.readLine()).trimmed();
        if (_baseUrl.isEmpty())
            throw std::runtime_error("demo-provider printed no address: " + _process.readAllStandardError().toStdString());
    }
    ~DemoProvider() {
        // The provider waits for idle keep-alive connections of the app's clients before
        // it stops; it holds nothing worth a clean stop, so it is not waited for long.
        _process.terminate();
        if (!_process.waitForFinished(500)) _process.kill();
        _process.waitForFinished(1000);
    }
    DemoProvider(const DemoProvider&) = delete;
    DemoProvider& operator=(const DemoProvider&) = delete;

    // The API base URL, e.g. http://127.0.0.1:43817/api
    const QString& baseUrl() const { return _baseUrl; }

private:
    QTemporaryDir _dir;
    QProcess _process;
    QString _baseUrl;
};

}  // namespace halvex::test
