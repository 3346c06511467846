#pragma once
// The records and enumerations the connection logic passes around. All records are
// values: copy them freely.

#include <QDateTime>
#include <QJsonObject>
#include <QJsonValue>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>

#include "channel/channel_contract.h"

namespace halvex {

// Declaration order matters where states are compared by order.
enum class VpnConnectionStatus { disconnected, connecting, connected, disconnecting };
enum class VpnProtocol { openVpn, wireGuard };
enum class EngineStage { idle, connecting, connected, disconnecting, failed };
enum class WgConnectOutcome { connected, failed, cancelled };
enum class AutoConnectOutcome { off, armed, connecting, waiting };

// The public address the VPN connection holds when it could not look one up and
// has none from before; screens show their own word for it.
inline const QString kRealIpUnavailable = QStringLiteral("Unavailable");
enum class ServerRegion { americas, europe, asia, middleEast, africa };

QString nameOf(VpnConnectionStatus status);
QString nameOf(VpnProtocol protocol);
QString nameOf(EngineStage stage);
QString nameOf(WgConnectOutcome outcome);
QString nameOf(AutoConnectOutcome outcome);
// The stored name of a region ("middleEast").
QString nameOf(ServerRegion region);
// Exact name match; anything else gives none.
std::optional<ServerRegion> serverRegionFromName(const QString& name);

// One provider server.
struct VpnServer {
    Q_GADGET
    Q_PROPERTY(QString id MEMBER id)
    Q_PROPERTY(QString name MEMBER name)
    Q_PROPERTY(QString country MEMBER country)
    Q_PROPERTY(QString countryCode MEMBER countryCode)
    Q_PROPERTY(QString city MEMBER city)
    Q_PROPERTY(QString ip MEMBER ip)
    Q_PROPERTY(QString region READ regionName)
    Q_PROPERTY(int pingMs MEMBER pingMs)
    Q_PROPERTY(bool online MEMBER online)
    Q_PROPERTY(bool wireGuard MEMBER wireGuard)
    Q_PROPERTY(QString place READ place)
    Q_PROPERTY(QString placeShort READ placeShort)
    Q_PROPERTY(QString flagEmoji READ flagEmoji)

public:
    QString id;
    QString name;
    QString country;
    QString countryCode;
    QString city;
    QString ip;
    ServerRegion region = ServerRegion::europe;
    int pingMs = 0;  // 0 = not measured
    bool online = true;
    std::optional<double> lat;
    std::optional<double> lon;
    bool wireGuard = false;

    VpnServer copyWith(int newPingMs) const;

    // "city, country", or the city alone when there is no country or both are the same.
    QString place() const;
    // As `place`, joined with the country code.
    QString placeShort() const;
    // The upper-cased country code.
    QString flagEmoji() const;
    QString regionName() const { return nameOf(region); }

    // The stored form (preference values of the last and the connected server).
    QJsonObject toJson() const;
    // None when the value is not an object or its id or name is empty. A restored
    // server is online and unmeasured.
    static std::optional<VpnServer> fromJson(const QJsonValue& value);
    // The stored form as JSON text, and back (unreadable text gives none).
    QString toJsonText() const;
    static std::optional<VpnServer> fromJsonText(const QString& text);

    bool operator==(const VpnServer&) const = default;
};

// One WireGuard tunnel as the provider hands it out; its fields and their defaults are
// those of the host's connect call (channel/channel_contract.h).
struct WgTunnelConfig : channel::TunnelFields<QString, QStringList, int> {

    // Reads the provider's tunnel answer; throws FormatException("WireGuard
    // configuration is incomplete") when the address, the peer key or the endpoint is
    // missing.
    static WgTunnelConfig fromJson(const QJsonObject& answer);
    // The tunnel fields as the connect call's argument map.
    QVariantMap toMap() const;
    // The address without its prefix length.
    QString interfaceIp() const;

    bool operator==(const WgTunnelConfig&) const = default;
};

// One statistics reading of the running tunnel.
struct WgStats {
    bool up = false;
    qint64 rx = 0;
    qint64 tx = 0;
    std::optional<QDateTime> lastHandshake;

    bool operator==(const WgStats&) const = default;
};

// Traffic texts for display.
struct VpnTraffic {
    QString downloaded;
    QString uploaded;

    // From the engine's counters: none when either formats to nothing, or when neither
    // is a decimal integer.
    static std::optional<VpnTraffic> fromEngine(const std::optional<QString>& received,
                                                const std::optional<QString>& sent);
    // A decimal integer as a byte size; other text without arrows; blank gives none.
    static std::optional<QString> formatEngineValue(const std::optional<QString>& value);
    // "512 B", "1.5 KB", … up to TB.
    static QString formatBytes(qint64 bytes);

    bool operator==(const VpnTraffic&) const = default;
};

// The device's rough position.
struct GeoPosition {
    std::optional<QString> countryCode;  // trimmed, upper case, never empty
    std::optional<double> lat;
    std::optional<double> lon;

    static GeoPosition fromJson(const QJsonValue& value);
    QJsonObject toJson() const;
    bool hasCoordinates() const { return validCoordinates(lat, lon); }
    bool isKnown() const { return hasCoordinates() || countryCode.has_value(); }

    // A number, or text holding one; none for anything else, NaN or infinity.
    static std::optional<double> parseCoordinate(const QJsonValue& value);
    // Both present, within range, and not the 0,0 placeholder.
    static bool validCoordinates(std::optional<double> lat, std::optional<double> lon);

    bool operator==(const GeoPosition&) const = default;
};

}  // namespace halvex

Q_DECLARE_METATYPE(halvex::VpnServer)
