#pragma once
// The one router of the app: a stack of pages, the sign-in redirect before every
// navigation, and the two-branch navigation shell.
//
// The page stack's bottom entry is where `go` lands; `push` puts a page on top of it
// (the help page over any screen) and `pop` takes it off again. The two branches of
// the shell ("/vpn", "/account") share one stack entry, the shell: switching branches
// changes which branch it shows, and each branch keeps its own page alive while the
// other one is shown.
//
// QML reaches it as the singleton `Router`, and shows it with `RouterView`.

#include <QtQml/qqmlregistration.h>

#include <QAbstractListModel>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QQmlEngine;
class QJSEngine;

namespace halvex {

class Router;

// The page stack as a list model, so a view keeps the pages below the top alive.
// Roles: `location` (the shell's current branch for the shell entry), `screen` (the
// QML type to show; "BottomNavShell" for the shell), `isShell`.
class PageStackModel : public QAbstractListModel {
    Q_OBJECT
    QML_ANONYMOUS
public:
    enum Role { LocationRole = Qt::UserRole + 1, ScreenRole, IsShellRole };
    explicit PageStackModel(Router& router);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    friend class Router;
    Router& _router;
};

class Router : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(Router)
    QML_SINGLETON
    Q_PROPERTY(QString location READ location NOTIFY locationChanged)
    Q_PROPERTY(QStringList stack READ stack NOTIFY locationChanged)
    Q_PROPERTY(bool canPop READ canPop NOTIFY locationChanged)
    Q_PROPERTY(int branchIndex READ branchIndex NOTIFY locationChanged)
    Q_PROPERTY(QStringList branches READ branches CONSTANT)
    Q_PROPERTY(halvex::PageStackModel* pages READ pages CONSTANT)
public:
    static inline const QString kShellScreen = QStringLiteral("BottomNavShell");

    // `signedIn` is asked before every navigation. `platformRoute` is the route the
    // platform started with ("/" normally).
    Router(std::function<bool()> signedIn, const QString& platformRoute = QStringLiteral("/"),
           QObject* parent = nullptr);

    // The app scope's router (routerProvider), for QML.
    static Router* create(QQmlEngine*, QJSEngine*);

    // Replaces the whole stack with `location` (after redirects). False when the
    // location is unknown or the redirects do not settle; the stack is left as it was.
    Q_INVOKABLE bool go(const QString& location);
    // Puts `location` (after redirects) on top of the current page. A branch of the
    // shell is not stacked: it is shown as `go` would.
    Q_INVOKABLE bool push(const QString& location);
    // Takes the top page off; false when only one is left.
    Q_INVOKABLE bool pop();
    // Shows branch `index` of the shell. Each branch is a single page, so selecting
    // the current branch again leaves it on its first (and only) location.
    Q_INVOKABLE void goBranch(int index);

    // Where a navigation to `location` ends after the redirects, or none when they do
    // not settle within the limit.
    std::optional<QString> resolve(const QString& location) const;

    QString location() const;
    QStringList stack() const;
    bool canPop() const { return _stack.size() > 1; }
    int branchIndex() const { return _branchIndex; }
    QStringList branches() const;
    PageStackModel* pages() { return &_pages; }

signals:
    void locationChanged();

private:
    friend class PageStackModel;
    // A stack entry: a page location, or the shell (empty string).
    static bool isShellEntry(const QString& entry) { return entry.isEmpty(); }
    QString entryLocation(const QString& entry) const;
    QString entryFor(const QString& location);
    void replaceStack(const QString& entry);

    std::function<bool()> _signedIn;
    QStringList _stack;
    int _branchIndex = 0;
    PageStackModel _pages{*this};
};

}  // namespace halvex
