/*
 * Carries each engine operation as one call over the host's WireGuard channel and turns the
 * loosely typed answers into typed values. Arguments go out as a map built from the tunnel
 * configuration; answers are checked by their exact variant type, so an unexpected shape becomes a
 * default, none or an error instead of a silent conversion. The support answer is the one result
 * kept between calls, and it is held apart from the engine so that a late answer still has
 * somewhere to go.
 */
#include "services/vpn_engines.h"

#include "core/platform/clock.h"
#include "models/failures.h"

#include <QDebug>

#include <cmath>

namespace halvex {

namespace {

namespace method = channel::wireguard::method;
namespace key = channel::wireguard::key;

QString methodName(const char* name) { return QString::fromLatin1(name); }

// A channel number truncated to an integer; anything else is 0.
qint64 channelInteger(const QVariant& v) {
    switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        return v.toLongLong();
    case QMetaType::Double:
    case QMetaType::Float: {
        const double d = v.toDouble();
        // Casting a double outside the qint64 range is undefined, and 9.2e18 lies just below that
        // limit of about 9.223e18. NaN and infinities also give 0; 1730.9 gives 1730 and -2.7
        // gives -2.
        if (!std::isfinite(d) || std::fabs(d) >= 9.2e18) return 0;
        return static_cast<qint64>(std::trunc(d));
    }
    default:
        return 0;
    }
}

}  // namespace

MethodChannelWireGuardEngine::MethodChannelWireGuardEngine(ChannelRegistry* channels, std::function<QString()> label)
    : _channel(QString::fromLatin1(channel::wireguard::kName), channels), _label(std::move(label)) {}

QCoro::Task<bool> MethodChannelWireGuardEngine::isSupported() {
    if (_support->supported) co_return true;
    // Only `support` after the wait: the engine may be gone by the time the host answers.
    const std::shared_ptr<Support> support = _support;
    try {
        const QVariant answer = co_await _channel.invokeMethod(methodName(method::kIsSupported));
        // Only a real boolean true counts as yes. A non-empty string is taken as the host's reason
        // for no; false, an empty string or another type gives "engine".
        if (answer.typeId() == QMetaType::Bool && answer.toBool()) {
            support->supported = true;
            support->unsupportedReason.reset();
            co_return true;
        }
        const QString reason = answer.typeId() == QMetaType::QString ? answer.toString() : QString();
        support->unsupportedReason = reason.isEmpty() ? QStringLiteral("engine") : reason;
    } catch (const MissingPluginException&) {
        support->unsupportedReason = QStringLiteral("no_engine");
    } catch (...) {
        support->unsupportedReason = QStringLiteral("error");
    }
    co_return false;
}

QCoro::Task<QString> MethodChannelWireGuardEngine::publicKey() {
    const QVariant answer = co_await _channel.invokeMethod(methodName(method::kPublicKey));
    // An empty string counts as no key, so a caller that gets a result has a non-empty one.
    if (answer.typeId() != QMetaType::QString || answer.toString().isEmpty())
        throw StateError(QStringLiteral("No WireGuard key"));
    co_return answer.toString();
}

QVariantMap MethodChannelWireGuardEngine::connectArguments(const WgTunnelConfig& config, const QString& name,
                                                           const QString& serverId, const QString& label) {
    QVariantMap args = config.toMap();
    // Inserted after the configuration's own fields, so these three win if a key occurs twice.
    args.insert(QLatin1String(key::kTunnelName), name);
    args.insert(QLatin1String(key::kServerId), serverId);
    args.insert(QLatin1String(key::kLabel), label);
    return args;
}

QCoro::Task<void> MethodChannelWireGuardEngine::connect(WgTunnelConfig config, QString name, QString serverId) {
    // Calling an empty std::function would throw, so a missing label source gives an empty label.
    const QString label = _label ? _label() : QString();
    co_await _channel.invokeMethod(methodName(method::kConnect), connectArguments(config, name, serverId, label));
}

QCoro::Task<void> MethodChannelWireGuardEngine::disconnect() {
    co_await _channel.invokeMethod(methodName(method::kDisconnect));
}

QCoro::Task<void> MethodChannelWireGuardEngine::forget() { co_await _channel.invokeMethod(methodName(method::kForget)); }

std::optional<WgStats> MethodChannelWireGuardEngine::statsFromAnswer(const QVariant& answer) {
    if (answer.typeId() != QMetaType::QVariantMap) return std::nullopt;
    const QVariantMap map = answer.toMap();
    WgStats s;
    const QVariant up = map.value(QLatin1String(key::kUp));
    // A missing key reads as an invalid variant, so an empty map gives a reading that is down with
    // zero counters, not none.
    s.up = up.typeId() == QMetaType::Bool && up.toBool();
    s.rx = channelInteger(map.value(QLatin1String(key::kRx)));
    s.tx = channelInteger(map.value(QLatin1String(key::kTx)));
    const qint64 handshakeMs = channelInteger(map.value(QLatin1String(key::kHandshakeMs)));
    // Zero, negative and non-numeric values leave the handshake at its default instead of
    // producing a date around 1970.
    if (handshakeMs >= 1) s.lastHandshake = fromEpochMs(handshakeMs);
    return s;
}

QCoro::Task<std::optional<WgStats>> MethodChannelWireGuardEngine::stats() {
    co_return statsFromAnswer(co_await _channel.invokeMethod(methodName(method::kStats)));
}

}  // namespace halvex
