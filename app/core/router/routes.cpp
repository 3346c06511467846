/*
 * Keeps the routes in one fixed table and works out from it the shell's branch order and a single
 * redirect hop per question, so following a chain of hops is left to the caller.
 */
#include "core/router/routes.h"

namespace halvex {

const QList<Route>& routeTable() {
    static const QList<Route> table{
        {routes::splash, QStringLiteral("SplashScreen")},
        {routes::login, QStringLiteral("LoginScreen")},
        {routes::vpn, QStringLiteral("VpnScreen"), 0},
        {routes::account, QStringLiteral("AccountScreen"), 1},
        {routes::settings, QStringLiteral("SettingsScreen")},
        {routes::help, QStringLiteral("HelpScreen")},
    };
    return table;
}

const Route* findRoute(const QString& path) {
    for (const Route& route : routeTable())
        if (route.path == path) return &route;
    return nullptr;
}

QStringList shellBranches() {
    QStringList branches;
    for (const Route& route : routeTable())
        if (route.branch >= 0) {
            // Position comes from the branch number, not from table order: meeting branch 1 first
            // would grow the list to two and leave slot 0 empty until its own row is reached.
            if (branches.size() <= route.branch) branches.resize(route.branch + 1);
            branches[route.branch] = route.path;
        }
    return branches;
}

std::optional<QString> redirectFor(const QString& location, bool signedIn) {
    if (location == routes::splash) return std::nullopt;
    if (signedIn && location == routes::login) return routes::vpn;
    // The table is not consulted, so an unknown path also goes to login when signed out.
    if (!signedIn && location != routes::login) return routes::login;
    return std::nullopt;
}

QString initialLocation(const QString& platformRoute) {
    if (platformRoute.isEmpty() || platformRoute == QLatin1String("/")) return routes::splash;
    return platformRoute;
}

}  // namespace halvex
