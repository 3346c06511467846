#pragma once
// The nearest usable server to the device's rough position.

#include "models/vpn_models.h"

#include <QList>

#include <optional>

namespace halvex {

// Great-circle distance in kilometres between two points given in degrees.
double haversineKm(double lat1, double lon1, double lat2, double lon2);

// Among the online servers, in list order: the closest one with valid coordinates when
// the position has coordinates (the earlier one on equal distance); else the first
// whose country code matches the position's; else the first online server. None when
// no server is online.
std::optional<VpnServer> pickNearestServer(const QList<VpnServer>& servers, const std::optional<GeoPosition>& position);

}  // namespace halvex
