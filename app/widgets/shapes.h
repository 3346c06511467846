#pragma once
// Small painted shapes of the brand: the shield with its check mark, and stroked arcs
// (spinners, the splash screen's rings). Each paints once into a cached texture and
// repaints only when an input changes, so rotating or scaling them costs no painting.

#include <QtQml/qqmlregistration.h>

#include <QColor>
#include <QQuickPaintedItem>
#include <QVariantList>

namespace halvex {

// The built-in shield mark, centred in the largest square that fits.
class ShieldCheckPainter : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QColor fillColor READ fillColor WRITE setFillColor NOTIFY changed)
    Q_PROPERTY(QColor checkColor READ checkColor WRITE setCheckColor NOTIFY changed)
public:
    explicit ShieldCheckPainter(QQuickItem* parent = nullptr);
    void paint(QPainter* painter) override;

    QColor fillColor() const { return _fill; }
    void setFillColor(const QColor& colour);
    QColor checkColor() const { return _check; }
    void setCheckColor(const QColor& colour);

signals:
    void changed();

private:
    QColor _fill, _check;
};

// Stroked arcs with round ends on the ellipse inside the item, inset by half the stroke.
// `arcs` is a list of [start, sweep] pairs in radians, clockwise from three o'clock.
class ArcPainter : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY changed)
    Q_PROPERTY(double strokeWidth READ strokeWidth WRITE setStrokeWidth NOTIFY changed)
    Q_PROPERTY(QVariantList arcs READ arcs WRITE setArcs NOTIFY changed)
public:
    explicit ArcPainter(QQuickItem* parent = nullptr);
    void paint(QPainter* painter) override;

    QColor color() const { return _color; }
    void setColor(const QColor& colour);
    double strokeWidth() const { return _strokeWidth; }
    void setStrokeWidth(double width);
    QVariantList arcs() const { return _arcs; }
    void setArcs(const QVariantList& arcs);

signals:
    void changed();

private:
    QColor _color = Qt::black;
    double _strokeWidth = 2;
    QVariantList _arcs;
};

// A rounded box filled with a linear gradient from its top-start corner to its bottom-end
// corner (mirrored for right-to-left), with an optional border.
class GradientBox : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QColor first READ first WRITE setFirst NOTIFY changed)
    Q_PROPERTY(QColor second READ second WRITE setSecond NOTIFY changed)
    Q_PROPERTY(double radius READ radius WRITE setRadius NOTIFY changed)
    Q_PROPERTY(QColor borderColor READ borderColor WRITE setBorderColor NOTIFY changed)
    Q_PROPERTY(double borderWidth READ borderWidth WRITE setBorderWidth NOTIFY changed)
    Q_PROPERTY(bool rightToLeft READ rightToLeft WRITE setRightToLeft NOTIFY changed)
public:
    explicit GradientBox(QQuickItem* parent = nullptr);
    void paint(QPainter* painter) override;

    QColor first() const { return _first; }
    void setFirst(const QColor& colour) { set(_first, colour); }
    QColor second() const { return _second; }
    void setSecond(const QColor& colour) { set(_second, colour); }
    double radius() const { return _radius; }
    void setRadius(double radius) { set(_radius, radius); }
    QColor borderColor() const { return _borderColor; }
    void setBorderColor(const QColor& colour) { set(_borderColor, colour); }
    double borderWidth() const { return _borderWidth; }
    void setBorderWidth(double width) { set(_borderWidth, width); }
    bool rightToLeft() const { return _rightToLeft; }
    void setRightToLeft(bool rightToLeft) { set(_rightToLeft, rightToLeft); }

signals:
    void changed();

private:
    template <typename T>
    void set(T& field, const T& value) {
        if (field == value) return;
        field = value;
        emit changed();
        update();
    }
    QColor _first, _second, _borderColor;
    double _radius = 0, _borderWidth = 0;
    bool _rightToLeft = false;
};

}  // namespace halvex
