/*
 * Three painted items draw themselves from their stored properties, each in its own local
 * coordinates. A setter that sees a new value stores it, emits the shared `changed` signal and
 * calls `update`, which schedules a later `paint`; an equal value stops before all that. Sizes
 * that leave no room to draw end `paint` early.
 */
#include "widgets/shapes.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <numbers>

namespace halvex {

ShieldCheckPainter::ShieldCheckPainter(QQuickItem* parent) : QQuickPaintedItem(parent) { setAntialiasing(true); }

void ShieldCheckPainter::paint(QPainter* painter) {
    const double s = std::min(width(), height());
    if (s <= 0) return;
    painter->setRenderHint(QPainter::Antialiasing);
    // Centres the square: in a 200 x 100 item, `s` is 100 and the origin moves 50 to the right.
    painter->translate((width() - s) / 2, (height() - s) / 2);
    // Shape points are fractions of the square, so the mark scales with the item.
    auto at = [s](double x, double y) { return QPointF(x * s, y * s); };

    // Runs clockwise from the top centre. The left half mirrors the right about x = 0.5 (0.9
    // against 0.1, 0.62 against 0.38), so change both together.
    QPainterPath shield(at(0.5, 0.04));
    shield.cubicTo(at(0.62, 0.12), at(0.76, 0.17), at(0.9, 0.18));
    shield.lineTo(at(0.9, 0.48));
    shield.cubicTo(at(0.9, 0.72), at(0.72, 0.88), at(0.5, 0.97));
    shield.cubicTo(at(0.28, 0.88), at(0.1, 0.72), at(0.1, 0.48));
    shield.lineTo(at(0.1, 0.18));
    shield.cubicTo(at(0.24, 0.17), at(0.38, 0.12), at(0.5, 0.04));
    shield.closeSubpath();
    painter->fillPath(shield, _fill);

    QPainterPath check(at(0.31, 0.5));
    check.lineTo(at(0.45, 0.64));
    check.lineTo(at(0.7, 0.36));
    // The pen scales too: 9.5 wide in a square of 100.
    painter->strokePath(check, QPen(_check, 0.095 * s, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
}

void ShieldCheckPainter::setFillColor(const QColor& colour) {
    if (colour == _fill) return;
    _fill = colour;
    emit changed();
    update();
}

void ShieldCheckPainter::setCheckColor(const QColor& colour) {
    if (colour == _check) return;
    _check = colour;
    emit changed();
    update();
}

ArcPainter::ArcPainter(QQuickItem* parent) : QQuickPaintedItem(parent) { setAntialiasing(true); }

void ArcPainter::paint(QPainter* painter) {
    // A pen straddles its path, so without the inset the outer half of the stroke would be cut off
    // at the item's edge.
    const double inset = _strokeWidth / 2;
    const QRectF box = boundingRect().adjusted(inset, inset, -inset, -inset);
    if (box.isEmpty()) return;
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(QPen(_color, _strokeWidth, Qt::SolidLine, Qt::RoundCap));
    // `drawArc` takes sixteenths of a degree: a quarter turn, pi / 2, becomes 90 * 16 = 1440.
    constexpr double kSixteenthsPerRadian = 180.0 * 16 / std::numbers::pi;
    for (const QVariant& arc : _arcs) {
        const QVariantList pair = arc.toList();
        // A malformed entry is skipped and the remaining arcs are still drawn.
        if (pair.size() != 2) continue;
        // QPainter turns counter-clockwise for positive angles; screens think clockwise.
        painter->drawArc(box, int(-pair[0].toDouble() * kSixteenthsPerRadian),
                         int(-pair[1].toDouble() * kSixteenthsPerRadian));
    }
}

void ArcPainter::setColor(const QColor& colour) {
    if (colour == _color) return;
    _color = colour;
    emit changed();
    update();
}

void ArcPainter::setStrokeWidth(double width) {
    if (width == _strokeWidth) return;
    _strokeWidth = width;
    emit changed();
    update();
}

void ArcPainter::setArcs(const QVariantList& arcs) {
    // Lists compare by content, so assigning an equal list causes no repaint.
    if (arcs == _arcs) return;
    _arcs = arcs;
    emit changed();
    update();
}

GradientBox::GradientBox(QQuickItem* parent) : QQuickPaintedItem(parent) { setAntialiasing(true); }

void GradientBox::paint(QPainter* painter) {
    const QRectF box = boundingRect();
    if (box.isEmpty()) return;
    painter->setRenderHint(QPainter::Antialiasing);
    // The gradient spans the whole box, not the inset shape, so a border does not shift the
    // colours.
    QLinearGradient gradient(_rightToLeft ? box.topRight() : box.topLeft(),
                             _rightToLeft ? box.bottomLeft() : box.bottomRight());
    gradient.setColorAt(0, _first);
    gradient.setColorAt(1, _second);
    // A border needs both a width and a colour that is not fully transparent; otherwise the fill
    // reaches the edges.
    const double inset = _borderWidth > 0 && _borderColor.alpha() > 0 ? _borderWidth / 2 : 0;
    const QRectF shape = box.adjusted(inset, inset, -inset, -inset);
    painter->setBrush(gradient);
    painter->setPen(inset > 0 ? QPen(_borderColor, _borderWidth) : QPen(Qt::NoPen));
    // The path's radius shrinks by the inset so the border's outer edge keeps the requested one:
    // radius 12 with border 2 draws at 11, plus 1 of pen. The clamp stops a wide border from
    // making it negative.
    painter->drawRoundedRect(shape, std::max(0.0, _radius - inset), std::max(0.0, _radius - inset));
}

}  // namespace halvex
