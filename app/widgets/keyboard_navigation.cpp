/*
 * An application-wide event filter turns key presses, mouse presses and touches into the `active`
 * flag, passing every event on unconsumed. Separately, `move` walks the window's Tab chain and
 * picks a target by scene geometry; it neither reads nor changes the flag. The filter is installed
 * only in the constructor, so `instance` or `create` has to run first once the QGuiApplication
 * exists, or input never reaches the flag.
 */
#include "widgets/keyboard_navigation.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QQmlEngine>
#include <QQuickItem>
#include <limits>

namespace halvex {

namespace {

bool isNavigationKey(int key) {
    switch (key) {
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
    case Qt::Key_Escape:
        return true;
    default:
        return false;
    }
}

bool visibleForFocus(const QQuickItem* item) {
    return item->isVisible() && item->isEnabled() && item->width() > 0 && item->height() > 0;
}

}  // namespace

KeyboardNavigation::KeyboardNavigation() {
    if (qGuiApp) qGuiApp->installEventFilter(this);
}

KeyboardNavigation& KeyboardNavigation::instance() {
    static auto* navigation = new KeyboardNavigation();
    return *navigation;
}

KeyboardNavigation* KeyboardNavigation::create(QQmlEngine*, QJSEngine*) {
    KeyboardNavigation* navigation = &instance();
    // Keeps the QML engine from deleting an object that the static pointer in `instance` still
    // hands out.
    QQmlEngine::setObjectOwnership(navigation, QQmlEngine::CppOwnership);
    return navigation;
}

void KeyboardNavigation::setActive(bool active) {
    if (active == _active) return;
    _active = active;
    emit activeChanged();
}

bool KeyboardNavigation::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::KeyPress:
        if (isNavigationKey(static_cast<QKeyEvent*>(event)->key())) setActive(true);
        break;
    case QEvent::MouseButtonPress:
    case QEvent::TouchBegin:
        setActive(false);
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

bool KeyboardNavigation::isInside(QQuickItem* item, QQuickItem* ancestor) {
    for (QQuickItem* at = item; at; at = at->parentItem())
        if (at == ancestor) return true;
    return false;
}

bool KeyboardNavigation::move(QQuickItem* from, Direction direction) {
    if (!from || !from->window()) return false;
    // Scene coordinates make items under different parents comparable.
    const QRectF origin = from->mapRectToScene(from->boundingRect());
    const QPointF centre = origin.center();

    QQuickItem* best = nullptr;
    double bestScore = std::numeric_limits<double>::max();
    // Walk the whole tab chain once, from the element after `from` back to it.
    for (QQuickItem* item = from->nextItemInFocusChain(true); item && item != from;
         item = item->nextItemInFocusChain(true)) {
        // Ancestors and descendants of `from` overlap it, so no direction leads to them.
        if (isInside(item, from) || isInside(from, item) || !visibleForFocus(item)) continue;
        const QRectF r = item->mapRectToScene(item->boundingRect());
        const QPointF c = r.center();
        double along = 0, across = 0;
        // `along` is the gap between facing edges, `across` the offset between centres; y grows
        // downwards. Going Down from a bottom edge at 40, an item with top 60 and centre 10 to the
        // side scores 20 + 2 * 10 = 40, and beats one straight below with top 90, which scores 50.
        switch (direction) {
        case Up: along = origin.top() - r.bottom(); across = c.x() - centre.x(); break;
        case Down: along = r.top() - origin.bottom(); across = c.x() - centre.x(); break;
        case Left: along = origin.left() - r.right(); across = c.y() - centre.y(); break;
        case Right: along = r.left() - origin.right(); across = c.y() - centre.y(); break;
        }
        // Half a unit of overlap is tolerated, so neighbours whose edges touch still count despite
        // rounding.
        if (along < -0.5) continue;  // not in that direction
        // Straight ahead beats diagonal: sideways distance weighs double.
        const double score = along + 2 * std::abs(across);
        // Strictly less: on a tie the item earlier in the Tab chain wins.
        if (score < bestScore) {
            bestScore = score;
            best = item;
        }
        // An item that is its own successor would keep the loop from ever ending.
        if (item->nextItemInFocusChain(true) == item) break;
    }
    if (!best) return false;
    best->forceActiveFocus(Qt::TabFocusReason);
    return true;
}

}  // namespace halvex
