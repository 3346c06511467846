/*
 * Answers GET requests from a disk cache first and from the network second, and puts a size limit
 * on the reply; other operations pass through unchanged. The factory gives each manager it creates
 * the same folder, so a logo stored by one loader can be found by another or by a later run.
 */
#include "core/branding/logo_image_cache.h"

#include "core/platform/provider_http.h"

#include <QNetworkDiskCache>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QQmlEngine>
#include <QStandardPaths>

namespace halvex {
namespace {

constexpr qint64 kCacheBytes = 8 * 1024 * 1024;

}  // namespace

QString CachedImageNetwork::defaultCacheDir() {
    return QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + QStringLiteral("/brand_logo");
}

CachedImageNetwork::CachedImageNetwork(QString cacheDir, QObject* parent) : QNetworkAccessManager(parent) {
    auto* cache = new QNetworkDiskCache(this);
    cache->setCacheDirectory(cacheDir.isEmpty() ? defaultCacheDir() : cacheDir);
    cache->setMaximumCacheSize(kCacheBytes);
    setCache(cache);
}

QNetworkReply* CachedImageNetwork::createRequest(Operation op, const QNetworkRequest& request,
                                                 QIODevice* outgoing) {
    if (op != GetOperation) return QNetworkAccessManager::createRequest(op, request, outgoing);
    QNetworkRequest cached(request);
    // PreferCache takes a stored copy even when it has expired, which keeps a known logo available
    // offline; the default policy would ask the server about it again.
    cached.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::PreferCache);
    QNetworkReply* reply = QNetworkAccessManager::createRequest(op, cached, outgoing);
    http::limitAnswerSize(reply);  // a logo of many megabytes is no logo
    return reply;
}

QNetworkAccessManager* CachedImageNetworkFactory::create(QObject* parent) {
    return new CachedImageNetwork(_cacheDir, parent);
}

void CachedImageNetworkFactory::install(QQmlEngine* engine, QString cacheDir) {
    engine->setNetworkAccessManagerFactory(new CachedImageNetworkFactory(std::move(cacheDir)));
}

}  // namespace halvex
