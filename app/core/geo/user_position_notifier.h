#pragma once
// The device's rough position, used to pick the nearest server.
//
// The last known position is kept in the preference store and read once per run. A
// lookup asks the provider where the device is; it is made only while signed in and
// with no tunnel up (through a tunnel the provider would see the VPN's location), at
// most once per run when it succeeds, and again only after a pause when it failed.
// Callers that arrive while a resolution runs share it.
//
// Everything runs on the UI thread; after every wait a disposed notifier changes
// nothing.

#include "core/platform/async.h"
#include "models/vpn_models.h"

#include <QCoroTask>
#include <QDateTime>
#include <QObject>

#include <functional>
#include <memory>
#include <optional>

namespace halvex {

class Clock;
class PreferenceStore;

class UserPositionNotifier : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kLastPositionKey = "vpn_last_position";

    struct Timings {
        Millis retryAfter{60000};   // a failed lookup is tried again after this
        Millis lookupLimit{5000};   // limit on one lookup
    };

    struct Dependencies {
        PreferenceStore* preferences = nullptr;
        Clock* clock = nullptr;
        std::function<bool()> signedIn;
        // The tunnel's status as last known, and after syncing with the engine.
        std::function<VpnConnectionStatus()> vpnStatus;
        std::function<QCoro::Task<VpnConnectionStatus>()> refreshVpnStatus;
        // The provider's answer on where the device is; may throw.
        std::function<QCoro::Task<GeoPosition>()> lookup;
        Timings timings;
    };

    explicit UserPositionNotifier(Dependencies deps, QObject* parent = nullptr);
    ~UserPositionNotifier() override;

    // The position, looking it up when that is allowed; none when unknown.
    QCoro::Task<std::optional<GeoPosition>> resolve();
    const std::optional<GeoPosition>& state() const { return _state; }
    void dispose();

signals:
    void changed();

private:
    struct Resolution {
        detail::Gate done;
        std::optional<GeoPosition> result;
    };
    QCoro::Task<void> run(std::shared_ptr<Resolution> resolution);
    QCoro::Task<std::optional<GeoPosition>> resolveOnce();
    QCoro::Task<bool> lookupAllowed();
    void loadStored();
    void setState(const GeoPosition& position);

    Dependencies _deps;
    std::optional<GeoPosition> _state;
    bool _storedLoaded = false;
    bool _lookedUp = false;  // a lookup succeeded in this run
    std::optional<QDateTime> _lastLookupAt;
    std::shared_ptr<Resolution> _running;
    bool _disposed = false;
};

}  // namespace halvex
