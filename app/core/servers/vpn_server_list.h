#pragma once
// The provider's server list as the app works with it, and the measured pings.
//
// The list is loaded from the provider once (an empty answer or a failure gives an
// empty list: the list never shows a load error) and replaced only by a newer list
// that a background refresh found. Each loaded list is pinged once in the background;
// the whole ping map is published at the end of the pass. `invalidate` discards the
// list, the newer list and the pings, so the next read loads and pings again.
//
// Everything runs on the UI thread; after every wait a disposed list changes nothing.

#include "core/platform/async.h"
#include "models/vpn_models.h"
#include "services/server_ping.h"

#include <QCoroTask>
#include <QList>
#include <QObject>

#include <functional>
#include <memory>
#include <optional>

namespace halvex {

class VpnServerList : public QObject {
    Q_OBJECT
public:
    struct Dependencies {
        // The provider's list; may throw.
        std::function<QCoro::Task<QList<VpnServer>>()> fetch;
        std::function<bool()> signedIn;
        std::shared_ptr<ServerPinger> pinger;
        int pingGroupSize = 10;
    };

    explicit VpnServerList(Dependencies deps, QObject* parent = nullptr);
    ~VpnServerList() override;

    // The list in use: the newer list when one was found, else the loaded list
    // (loading it when needed). Starts the ping pass for a list not pinged yet.
    QCoro::Task<QList<VpnServer>> servers();
    // Starts loading when nothing is loaded or loading.
    void ensureLoaded();
    // No list yet (not loaded, or loading).
    bool loading() const;
    // The list in use now; empty while loading.
    QList<VpnServer> value() const;
    // Server id → milliseconds, -1 = unreachable; empty until a pass finished.
    const PingMap& pings() const { return _pings; }
    bool pingRunning() const { return _pingRunning; }
    const std::optional<QList<VpnServer>>& refreshed() const { return _refreshed; }

    // A newer list from the provider: shown from now on; the pings stay and the new
    // list is not pinged again.
    void setRefreshed(QList<VpnServer> servers);
    // Asks the provider for the list again and keeps it as the newer list when it
    // differs from the one in use (signed in only). Never fails.
    QCoro::Task<void> refreshFromProvider();

    // The same servers as far as the list shows and connects to them: same length and,
    // position by position, equal id, online flag, name, city, country code, address
    // and coordinates.
    static bool sameServers(const QList<VpnServer>& a, const QList<VpnServer>& b);

    // Discards the loaded list, the newer list and the pings.
    void invalidate();
    void dispose();

signals:
    // The list in use or its load state changed.
    void changed();
    // A new ping map was published (or the map was discarded).
    void pingsChanged();

private:
    struct Load {
        detail::Gate done;
        QList<VpnServer> servers;
    };
    QCoro::Task<void> runLoad(std::shared_ptr<Load> load);
    QCoro::Task<void> runPingPass(QList<VpnServer> servers, quint64 generation);
    void startPingPass(const QList<VpnServer>& servers);

    Dependencies _deps;
    std::shared_ptr<Load> _load;  // none until the first read
    std::optional<QList<VpnServer>> _refreshed;
    PingMap _pings;
    bool _pingRunning = false;
    quint64 _generation = 0;  // bumped by invalidate; work of older generations is dropped
    bool _disposed = false;
};

}  // namespace halvex
