#pragma once
// Brand logos through a disk cache, for the measuring code and for QML images alike, so
// a logo seen once still shows when the provider cannot be reached.

#include <QNetworkAccessManager>
#include <QQmlNetworkAccessManagerFactory>
#include <QString>

class QQmlEngine;

namespace halvex {

// A network access manager whose GET requests prefer the disk cache it owns.
class CachedImageNetwork : public QNetworkAccessManager {
public:
    // `cacheDir` empty: the default folder, defaultCacheDir().
    explicit CachedImageNetwork(QString cacheDir = {}, QObject* parent = nullptr);
    static QString defaultCacheDir();

protected:
    QNetworkReply* createRequest(Operation op, const QNetworkRequest& request, QIODevice* outgoing) override;
};

// Gives a QML engine CachedImageNetwork managers (one per loader thread), all sharing
// one cache folder. Install before loading any QML: the engine keeps the factory.
class CachedImageNetworkFactory : public QQmlNetworkAccessManagerFactory {
public:
    explicit CachedImageNetworkFactory(QString cacheDir = {}) : _cacheDir(std::move(cacheDir)) {}
    QNetworkAccessManager* create(QObject* parent) override;

    static void install(QQmlEngine* engine, QString cacheDir = {});

private:
    QString _cacheDir;
};

}  // namespace halvex
