#pragma once
// The palette's contrast helpers for QML, so screens derive every colour they draw from
// the theme in force instead of writing colour values of their own.

#include <QtQml/qqmlregistration.h>

#include <QColor>
#include <QObject>
#include <QVariantList>

class QQmlEngine;
class QJSEngine;

namespace halvex {

class ColorTools : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(Colors)
    QML_SINGLETON
    // The fill of the red snack bar that reports a failed connect, and its ink.
    Q_PROPERTY(QColor alertFill READ alertFill CONSTANT)
    Q_PROPERTY(QColor alertInk READ alertInk CONSTANT)
public:
    static ColorTools* create(QQmlEngine*, QJSEngine*);

    Q_INVOKABLE static QColor withAlpha(const QColor& colour, double alpha);
    Q_INVOKABLE static QColor ensureContrast(const QColor& colour, const QColor& background, double minimum = 4.5);
    Q_INVOKABLE static QColor onColor(const QColor& background);
    Q_INVOKABLE static QColor onBrandColor(const QColor& fill);
    // Ink readable on every colour of the list.
    Q_INVOKABLE static QColor onBrandColors(const QVariantList& fills);
    Q_INVOKABLE static QColor tonalPartner(const QColor& fill);
    Q_INVOKABLE static QColor brandFill(const QColor& colour);
    Q_INVOKABLE static QColor flatten(const QColor& colour, const QColor& background);
    // The colour at alpha `amount` composited over `on`, and the ink readable on it.
    Q_INVOKABLE static QColor tint(const QColor& colour, double amount, const QColor& on);
    Q_INVOKABLE static QColor onTint(const QColor& colour, double amount, const QColor& on);
    // The 1-pixel edge under a branded band: the outline colour without a band; on a band,
    // faint black under dark ink and faint white under light ink.
    Q_INVOKABLE static QColor hairline(const QColor& band, const QColor& outline);

    static QColor alertFill() { return QColor::fromRgba(0xFFC62828); }
    static QColor alertInk() { return QColor(Qt::white); }

private:
    using QObject::QObject;
};

}  // namespace halvex
