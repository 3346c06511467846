// The provider's answers, as the app reads them: bytes from a server we do not control.
// The first byte picks the reader, the rest is the answer's body. A reader may refuse an
// answer only with the app's own FormatException; anything else escaping is a fault.
#include "fuzz/fuzz_target.h"

#include "core/branding/branding.h"
#include "core/branding/logo_tone.h"
#include "core/update/update_info.h"
#include "models/failures.h"
#include "models/user_profile.h"
#include "models/vpn_models.h"
#include "services/api_service.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace halvex;

namespace {

void readAnswer(std::uint8_t reader, const QJsonDocument& document) {
    const QJsonObject object = document.object();
    const QJsonValue value = document.isArray() ? QJsonValue(document.array()) : QJsonValue(object);
    switch (reader % 8) {
    case 0: (void)ApiService::parseServers(object); break;
    case 1: (void)UserProfile::fromJson(object); break;
    case 2: (void)WgTunnelConfig::fromJson(object); break;
    case 3: (void)Branding::fromJson(object); break;
    case 4: (void)GeoPosition::fromJson(value); break;
    case 5: (void)VpnServer::fromJson(value); break;
    case 6: (void)LogoTone::fromJson(value); break;
    case 7: (void)UpdateInfo::fromJson(object); break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const QByteArray body(reinterpret_cast<const char*>(data + 1), static_cast<qsizetype>(size - 1));
    const QJsonDocument document = QJsonDocument::fromJson(body);
    if (document.isNull()) return 0;
    try {
        readAnswer(data[0], document);
    } catch (const FormatException&) {
    }
    return 0;
}
