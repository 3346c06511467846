// A logo fetched once is served from the disk cache afterwards, to the measuring code
// and to QML images, when the provider no longer answers.

#include <QBuffer>
#include <QImage>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QTemporaryDir>
#include <QTest>
#include <chrono>
#include <memory>

#include "core/branding/branding_notifier.h"
#include "core/branding/logo_image_cache.h"
#include "loopback_http_server.h"
#include "task_runner.h"

using namespace halvex;
using namespace std::chrono_literals;
using halvex::test::LoopbackHttpServer;
using halvex::test::runTask;

// Fetches logos from a scripted local server and checks the disk cache and the size limit. The
// first test fills a cache directory through one object, then reads it through a second object and
// through a QML engine, and counts the requests that reached the server. The second sends an
// oversized body and expects an error. Each test has its own temporary directory, so nothing
// cached earlier can answer.
class LogoCacheTest : public QObject {
    Q_OBJECT
private slots:
    void logoComesFromTheCacheWhenTheProviderIsGone() {
        LoopbackHttpServer server;
        QTemporaryDir cache;
        QImage image(30, 10, QImage::Format_ARGB32);
        image.fill(0xFF000000);
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        // The max-age header marks the reply as fresh for a day, so later reads need not ask the
        // server again.
        server.enqueue({200, png, 0, "image/png", "Cache-Control: max-age=86400\r\n"});
        const QString url = server.url("/logo.png");

        {
            // This object is gone before the next one opens the directory, so the logo can only
            // pass between them on disk.
            BrandLogoImages images(cache.path());
            QCOMPARE(runTask(images.fetch(url, 2000ms)), png);
        }
        // From here on the server answers 404 to everything.
        BrandLogoImages later(cache.path());
        QCOMPARE(runTask(later.measure(url, 2000ms)).aspect(), 3.0);

        QQmlEngine engine;
        // Installed before the component is created, so that the image request already goes
        // through the cache.
        CachedImageNetworkFactory::install(&engine, cache.path());
        QQmlComponent component(&engine);
        component.setData("import QtQuick\nImage { source: \"" + url.toUtf8() + "\" }", QUrl());
        std::unique_ptr<QObject> shown(component.create());
        QVERIFY2(shown, qPrintable(component.errorString()));
        // The image loads asynchronously, so the status is polled while events run.
        QTRY_COMPARE(shown->property("status").toInt(), 1);  // Image.Ready
        QCOMPARE(shown->property("sourceSize").toSize(), QSize(30, 10));
        // One request in all: neither measure() nor the QML image asked again.
        QCOMPARE(server.requests().size(), 1);
    }

    void logoPastTheSizeLimitIsNotRead() {
        LoopbackHttpServer server;
        QTemporaryDir cache;
        // 5 << 20 is 5 242 880 bytes. They are no image either, so the message checked below shows
        // that size is what stopped it.
        server.enqueue({200, QByteArray(5 << 20, 'x'), 0, "image/png"});
        BrandLogoImages images(cache.path());
        try {
            runTask(images.fetch(server.url("/logo.png"), 5000ms));
            QFAIL("a logo of 5 MiB was read");
        } catch (const LogoError& e) {
            QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("The logo is too large."));
        }
    }
};

// The QML Image needs a GUI application.
QTEST_MAIN(LogoCacheTest)
#include "logo_cache_test.moc"
