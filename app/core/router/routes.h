#pragma once
// The app's route table and its sign-in redirect.
//
// Every path is literal. "/vpn" and "/account" are the two branches of the navigation
// shell; "/settings" and "/help" are full-screen pages outside it.

#include <QString>
#include <QStringList>

#include <optional>

namespace halvex {

namespace routes {
inline const QString splash = QStringLiteral("/splash");
inline const QString login = QStringLiteral("/login");
inline const QString vpn = QStringLiteral("/vpn");
inline const QString account = QStringLiteral("/account");
inline const QString settings = QStringLiteral("/settings");
inline const QString help = QStringLiteral("/help");
}  // namespace routes

struct Route {
    QString path;
    // The screen's QML type in the app module (e.g. "VpnScreen").
    QString screen;
    // The navigation shell's branch the route belongs to, or -1 for a page of its own.
    int branch = -1;
};

// The routes in table order.
const QList<Route>& routeTable();
// The route with exactly this path, or none.
const Route* findRoute(const QString& path);
// The paths of the shell's branches, by branch index.
QStringList shellBranches();

// At most this many redirects are followed for one navigation.
inline constexpr int kMaxRedirects = 5;

// Where a navigation to `location` goes instead, or none: "/splash" stays whatever the
// sign-in state; a signed-in user is sent from "/login" to "/vpn"; a signed-out user is
// sent from anywhere but "/login" to "/login".
std::optional<QString> redirectFor(const QString& location, bool signedIn);

// The first location: "/splash" for the platform's "/" (or no route), else the
// platform's route unchanged.
QString initialLocation(const QString& platformRoute);

}  // namespace halvex
