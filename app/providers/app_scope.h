#pragma once
// The app-wide state scope.
//
// Every app-wide holder lives in a named slot (`apiServiceProvider`,
// `vpnConnectionProvider`, …), declared once as a global `Slot<T>` next to the type it
// holds. The scope creates a slot's holder on first `read`, keeps it for the life of
// the app, and discards it on `invalidate` (the next `read` creates a fresh one). The
// scope also hands out the plug-ins the holders are built from, so a test builds a
// scope with fakes and every holder in it runs against them.
//
// Holders that are QObjects are created with `makeHolder`: C++ owns them (QML only
// borrows them), and discarding one calls its `dispose()` when it has one and then
// deletes it from the event loop, so a holder is never deleted inside its own signal.
//
// Everything here runs on the UI thread.

#include "core/platform/app_config.h"
#include "core/platform/holder.h"
#include "core/update/update_timings.h"
#include "services/api_timings.h"
#include "services/vpn_timings.h"

#include <QObject>
#include <QQmlEngine>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace halvex {

class AppScope;
class ChannelRegistry;
class Clock;
class PackageInfo;
class PreferenceStore;
class SecretStore;
class TrayIcon;
class WindowManager;

// Timings of the app's holders, each area's beside its code. Defaults are the product's;
// tests shrink them.
struct ShellTimings {
    std::chrono::milliseconds quitChannelWait{8000};  // tunnel stop while quitting
    std::chrono::milliseconds lifecycleRefresh{30000}; // account, branding and server refresh
    std::chrono::milliseconds themeChange{200};        // the cross-fade between themes
};

struct AppTimings {
    ApiTimings api;
    VpnTimings vpn;
    ShellTimings shell;
    UpdateTimings update;
};

// What the host hands to the app library. Further plug-ins (window, tray,
// notifications…) join this record as their areas arrive.
struct AppPlugins {
    std::shared_ptr<PreferenceStore> preferences;
    std::shared_ptr<SecretStore> secrets;
    std::shared_ptr<PackageInfo> packageInfo;
    std::shared_ptr<Clock> clock;
    std::shared_ptr<WindowManager> windowManager;  // none where the app has no window (tests)
    std::shared_ptr<TrayIcon> trayIcon;            // none where the app has no tray (tests)
    ChannelRegistry* channels = nullptr;  // owned by the host; outlives the scope
    QString initialRoute = QStringLiteral("/");  // the route the platform starts the app on
    bool startMinimised = false;  // started by the system's start-up entry: the window stays hidden
    AppConfig config;
    AppTimings timings;
};

class SlotBase {
public:
    explicit constexpr SlotBase(const char* name) : _name(name) {}
    SlotBase(const SlotBase&) = delete;
    SlotBase& operator=(const SlotBase&) = delete;
    const char* name() const { return _name; }

private:
    const char* _name;
};

// A named app-wide slot holding one T, created from the scope on first use.
template <typename T>
class Slot : public SlotBase {
public:
    using Factory = std::function<std::shared_ptr<T>(AppScope&)>;
    Slot(const char* name, Factory create) : SlotBase(name), _create(std::move(create)) {}
    std::shared_ptr<T> create(AppScope& scope) const { return _create(scope); }

private:
    Factory _create;
};

class AppScope : public QObject {
    Q_OBJECT
public:
    explicit AppScope(AppPlugins plugins, QObject* parent = nullptr);
    ~AppScope() override;

    // The scope of the running app, for QML singletons; set by start-up.
    static AppScope* current();
    static void setCurrent(AppScope* scope);

    PreferenceStore& preferences() const { return *_plugins.preferences; }
    SecretStore& secrets() const { return *_plugins.secrets; }
    PackageInfo& packageInfo() const { return *_plugins.packageInfo; }
    Clock& clock() const { return *_plugins.clock; }
    WindowManager* windowManager() const { return _plugins.windowManager.get(); }
    TrayIcon* trayIcon() const { return _plugins.trayIcon.get(); }
    ChannelRegistry* channels() const { return _plugins.channels; }
    const AppConfig& config() const { return _plugins.config; }
    const AppTimings& timings() const { return _plugins.timings; }
    const AppPlugins& plugins() const { return _plugins; }

    // The slot's holder, created on first use.
    template <typename T>
    T& read(const Slot<T>& slot) {
        return *readShared(slot);
    }
    template <typename T>
    std::shared_ptr<T> readShared(const Slot<T>& slot) {
        if (auto it = _held.find(&slot); it != _held.end()) return std::static_pointer_cast<T>(it->second);
        if (_creating.contains(&slot))
            throw std::logic_error(std::string("app slot created from its own factory: ") + slot.name());
        _creating.insert(&slot);
        std::shared_ptr<T> value;
        try {
            value = slot.create(*this);
        } catch (...) {
            _creating.erase(&slot);
            throw;
        }
        _creating.erase(&slot);
        store(slot, value);
        return value;
    }

    // Fills the slot with a ready holder (start-up pre-fills the API client; tests put
    // fakes). A holder already in the slot is discarded.
    template <typename T>
    void put(const Slot<T>& slot, std::shared_ptr<T> value) {
        invalidate(slot);
        store(slot, std::move(value));
    }

    bool holds(const SlotBase& slot) const { return _held.contains(&slot); }
    // The slot's holder when one is held, else none; never creates one.
    template <typename T>
    T* peek(const Slot<T>& slot) const {
        auto it = _held.find(&slot);
        return it == _held.end() ? nullptr : static_cast<T*>(it->second.get());
    }

    // Discards the slot's holder; the next read creates a new one.
    void invalidate(const SlotBase& slot);

signals:
    void slotInvalidated(const QString& name);

private:
    void store(const SlotBase& slot, std::shared_ptr<void> value);

    AppPlugins _plugins;
    std::unordered_map<const SlotBase*, std::shared_ptr<void>> _held;
    std::vector<const SlotBase*> _order;  // creation order, for teardown in reverse
    std::unordered_set<const SlotBase*> _creating;
};

// The running app's holder of a slot, handed to QML as a singleton (the `create` of a
// QML_SINGLETON type): C++ keeps ownership. None, with a warning, before start-up
// made the scope.
template <typename T>
T* qmlSingletonFrom(const Slot<T>& slot) {
    AppScope* scope = AppScope::current();
    if (!scope) {
        qWarning("%s used in QML before the app scope exists", slot.name());
        return nullptr;
    }
    T* holder = &scope->read(slot);
    QQmlEngine::setObjectOwnership(holder, QQmlEngine::CppOwnership);
    return holder;
}

}  // namespace halvex
