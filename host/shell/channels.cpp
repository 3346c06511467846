/*
 * Connects the app's wireguard and update channels to the host's services and converts between
 * QVariant and plain C++ types. A wireguard call becomes a request line on the calling thread, is
 * exchanged with the service on a thread of its own, and is answered by a task posted to the UI
 * queue. Update calls are answered inside the handler itself. Arguments are checked by their exact
 * QVariant type, without conversion from other types.
 */
#include "host/shell/channels.h"

#include <QDebug>
#include <QStringList>
#include <QVariantMap>
#include <cstdio>
#include <thread>

namespace halvex::host {

namespace {

namespace update = channel::update;

// Accepts only the two signed integer types. A double, a bool or the text "443" gives nullopt,
// where QVariant's own conversion would have produced a number.
std::optional<std::int64_t> integerArg(const QVariant& v) {
    switch (v.typeId()) {
        case QMetaType::Int:
        case QMetaType::LongLong:
            return v.toLongLong();
        default:
            return std::nullopt;
    }
}

// A QStringList is copied whole, while a QVariantList is filtered: "a", 5, "b" gives "a" and "b".
// Another type, or an absent value, gives an empty list.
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

// out is written only when the value is text, so what it held before serves as the default.
void stringArg(const QVariantMap& map, const char* key, std::string& out) {
    QVariant v = map.value(QLatin1String(key));
    if (v.typeId() == QMetaType::QString) out = v.toString().toStdString();
}

// One tunnel field from the call's map; a missing or mistyped value leaves the default.
void readField(const QVariantMap& map, const char* key, std::string& out) { stringArg(map, key, out); }
void readField(const QVariantMap& map, const char* key, std::vector<std::string>& out) {
    out = stringListArg(map.value(QLatin1String(key)));
}
void readField(const QVariantMap& map, const char* key, std::int64_t& out) {
    if (auto number = integerArg(map.value(QLatin1String(key)))) out = *number;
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
    // Only a failed exchange is logged. A reply in which the service refuses the call is still a
    // string in the variant and leaves no line here.
    if (const auto* failure = std::get_if<ServiceFailure>(&outcome))
        qInfo().noquote() << QStringLiteral("[VPN] %1: %2 (%3)")
                                 .arg(QString::fromUtf8(method.data(), qsizetype(method.size())),
                                      QString::fromStdString(std::string(ChannelCode(failure->code))),
                                      QString::fromStdString(failure->error.message()));
}

}  // namespace

// An argument that is not a map gives the defaults of ConnectArgs. Unknown keys are ignored, since
// the loop runs over the tunnel fields and not over the map.
ConnectArgs ConnectArgsFromVariant(const QVariant& arguments) {
    ConnectArgs args;
    if (arguments.typeId() != QMetaType::QVariantMap) return args;
    const QVariantMap map = arguments.toMap();
    // The field's type selects the readField overload, so a new tunnel field of one of these three
    // types is read without a change here.
    channel::forEachTunnelField(args, [&map](const char* key, auto& field) { readField(map, key, field); });
    return args;
}

LockdownArgs LockdownArgsFromVariant(const QVariant& arguments) {
    LockdownArgs args;
    if (arguments.typeId() != QMetaType::QVariantMap) return args;
    const QVariantMap map = arguments.toMap();
    const QVariant enabled = map.value(QLatin1String(channel::wireguard::key::kEnabled));
    // With enabled unset, LockdownLine sends a bare query, so a mistyped value such as the text
    // "true" only asks for the state.
    if (enabled.typeId() == QMetaType::Bool) args.enabled = enabled.toBool();
    stringArg(map, channel::wireguard::key::kApiHost, args.apiHost);
    if (auto port = integerArg(map.value(QLatin1String(channel::wireguard::key::kApiPort)))) args.apiPort = *port;
    return args;
}

// Turns a call's value into what the app receives: monostate becomes an invalid variant, and the
// structs become maps under the channel's key names. std::visit needs a match for every
// alternative, so a new struct in ChannelValue does not compile until it has an overload here.
QVariant ToVariant(const ChannelValue& value) {
    struct Visitor {
        QVariant operator()(std::monostate) const { return {}; }
        QVariant operator()(bool b) const { return b; }
        // qint64 is long long, while std::int64_t may be long; naming the type makes the variant
        // hold a LongLong on either platform.
        QVariant operator()(std::int64_t n) const { return QVariant::fromValue<qint64>(n); }
        QVariant operator()(const std::string& s) const { return QString::fromStdString(s); }
        QVariant operator()(const TunnelStats& s) const {
            using namespace channel::wireguard::key;
            return QVariantMap{{QLatin1String(kUp), s.up},
                               {QLatin1String(kRx), QVariant::fromValue<qint64>(s.rx)},
                               {QLatin1String(kTx), QVariant::fromValue<qint64>(s.tx)},
                               {QLatin1String(kHandshakeMs), QVariant::fromValue<qint64>(s.handshakeMs)}};
        }
        QVariant operator()(const LockdownState& s) const {
            using namespace channel::wireguard::key;
            return QVariantMap{{QLatin1String(kEnabled), s.enabled},
                               {QLatin1String(kApiHost), QString::fromStdString(s.apiHost)},
                               {QLatin1String(kApiAddresses), QString::fromStdString(s.apiAddresses)}};
        }
    };
    return std::visit(Visitor{}, value);
}

// The queue is held by reference and must outlive the worker threads, as the process-wide one
// does; the bridge is shared, so a running worker keeps it alive. Each recognised call starts its
// own thread, so several can be under way at once and nothing here fixes the order of their
// answers.
void RegisterWireGuardChannel(ChannelRegistry& registry, std::shared_ptr<ServiceBridge> bridge,
                              UiTaskQueue& queue) {
    registry.setHandler(
        QLatin1String(channel::wireguard::kName),
        [bridge, &queue](const MethodCall& call, MethodResult result) {
            const std::string name = call.method.toStdString();
            std::optional<WireGuardMethod> method = ParseWireGuardMethod(name);
            if (!method) {
                result.notImplemented();
                return;
            }
            // The arguments are converted before the thread starts, so the worker holds plain C++
            // values and never touches the call.
            ConnectArgs args =
                *method == WireGuardMethod::Connect ? ConnectArgsFromVariant(call.arguments) : ConnectArgs{};
            LockdownArgs lockdown =
                *method == WireGuardMethod::Lockdown ? LockdownArgsFromVariant(call.arguments) : LockdownArgs{};
            std::string line = RequestLine(*method, args, lockdown);
            // The posted task is a std::function, which needs copyable captures; the shared
            // pointer meets that even if a MethodResult can only be moved.
            auto pending = std::make_shared<MethodResult>(std::move(result));
            // The exchange runs on its own thread so that the handler returns without waiting for
            // it. The thread is detached and nothing joins it, so its captures must keep what it
            // uses alive.
            std::thread([bridge, &queue, method = *method, name, line = std::move(line), pending] {
                ExchangeResult outcome = bridge->exchange(line, MayInstallService(method));
                logFailure(name, outcome);
                ChannelAnswer reply = AnswerFor(method, outcome);
                // The answer is given when the UI thread drains the queue. After shutDown the
                // queue drops the task, and the result is released unanswered by this code.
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

// Starts a package install and answers the call once on every path. The installer's error text
// goes only to standard error, while the app receives a code: kInvalidPackage for a missing
// argument or a rejected package, kLaunchFailed when the installer did not start.
void installPackage(PackageInstaller& packages, const QVariant& arguments, MethodResult& result) {
    const QString path = textArgument(arguments, QLatin1String(update::key::kPath));
    const QString version = textArgument(arguments, QLatin1String(update::key::kVersion));
    if (path.isEmpty() || version.isEmpty()) {
        result.error(QLatin1String(update::code::kInvalidPackage), QStringLiteral("no file"));
        return;
    }
    PackageResult installed = packages.install(path.toStdString(), version.toStdString());
    if (installed.error) std::fprintf(stderr, "[Update] %s\n", installed.error->message().c_str());
    switch (installed.outcome) {
        case PackageOutcome::Started:
            result.success(true);
            return;
        case PackageOutcome::Rejected:
            result.error(QLatin1String(update::code::kInvalidPackage), QStringLiteral("the package was not installed"));
            return;
        // Failed leaves the switch for the answer below it; the other two outcomes have answered
        // and must return, or the call would be answered twice.
        case PackageOutcome::Failed:
            break;
    }
    result.error(QLatin1String(update::code::kLaunchFailed), QStringLiteral("the package installer did not start"));
}

}  // namespace

// The handler does its work on the calling thread and answers before it returns. ownerWindow is
// called at each launch and not at registration, so the window may be created later; an empty
// function gives a null owner. Without a package installer, an install-package call is answered as
// not implemented.
void RegisterUpdateChannel(ChannelRegistry& registry, std::shared_ptr<SetupLauncher> launcher,
                           std::function<void*()> ownerWindow, std::shared_ptr<PackageInstaller> packages) {
    registry.setHandler(QLatin1String(update::kName), [launcher, ownerWindow, packages](const MethodCall& call,
                                                                         MethodResult result) {
        if (call.method == QLatin1String(update::method::kCacheDir)) {
            std::optional<std::string> dir = launcher->cacheDir();
            if (!dir)
                result.error(QLatin1String(update::code::kNoCacheDir), QStringLiteral("no temp folder"));
            else
                result.success(QString::fromStdString(*dir));
        } else if (call.method == QLatin1String(update::method::kCanInstallPackages)) {
            result.success(true);
        } else if (call.method == QLatin1String(update::method::kInstallSetup)) {
            const QString path = textArgument(call.arguments, QLatin1String(update::key::kPath));
            if (path.isEmpty()) {
                result.error(QLatin1String(update::code::kInvalidSetup), QStringLiteral("no file"));
                return;
            }
            LaunchResult launched =
                launcher->launch(path.toStdString(), ownerWindow ? ownerWindow() : nullptr);
            switch (launched.outcome) {
                case LaunchOutcome::Started:
                    result.success(true);
                    return;
                case LaunchOutcome::Cancelled:
                    result.error(QLatin1String(update::code::kCancelled), QStringLiteral("the setup did not start"));
                    return;
                case LaunchOutcome::Failed:
                    break;
            }
            // Only a failed launch gets this far; a cancelled one has returned above without a log
            // line.
            if (launched.error) qInfo().noquote() << "[Update]" << QString::fromStdString(launched.error->message());
            result.error(QLatin1String(update::code::kLaunchFailed), QStringLiteral("the setup did not start"));
        } else if (call.method == QLatin1String(update::method::kInstallPackage) && packages) {
            installPackage(*packages, call.arguments, result);
        } else {
            result.notImplemented();
        }
    });
}

// Passes the process-wide queue, whose lifetime covers the detached workers. mainWindow is kept by
// the update handler and called again for each setup launch, so whatever it refers to must live as
// long as that handler.
void RegisterChannels(ChannelRegistry& registry, std::function<void*()> mainWindow) {
    RegisterWireGuardChannel(registry, std::make_shared<ServiceBridge>(MakeServicePlatform()),
                             ProcessUiTaskQueue());
    RegisterUpdateChannel(registry, MakeSetupLauncher(), std::move(mainWindow), MakePackageInstaller());
}

}  // namespace halvex::host
