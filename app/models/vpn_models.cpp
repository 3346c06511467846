/*
 * Converts the VPN records between their JSON, channel and display forms. Servers are written to
 * JSON and read back strictly, with unusable records giving none. A tunnel answer is cleaned,
 * completed with defaults and then flattened into a map, while an incomplete one throws. Traffic
 * texts become readable sizes, and positions are read leniently, with unusable parts left unset.
 * Empty text generally counts as missing.
 */
#include "models/vpn_models.h"

#include "models/failures.h"
#include "models/json_values.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <cmath>

namespace halvex {

// The switch has no default, so compilers that check enum switches can warn when a new value lacks
// a name. The empty result is reached only by a value outside the enum.
QString nameOf(VpnConnectionStatus status) {
    switch (status) {
    case VpnConnectionStatus::disconnected: return QStringLiteral("disconnected");
    case VpnConnectionStatus::connecting: return QStringLiteral("connecting");
    case VpnConnectionStatus::connected: return QStringLiteral("connected");
    case VpnConnectionStatus::disconnecting: return QStringLiteral("disconnecting");
    }
    return {};
}

QString nameOf(VpnProtocol protocol) {
    return protocol == VpnProtocol::wireGuard ? QStringLiteral("wireGuard") : QStringLiteral("openVpn");
}

QString nameOf(EngineStage stage) {
    switch (stage) {
    case EngineStage::idle: return QStringLiteral("idle");
    case EngineStage::connecting: return QStringLiteral("connecting");
    case EngineStage::connected: return QStringLiteral("connected");
    case EngineStage::disconnecting: return QStringLiteral("disconnecting");
    case EngineStage::failed: return QStringLiteral("failed");
    }
    return {};
}

QString nameOf(WgConnectOutcome outcome) {
    switch (outcome) {
    case WgConnectOutcome::connected: return QStringLiteral("connected");
    case WgConnectOutcome::failed: return QStringLiteral("failed");
    case WgConnectOutcome::cancelled: return QStringLiteral("cancelled");
    }
    return {};
}

QString nameOf(AutoConnectOutcome outcome) {
    switch (outcome) {
    case AutoConnectOutcome::off: return QStringLiteral("off");
    case AutoConnectOutcome::armed: return QStringLiteral("armed");
    case AutoConnectOutcome::connecting: return QStringLiteral("connecting");
    case AutoConnectOutcome::waiting: return QStringLiteral("waiting");
    }
    return {};
}

// These names are also the stored form of a region: toJson() writes them and
// serverRegionFromName() matches them, so changing one makes existing records fall back to europe.
QString nameOf(ServerRegion region) {
    switch (region) {
    case ServerRegion::americas: return QStringLiteral("americas");
    case ServerRegion::europe: return QStringLiteral("europe");
    case ServerRegion::asia: return QStringLiteral("asia");
    case ServerRegion::middleEast: return QStringLiteral("middleEast");
    case ServerRegion::africa: return QStringLiteral("africa");
    }
    return {};
}

std::optional<ServerRegion> serverRegionFromName(const QString& name) {
    // A new region must be added to this list as well as to nameOf(); otherwise it is written
    // under its name but not recognised when read back.
    for (ServerRegion r : {ServerRegion::americas, ServerRegion::europe, ServerRegion::asia,
                           ServerRegion::middleEast, ServerRegion::africa}) {
        if (nameOf(r) == name) return r;
    }
    return std::nullopt;
}

// --- VpnServer ---

VpnServer VpnServer::copyWith(int newPingMs) const {
    VpnServer copy = *this;
    copy.pingMs = newPingMs;
    return copy;
}

namespace {

// Berlin with Germany and the suffix "DE" gives "Berlin, DE". The country name decides whether
// anything is appended, even when the suffix is the code, so a code without a country name is not
// shown.
QString joinPlace(const QString& city, const QString& country, const QString& suffix) {
    if (country.isEmpty() || city.compare(country, Qt::CaseInsensitive) == 0) return city;
    return city + QStringLiteral(", ") + suffix;
}

// Accepts JSON numbers only, unlike GeoPosition::parseCoordinate(), which also reads numbers given
// as text.
std::optional<double> storedNumber(const QJsonValue& v) {
    if (!v.isDouble()) return std::nullopt;
    return v.toDouble();
}

}  // namespace

QString VpnServer::place() const { return joinPlace(city, country, country); }
QString VpnServer::placeShort() const { return joinPlace(city, country, countryCode); }
QString VpnServer::flagEmoji() const { return countryCode.toUpper(); }

QJsonObject VpnServer::toJson() const {
    QJsonObject o;
    o.insert(QStringLiteral("id"), id);
    o.insert(QStringLiteral("name"), name);
    o.insert(QStringLiteral("country"), country);
    o.insert(QStringLiteral("country_code"), countryCode);
    o.insert(QStringLiteral("city"), city);
    o.insert(QStringLiteral("ip"), ip);
    o.insert(QStringLiteral("region"), nameOf(region));
    // Unset coordinates and a false flag leave their keys out; fromJson() reads a missing key as
    // unset or false, so the round trip still holds.
    if (lat) o.insert(QStringLiteral("lat"), *lat);
    if (lon) o.insert(QStringLiteral("lon"), *lon);
    if (wireGuard) o.insert(QStringLiteral("wg"), true);
    return o;
}

std::optional<VpnServer> VpnServer::fromJson(const QJsonValue& value) {
    if (!value.isObject()) return std::nullopt;
    const QJsonObject o = value.toObject();
    VpnServer s;
    s.id = json::text(o.value(QStringLiteral("id")));
    s.name = json::text(o.value(QStringLiteral("name")));
    // The id and the name are the only required fields. The others may be empty, and an unknown
    // region falls back to europe below.
    if (s.id.isEmpty() || s.name.isEmpty()) return std::nullopt;
    s.country = json::text(o.value(QStringLiteral("country")));
    s.countryCode = json::text(o.value(QStringLiteral("country_code")));
    s.city = json::text(o.value(QStringLiteral("city")));
    s.ip = json::text(o.value(QStringLiteral("ip")));
    const QJsonValue region = o.value(QStringLiteral("region"));
    s.region = serverRegionFromName(region.isString() ? region.toString() : QString()).value_or(ServerRegion::europe);
    s.lat = storedNumber(o.value(QStringLiteral("lat")));
    s.lon = storedNumber(o.value(QStringLiteral("lon")));
    // Only a JSON true sets the flag; a number such as 1 does not.
    s.wireGuard = o.value(QStringLiteral("wg")).isBool() && o.value(QStringLiteral("wg")).toBool();
    return s;
}

QString VpnServer::toJsonText() const {
    return QString::fromUtf8(QJsonDocument(toJson()).toJson(QJsonDocument::Compact));
}

std::optional<VpnServer> VpnServer::fromJsonText(const QString& text) {
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8());
    // Text that fails to parse gives a null document, which is not an object, so broken JSON and a
    // list both end here.
    if (!doc.isObject()) return std::nullopt;
    return fromJson(doc.object());
}

// --- WgTunnelConfig ---

WgTunnelConfig WgTunnelConfig::fromJson(const QJsonObject& answer) {
    const QJsonValue iface = answer.value(QStringLiteral("interface"));
    const QJsonValue peer = answer.value(QStringLiteral("peer"));
    // Unlike a stored server, an incomplete tunnel answer throws. The same message is used here
    // and for blank required fields below.
    if (!iface.isObject() || !peer.isObject()) throw FormatException(QStringLiteral("WireGuard configuration is incomplete"));
    const QJsonObject i = iface.toObject();
    const QJsonObject p = peer.toObject();

    WgTunnelConfig c;
    // Trimming comes before the check for empty fields, so a value made only of spaces counts as
    // missing.
    c.address = json::text(i.value(QStringLiteral("address"))).trimmed();
    c.peerPublicKey = json::text(p.value(QStringLiteral("public_key"))).trimmed();
    c.endpoint = json::text(p.value(QStringLiteral("endpoint"))).trimmed();
    if (c.address.isEmpty() || c.peerPublicKey.isEmpty() || c.endpoint.isEmpty())
        throw FormatException(QStringLiteral("WireGuard configuration is incomplete"));

    c.dns = json::textList(i.value(QStringLiteral("dns")));
    c.allowedIps = json::textList(p.value(QStringLiteral("allowed_ips")));
    // With no usable entry, all IPv4 and IPv6 addresses are allowed. The check follows the
    // cleaning in textList(), so a list of blanks gets the default too.
    if (c.allowedIps.isEmpty()) c.allowedIps = {QStringLiteral("0.0.0.0/0"), QStringLiteral("::/0")};
    // Missing or unreadable numbers take the default, so an MTU of "abc" does not fail the whole
    // answer.
    c.mtu = static_cast<int>(json::integer(i.value(QStringLiteral("mtu"))).value_or(channel::kDefaultMtu));
    c.persistentKeepalive = static_cast<int>(
        json::integer(p.value(QStringLiteral("persistent_keepalive"))).value_or(channel::kDefaultPersistentKeepalive));
    return c;
}

namespace {

QVariant channelValue(const QString& text) { return text; }
QVariant channelValue(const QStringList& texts) { return QVariant(texts); }
// The overload is picked by field type in toMap(). Integers are widened, so the map holds them as
// 64-bit values.
QVariant channelValue(int number) { return static_cast<qint64>(number); }

}  // namespace

QVariantMap WgTunnelConfig::toMap() const {
    QVariantMap map;
    // The field list and the keys come from forEachTunnelField(), so this function needs no key
    // names of its own. The generic lambda is compiled for each field type, and each one needs a
    // matching channelValue() overload.
    channel::forEachTunnelField(*this, [&map](const char* key, const auto& value) {
        map.insert(QLatin1String(key), channelValue(value));
    });
    return map;
}

QString WgTunnelConfig::interfaceIp() const {
    const qsizetype slash = address.indexOf(QLatin1Char('/'));
    return (slash < 0 ? address : address.left(slash)).trimmed();
}

// --- VpnTraffic ---

namespace {

std::optional<qint64> decimalInteger(const QString& text) {
    bool ok = false;
    const qint64 v = text.trimmed().toLongLong(&ok, 10);
    if (!ok) return std::nullopt;
    return v;
}

}  // namespace

std::optional<VpnTraffic> VpnTraffic::fromEngine(const std::optional<QString>& received,
                                                 const std::optional<QString>& sent) {
    const auto down = formatEngineValue(received);
    const auto up = formatEngineValue(sent);
    if (!down || !up) return std::nullopt;
    // Both sides must be showable and at least one must be a plain integer. "10" with "x" gives a
    // snapshot, while "↓ 3 MB" with "↑ 1 MB" gives none.
    const bool anyInteger = (received && decimalInteger(*received)) || (sent && decimalInteger(*sent));
    if (!anyInteger) return std::nullopt;
    return VpnTraffic{*down, *up};
}

std::optional<QString> VpnTraffic::formatEngineValue(const std::optional<QString>& value) {
    if (!value || value->trimmed().isEmpty()) return std::nullopt;
    // Plain integers are taken as byte counts and formatted. Other text is kept as it is, apart
    // from the arrows and outer spaces removed below.
    if (auto n = decimalInteger(*value)) return formatBytes(*n);
    QString cleaned = *value;
    // These are the down and up arrows. They are removed before the second trim, because the space
    // after an arrow becomes a leading space.
    cleaned.remove(QChar(0x2193)).remove(QChar(0x2191));
    cleaned = cleaned.trimmed();
    if (cleaned.isEmpty()) return std::nullopt;
    return cleaned;
}

QString VpnTraffic::formatBytes(qint64 bytes) {
    if (bytes < 1) return QStringLiteral("0 B");
    static const char* const units[] = {"B", "KB", "MB", "GB", "TB"};
    double value = static_cast<double>(bytes);
    int divisions = 0;
    // Stops after four divisions, so the index never passes "TB", the last unit. 1536 is divided
    // once to 1.5 and gives "1.5 KB".
    while (value >= 1024 && divisions < 4) {
        value /= 1024;
        ++divisions;
    }
    // Undivided counts are printed from the original integer, so they carry no decimal: "512 B".
    const QString number = divisions == 0 ? QString::number(bytes) : QString::number(value, 'f', 1);
    return number + QLatin1Char(' ') + QLatin1String(units[divisions]);
}

// --- GeoPosition ---

std::optional<double> GeoPosition::parseCoordinate(const QJsonValue& value) {
    if (value.isNull() || value.isUndefined()) return std::nullopt;
    double d = 0;
    if (value.isDouble()) {
        d = value.toDouble();
    } else {
        bool ok = false;
        d = json::text(value).trimmed().toDouble(&ok);
        if (!ok) return std::nullopt;
    }
    // Refuses infinities and NaN, whether they came as a number or from parsed text.
    if (!std::isfinite(d)) return std::nullopt;
    return d;
}

bool GeoPosition::validCoordinates(std::optional<double> lat, std::optional<double> lon) {
    if (!lat || !lon) return false;
    // Written as negated comparisons because any comparison with NaN is false; testing for "> 90"
    // instead would let it through.
    if (!(std::fabs(*lat) <= 90) || !(std::fabs(*lon) <= 180)) return false;  // NaN fails here
    // Only the exact pair 0, 0 is refused; 0, 13.4 is valid.
    return !(*lat == 0 && *lon == 0);
}

GeoPosition GeoPosition::fromJson(const QJsonValue& value) {
    GeoPosition g;
    if (!value.isObject()) return g;
    const QJsonObject o = value.toObject();
    const QString code = json::text(o.value(QStringLiteral("country_code"))).trimmed().toUpper();
    // A blank code leaves the field unset, so toJson() writes null for it and not empty text.
    if (!code.isEmpty()) g.countryCode = code;
    g.lat = parseCoordinate(o.value(QStringLiteral("lat")));
    g.lon = parseCoordinate(o.value(QStringLiteral("lon")));
    return g;
}

QJsonObject GeoPosition::toJson() const {
    QJsonObject o;
    // All three keys are written, with null for an unset part, unlike a server, which leaves out
    // unset coordinates.
    o.insert(QStringLiteral("country_code"), countryCode ? QJsonValue(*countryCode) : QJsonValue(QJsonValue::Null));
    o.insert(QStringLiteral("lat"), lat ? QJsonValue(*lat) : QJsonValue(QJsonValue::Null));
    o.insert(QStringLiteral("lon"), lon ? QJsonValue(*lon) : QJsonValue(QJsonValue::Null));
    return o;
}

}  // namespace halvex
