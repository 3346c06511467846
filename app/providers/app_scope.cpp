/*
 * Implements the lifetime side of the scope: which holders exist, in what order they were made and
 * how they are dropped. `_held` and `_order` describe the same set of slots and must change
 * together.
 */
#include "providers/app_scope.h"

#include <QPointer>

#include <algorithm>
#include <stdexcept>

namespace halvex {

namespace {
QPointer<AppScope> g_current;
}

AppScope::AppScope(AppPlugins plugins, QObject* parent) : QObject(parent), _plugins(std::move(plugins)) {
    if (!_plugins.preferences || !_plugins.secrets || !_plugins.packageInfo || !_plugins.clock)
        throw std::invalid_argument("AppScope needs preferences, secrets, package info and a clock");
}

AppScope::~AppScope() {
    // Holders may use the ones created before them: discard newest first.
    while (!_order.empty()) {
        // A factory's dependencies are stored before its own result: reading authNotifierProvider
        // stores the API client first, so teardown drops the AuthNotifier before it.
        const SlotBase* slot = _order.back();
        _order.pop_back();
        _held.erase(slot);
    }
    if (g_current == this) g_current = nullptr;
}

AppScope* AppScope::current() { return g_current.data(); }
void AppScope::setCurrent(AppScope* scope) { g_current = scope; }

void AppScope::invalidate(const SlotBase& slot) {
    auto it = _held.find(&slot);
    if (it == _held.end()) return;
    // Kept alive until both containers are updated, so code run by the discard already finds the
    // slot empty.
    std::shared_ptr<void> discarded = std::move(it->second);
    _held.erase(it);
    _order.erase(std::remove(_order.begin(), _order.end(), &slot), _order.end());
    discarded.reset();
    emit slotInvalidated(QString::fromLatin1(slot.name()));
}

void AppScope::store(const SlotBase& slot, std::shared_ptr<void> value) {
    _held[&slot] = std::move(value);
    _order.push_back(&slot);
}

}  // namespace halvex
