/*
 * Keeps the page stack of the app and publishes it as a list model. Both go and push first resolve
 * the redirects and check that a route exists, so a refused navigation changes nothing. An entry
 * is either a location or the empty string for the shell, whose location is worked out from
 * _branchIndex. Rows change between the model's begin and end calls, and locationChanged follows
 * once the stack is consistent.
 */
#include "core/router/router.h"

#include <QDebug>

#include "core/router/routes.h"

namespace halvex {

PageStackModel::PageStackModel(Router& router) : _router(router) {}

int PageStackModel::rowCount(const QModelIndex& parent) const {
    // The list is flat, so a valid parent, which would be one of its rows, has no children.
    return parent.isValid() ? 0 : int(_router._stack.size());
}

QVariant PageStackModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= _router._stack.size()) return {};
    const QString& entry = _router._stack.at(index.row());
    switch (role) {
        case LocationRole:
            return _router.entryLocation(entry);
        case ScreenRole:
            if (Router::isShellEntry(entry)) return Router::kShellScreen;
            // The route is found here because go and push let a location onto the stack only after
            // findRoute knew it.
            return findRoute(entry)->screen;
        case IsShellRole:
            return Router::isShellEntry(entry);
        default:
            return {};
    }
}

QHash<int, QByteArray> PageStackModel::roleNames() const {
    return {{LocationRole, "location"}, {ScreenRole, "screen"}, {IsShellRole, "isShell"}};
}

Router::Router(std::function<bool()> signedIn, const QString& platformRoute, QObject* parent)
    : QObject(parent), _signedIn(std::move(signedIn)) {
    const QString first = initialLocation(platformRoute);
    // When the platform's route leads to no page, the splash page is tried instead.
    if (!go(first)) go(routes::splash);
}

std::optional<QString> Router::resolve(const QString& location) const {
    QString target = location;
    for (int hops = 0;; ++hops) {
        // The sign-in state is asked again at every hop, and without a callback the user counts as
        // signed out.
        std::optional<QString> next = redirectFor(target, _signedIn && _signedIn());
        if (!next) return target;
        // With a limit of 5, five redirects are followed and the need for a sixth gives up, which
        // also ends a redirect loop.
        if (hops == kMaxRedirects) return std::nullopt;
        target = *next;
    }
}

QString Router::entryLocation(const QString& entry) const {
    return isShellEntry(entry) ? shellBranches().at(_branchIndex) : entry;
}

// Besides returning the entry, this selects the branch when the location belongs to the shell. The
// location must have a route, as the pointer is not checked.
QString Router::entryFor(const QString& location) {
    const Route* route = findRoute(location);
    if (route->branch < 0) return location;
    _branchIndex = route->branch;
    return {};
}

bool Router::go(const QString& location) {
    const std::optional<QString> target = resolve(location);
    if (!target || !findRoute(*target)) {
        qDebug().noquote() << "[Router] no page for" << location;
        return false;
    }
    // The branch is selected before the stack changes, so views that react to the model already
    // read the new location.
    replaceStack(entryFor(*target));
    return true;
}

bool Router::push(const QString& location) {
    const std::optional<QString> target = resolve(location);
    if (!target || !findRoute(*target)) {
        qDebug().noquote() << "[Router] no page for" << location;
        return false;
    }
    // A branch lives in the shell entry at the bottom, so showing it through go also drops the
    // pages on top.
    if (findRoute(*target)->branch >= 0) return go(*target);
    const int row = int(_stack.size());
    _pages.beginInsertRows({}, row, row);
    _stack.append(*target);
    _pages.endInsertRows();
    emit locationChanged();
    return true;
}

bool Router::pop() {
    if (_stack.size() <= 1) return false;
    const int row = int(_stack.size()) - 1;
    _pages.beginRemoveRows({}, row, row);
    _stack.removeLast();
    _pages.endRemoveRows();
    emit locationChanged();
    return true;
}

void Router::goBranch(int index) {
    const QStringList paths = shellBranches();
    if (index < 0 || index >= paths.size()) return;
    go(paths.at(index));
}

void Router::replaceStack(const QString& entry) {
    // The bottom entry stays (and keeps its page) when it is already the target, so a
    // branch switch or a repeated `go` does not rebuild what is on screen.
    if (_stack.size() > 1) {
        // With three pages on the stack this removes rows 1 and 2; the range given to the model
        // includes both ends.
        _pages.beginRemoveRows({}, 1, int(_stack.size()) - 1);
        _stack.erase(_stack.begin() + 1, _stack.end());
        _pages.endRemoveRows();
    }
    if (_stack.isEmpty()) {
        _pages.beginInsertRows({}, 0, 0);
        _stack.append(entry);
        _pages.endInsertRows();
    } else if (_stack.first() != entry) {
        // A reset tells views to read the model afresh, because the bottom page is now a different
        // one.
        _pages.beginResetModel();
        _stack.first() = entry;
        _pages.endResetModel();
    } else {
        // Both branches share the empty entry, so a branch switch lands here: the row stays and
        // just its location is announced as changed.
        const QModelIndex first = _pages.index(0);
        emit _pages.dataChanged(first, first, {PageStackModel::LocationRole});
    }
    emit locationChanged();
}

QString Router::location() const { return _stack.isEmpty() ? QString() : entryLocation(_stack.last()); }

QStringList Router::stack() const {
    QStringList out;
    for (const QString& entry : _stack) out.append(entryLocation(entry));
    return out;
}

QStringList Router::branches() const { return shellBranches(); }

}  // namespace halvex
