#pragma once
// Keyboard focus aids shared by every screen.
//
// `active` is the focus highlight mode: true after the user last used the keyboard to move
// around (Tab, arrows, activation keys), false after the last mouse press or touch, so
// focus rings show for keyboard users only. The mode starts false: a mouse user never sees
// a ring, and the first Tab shows one.
//
// `move(item, direction)` moves focus to the nearest focusable element in a direction,
// judged by on-screen geometry, for arrow keys that leave a text field.

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QPointer>

class QQmlEngine;
class QJSEngine;
class QQuickItem;

namespace halvex {

class KeyboardNavigation : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(KeyboardNav)
    QML_SINGLETON
    Q_PROPERTY(bool active READ active WRITE setActive NOTIFY activeChanged)
public:
    enum Direction { Up, Down, Left, Right };
    Q_ENUM(Direction)

    static KeyboardNavigation& instance();
    static KeyboardNavigation* create(QQmlEngine*, QJSEngine*);

    bool active() const { return _active; }
    void setActive(bool active);

    // Focuses the nearest element that takes focus by Tab in that direction from `from`;
    // false, with focus unchanged, when there is none.
    Q_INVOKABLE bool move(QQuickItem* from, Direction direction);
    // Whether `item` is `ancestor` or lies inside it.
    Q_INVOKABLE static bool isInside(QQuickItem* item, QQuickItem* ancestor);

signals:
    void activeChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    KeyboardNavigation();
    bool _active = false;
};

}  // namespace halvex
