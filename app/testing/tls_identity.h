#pragma once
// A throw-away TLS identity for 127.0.0.1, made with the openssl tool, which the test
// process then trusts as a certificate authority: the app's own https code runs
// unchanged against a loopback server.

#include <QFile>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QTemporaryDir>

#include <optional>

namespace halvex::test {

struct TlsIdentity {
    QSslCertificate certificate;
    QSslKey key;
    QString certificateFile;  // PEM, for programs started by the test
    QString keyFile;

    // None when openssl is missing. `dir` keeps the PEM files.
    static std::optional<TlsIdentity> make(const QTemporaryDir& dir) {
        TlsIdentity id;
        id.certificateFile = dir.filePath(QStringLiteral("cert.pem"));
        id.keyFile = dir.filePath(QStringLiteral("key.pem"));
        QProcess openssl;
        openssl.setStandardErrorFile(QProcess::nullDevice());
        openssl.start(QStringLiteral("openssl"),
                      {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                       "-days", "2", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                       "-keyout", id.keyFile, "-out", id.certificateFile});
        if (!openssl.waitForFinished(30000) || openssl.exitCode() != 0) return std::nullopt;
        QFile cert(id.certificateFile), key(id.keyFile);
        if (!cert.open(QIODevice::ReadOnly) || !key.open(QIODevice::ReadOnly)) return std::nullopt;
        id.certificate = QSslCertificate(&cert, QSsl::Pem);
        id.key = QSslKey(&key, QSsl::Ec, QSsl::Pem);
        if (id.certificate.isNull() || id.key.isNull()) return std::nullopt;
        return id;
    }

    // Every https client of this process trusts the identity from now on.
    void trustInThisProcess() const {
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        config.addCaCertificate(certificate);
        QSslConfiguration::setDefaultConfiguration(config);
    }
};

}  // namespace halvex::test
