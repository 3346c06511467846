#include "host/shell/channels.h"

#include <QDebug>
#include <QStringList>
#include <QVariantMap>
#include <cstdio>
#include <thread>

namespace halvex::host {

namespace {

std::optional<std::int64_t> integerArg(const QVariant& v) {
    switch (v.typeId()) {
        case QMetaType::Int:
        case QMetaType::LongLong:
            return v.toLongLong();
        default:
            return std::nullopt;
    }
}

std::vector<std::string> stringListArg(const QVariant& v) {
    std::vector<std::string> out;
    if (v.typeId() == QMetaType::QStringList) {
        for (const QString& s : v.toStringList()) out.push_back(s.toStdString());
    } else if (v.typeId() == QMetaType::QVariantList) {
        for (const QVariant& item : v.toList())
            if (item.typeId() == QMetaType::QString) out.push_back(item.toString().toStdString());
    }
    return out;
}

void stringArg(const QVariantMap& map, const char* key, std::string& out) {
    QVariant v = map.value(QLatin1String(key));
    if (v.typeId() == QMetaType::QString) out = v.toString().toStdString();
}

void answer(MethodResult& result, const ChannelAnswer& a) {
    if (a.isError)
        result.error(QString::fromStdString(a.code), QString::fromStdString(a.message));
    else
        result.success(ToVariant(a.value));
}

// The reason behind a failed call, for whoever reads the host's output. Replies and
// requests are not logged: a request may carry tunnel details.
void logFailure(std::string_view method, const ExchangeResult& outcome) {
    if (const auto* failure = std::get_if<ServiceFailure>(&outcome))
        qInfo().noquote() << QStringLiteral("[VPN] %1: %2 (%3)")
                                 .arg(QString::fromUtf8(method.data(), qsizetype(method.size())),
                                      QString::fromStdString(std::string(ChannelCode(failure->code))),
                                      QString::fromStdString(failure->error.message()));
}

}  // namespace

ConnectArgs ConnectArgsFromVariant(const QVariant& arguments) {
    ConnectArgs args;
    if (arguments.typeId() != QMetaType::QVariantMap) return args;
    const QVariantMap map = arguments.toMap();
    stringArg(map, "address", args.address);
    args.dns = stringListArg(map.value(QStringLiteral("dns")));
    if (auto mtu = integerArg(map.value(QStringLiteral("mtu")))) args.mtu = *mtu;
    stringArg(map, "peerPublicKey", args.peerPublicKey);
    stringArg(map, "endpoint", args.endpoint);
    args.allowedIps = stringListArg(map.value(QStringLiteral("allowedIps")));
    if (auto keepalive = integerArg(map.value(QStringLiteral("persistentKeepalive"))))
        args.persistentKeepalive = *keepalive;
    return args;
}

LockdownArgs LockdownArgsFromVariant(const QVariant& arguments) {
    LockdownArgs args;
    if (arguments.typeId() != QMetaType::QVariantMap) return args;
    const QVariantMap map = arguments.toMap();
    const QVariant enabled = map.value(QStringLiteral("enabled"));
    if (enabled.typeId() == QMetaType::Bool) args.enabled = enabled.toBool();
    stringArg(map, "apiHost", args.apiHost);
    if (auto port = integerArg(map.value(QStringLiteral("apiPort")))) args.apiPort = *port;
    return args;
}

QVariant ToVariant(const ChannelValue& value) {
    struct Visitor {
        QVariant operator()(std::monostate) const { return {}; }
        QVariant operator()(bool b) const { return b; }
        QVariant operator()(std::int64_t n) const { return QVariant::fromValue<qint64>(n); }
        QVariant operator()(const std::string& s) const { return QString::fromStdString(s); }
        QVariant operator()(const TunnelStats& s) const {
            return QVariantMap{{QStringLiteral("up"), s.up},
                               {QStringLiteral("rx"), QVariant::fromValue<qint64>(s.rx)},
                               {QStringLiteral("tx"), QVariant::fromValue<qint64>(s.tx)},
                               {QStringLiteral("handshakeMs"), QVariant::fromValue<qint64>(s.handshakeMs)}};
        }
        QVariant operator()(const LockdownState& s) const {
            return QVariantMap{{QStringLiteral("enabled"), s.enabled},
                               {QStringLiteral("apiHost"), QString::fromStdString(s.apiHost)},
                               {QStringLiteral("apiAddresses"), QString::fromStdString(s.apiAddresses)}};
        }
    };
    return std::visit(Visitor{}, value);
}

void RegisterWireGuardChannel(ChannelRegistry& registry, std::shared_ptr<ServiceBridge> bridge,
                              UiTaskQueue& queue) {
    registry.setHandler(
        QString::fromUtf8(kWireGuardChannel.data(), kWireGuardChannel.size()),
        [bridge, &queue](const MethodCall& call, MethodResult result) {
            const std::string name = call.method.toStdString();
            std::optional<WireGuardMethod> method = ParseWireGuardMethod(name);
            if (!method) {
                result.notImplemented();
                return;
            }
            ConnectArgs args =
                *method == WireGuardMethod::Connect ? ConnectArgsFromVariant(call.arguments) : ConnectArgs{};
            LockdownArgs lockdown =
                *method == WireGuardMethod::Lockdown ? LockdownArgsFromVariant(call.arguments) : LockdownArgs{};
            std::string line = RequestLine(*method, args, lockdown);
            auto pending = std::make_shared<MethodResult>(std::move(result));
            std::thread([bridge, &queue, method = *method, name, line = std::move(line), pending] {
                ExchangeResult outcome = bridge->exchange(line, MayInstallService(method));
                logFailure(name, outcome);
                ChannelAnswer reply = AnswerFor(method, outcome);
                queue.post([pending, reply] { answer(*pending, reply); });
            }).detach();
        });
}

namespace {

// The text argument `key` of a call's argument map; empty when absent or of another type.
QString textArgument(const QVariant& arguments, const QString& key) {
    if (arguments.typeId() != QMetaType::QVariantMap) return {};
    const QVariant value = arguments.toMap().value(key);
    return value.typeId() == QMetaType::QString ? value.toString() : QString();
}

void installPackage(PackageInstaller& packages, const QVariant& arguments, MethodResult& result) {
    const QString path = textArgument(arguments, QStringLiteral("path"));
    const QString version = textArgument(arguments, QStringLiteral("version"));
    if (path.isEmpty() || version.isEmpty()) {
        result.error(QStringLiteral("INVALID_PACKAGE"), QStringLiteral("no file"));
        return;
    }
    PackageResult installed = packages.install(path.toStdString(), version.toStdString());
    if (installed.error) std::fprintf(stderr, "[Update] %s\n", installed.error->message().c_str());
    switch (installed.outcome) {
        case PackageOutcome::Started:
            result.success(true);
            return;
        case PackageOutcome::Rejected:
            result.error(QStringLiteral("INVALID_PACKAGE"), QStringLiteral("the package was not installed"));
            return;
        case PackageOutcome::Failed:
            break;
    }
    result.error(QStringLiteral("LAUNCH_FAILED"), QStringLiteral("the package installer did not start"));
}

}  // namespace

void RegisterUpdateChannel(ChannelRegistry& registry, std::shared_ptr<SetupLauncher> launcher,
                           std::function<void*()> ownerWindow, std::shared_ptr<PackageInstaller> packages) {
    registry.setHandler(kUpdateChannel, [launcher, ownerWindow, packages](const MethodCall& call,
                                                                         MethodResult result) {
        if (call.method == QLatin1String("cacheDir")) {
            std::optional<std::string> dir = launcher->cacheDir();
            if (!dir)
                result.error(QStringLiteral("NO_CACHE_DIR"), QStringLiteral("no temp folder"));
            else
                result.success(QString::fromStdString(*dir));
        } else if (call.method == QLatin1String("canInstallPackages")) {
            result.success(true);
        } else if (call.method == QLatin1String("installSetup")) {
            QString path;
            if (call.arguments.typeId() == QMetaType::QVariantMap) {
                QVariant v = call.arguments.toMap().value(QStringLiteral("path"));
                if (v.typeId() == QMetaType::QString) path = v.toString();
            }
            if (path.isEmpty()) {
                result.error(QStringLiteral("INVALID_SETUP"), QStringLiteral("no file"));
                return;
            }
            LaunchResult launched =
                launcher->launch(path.toStdString(), ownerWindow ? ownerWindow() : nullptr);
            switch (launched.outcome) {
                case LaunchOutcome::Started:
                    result.success(true);
                    return;
                case LaunchOutcome::Cancelled:
                    result.error(QStringLiteral("CANCELLED"), QStringLiteral("the setup did not start"));
                    return;
                case LaunchOutcome::Failed:
                    break;
            }
            if (launched.error) qInfo().noquote() << "[Update]" << QString::fromStdString(launched.error->message());
            result.error(QStringLiteral("LAUNCH_FAILED"), QStringLiteral("the setup did not start"));
        } else if (call.method == QLatin1String("installPackage") && packages) {
            installPackage(*packages, call.arguments, result);
        } else {
            result.notImplemented();
        }
    });
}

void RegisterChannels(ChannelRegistry& registry, std::function<void*()> mainWindow) {
    RegisterWireGuardChannel(registry, std::make_shared<ServiceBridge>(MakeServicePlatform()),
                             ProcessUiTaskQueue());
    RegisterUpdateChannel(registry, MakeSetupLauncher(), std::move(mainWindow), MakePackageInstaller());
}

}  // namespace halvex::host
