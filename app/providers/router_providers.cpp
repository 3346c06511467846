/*
 * Creates the router with its sign-in check and hands the same object to QML.
 */
#include "providers/router_providers.h"

#include <QPointer>

#include "providers/api_providers.h"

namespace halvex {

const Slot<Router> routerProvider("routerProvider", [](AppScope& scope) {
    // The check outlives this function. QPointer turns null when the API client is destroyed, and
    // the router then treats the user as signed out.
    QPointer<ApiService> api = &scope.read(apiServiceProvider);
    return makeHolder<Router>([api] { return api && api->isLoggedIn(); }, scope.plugins().initialRoute);
});

Router* Router::create(QQmlEngine*, QJSEngine*) {
    AppScope* scope = AppScope::current();
    if (!scope) {
        qWarning("[Router] Router used in QML before the app scope exists");
        return nullptr;
    }
    Router* router = &scope->read(routerProvider);
    QQmlEngine::setObjectOwnership(router, QQmlEngine::CppOwnership);
    return router;
}

}  // namespace halvex
