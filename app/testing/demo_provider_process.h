#pragma once
// The demo provider as a child process on loopback, for tests that talk to a real
// provider API: started on a free port, stopped when the object goes.
//
//   DemoProvider provider;                       // built-in data
//   DemoProvider provider(R"({"servers": [...]})");  // sections replaced for the test
//   DemoProvider provider(data, {"--wg-command", tool});  // further options
//   config.apiBaseUrl = provider.baseUrl();

#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

#include <chrono>
#include <memory>
#include <stdexcept>

#include "sys/child_process.h"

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
        sys::ChildOptions child;
        child.argv.push_back((qEnvironmentVariable("HALVEX_BIN_DIR") + QStringLiteral("/demo-provider")).toStdString());
        for (const QString& arg : args) child.argv.push_back(arg.toStdString());
        // Its errors go to the test's own output; quiet, it prints nothing but its address.
        child.streams = sys::ChildStreams::outputOnly;
        auto started = sys::ChildProcess::start(child);
        if (!started) throw std::runtime_error("demo-provider did not start: " + started.error().message());
        _process = std::move(*started);
        const std::optional<std::string> address = _process->readLine(std::chrono::seconds(10));
        _baseUrl = address ? QString::fromStdString(*address).trimmed() : QString();
        if (_baseUrl.isEmpty()) throw std::runtime_error("demo-provider printed no address (its errors are above)");
    }
    ~DemoProvider() {
        // The provider waits for idle keep-alive connections of the app's clients before
        // it stops; it holds nothing worth a clean stop, so it is not waited for long.
        _process->stop(std::chrono::milliseconds(500));
    }
    DemoProvider(const DemoProvider&) = delete;
    DemoProvider& operator=(const DemoProvider&) = delete;

    // The API base URL, e.g. http://127.0.0.1:43817/api
    const QString& baseUrl() const { return _baseUrl; }

private:
    QTemporaryDir _dir;
    std::unique_ptr<sys::ChildProcess> _process;
    QString _baseUrl;
};

}  // namespace halvex::test
