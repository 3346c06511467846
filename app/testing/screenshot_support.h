#pragma once
// What the screenshot programs share: the demo provider's built-in data, optionally with
// another brand colour, and writing the window's picture once it has settled.

#include <QCoreApplication>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <cstdio>

#include "qml_harness.h"

namespace halvex::test {

// The provider's built-in data; with `primaryColor`, the brand's primary colour replaced.
inline QByteArray demoProviderData(const QString& primaryColor = {}) {
    QProcess print;
    print.start(qEnvironmentVariable("HALVEX_BIN_DIR") + QStringLiteral("/demo-provider"),
                {QStringLiteral("--print-default-data")});
    print.waitForFinished(10000);
    const QByteArray builtIn = print.readAllStandardOutput();
    if (primaryColor.isEmpty()) return builtIn;
    QJsonObject data = QJsonDocument::fromJson(builtIn).object();
    QJsonObject brand = data.value(QStringLiteral("branding")).toObject();
    brand.insert(QStringLiteral("primary_color"), primaryColor);
    data.insert(QStringLiteral("branding"), brand);
    return QJsonDocument(data).toJson();
}

// Writes the window to `path` and prints the path; false (and a line on stderr) when it
// cannot be written.
inline bool saveScreenshot(QmlHarness& qml, const QString& path) {
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
    const QImage shot = qml.window->grabWindow();
    if (shot.isNull() || !shot.save(path)) {
        std::fprintf(stderr, "could not write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    return true;
}

}  // namespace halvex::test
