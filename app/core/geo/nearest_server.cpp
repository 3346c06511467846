/*
 * Picks a server by falling back from the best evidence to the weakest: distance, then country,
 * then list order. Offline servers are dropped first, so no later step can return one.
 */
#include "core/geo/nearest_server.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace halvex {

namespace {
constexpr double kEarthDiameterKm = 12742.0176;  // twice the mean radius, 6371.0088 km

double radians(double degrees) { return degrees * std::numbers::pi / 180.0; }
double sinSquared(double x) { return std::sin(x) * std::sin(x); }
}  // namespace

double haversineKm(double lat1, double lon1, double lat2, double lon2) {
    // For points on opposite sides rounding can lift the root just above 1, where asin gives NaN;
    // the clamp below prevents that.
    const double a = sinSquared(radians(lat2 - lat1) / 2) +
                     std::cos(radians(lat1)) * std::cos(radians(lat2)) * sinSquared(radians(lon2 - lon1) / 2);
    return kEarthDiameterKm * std::asin(std::min(1.0, std::sqrt(a)));
}

std::optional<VpnServer> pickNearestServer(const QList<VpnServer>& servers, const std::optional<GeoPosition>& position) {
    QList<VpnServer> candidates;
    std::copy_if(servers.begin(), servers.end(), std::back_inserter(candidates),
                 [](const VpnServer& s) { return s.online; });
    if (candidates.isEmpty()) return std::nullopt;
    if (!position) return candidates.first();

    if (position->hasCoordinates()) {
        const VpnServer* nearest = nullptr;
        double best = 0;
        for (const VpnServer& s : candidates) {
            // Must come before the distance, which dereferences both optionals.
            if (!GeoPosition::validCoordinates(s.lat, s.lon)) continue;
            const double d = haversineKm(*position->lat, *position->lon, *s.lat, *s.lon);
            if (!nearest || d < best) {  // strictly closer: the earlier one wins a tie
                nearest = &s;
                best = d;
            }
        }
        // The pointer leads into candidates, which is not changed after the filter.
        if (nearest) return *nearest;
    }
    if (position->countryCode) {
        // Only the server's code is raised to upper case; the position's must already be.
        for (const VpnServer& s : candidates)
            if (s.countryCode.toUpper() == *position->countryCode) return s;
    }
    return candidates.first();
}

}  // namespace halvex
