/*
 * Turns an icon name into a small SVG document and renders it into the item's rectangle. Two
 * tables keyed by name supply the path data: one holds the outline of each icon, the other the
 * areas to fill when the filled form is asked for. The setters only store a value, announce it and
 * request a repaint; paint then builds the SVG afresh from the four stored values. A name without
 * an outline draws nothing, even if it had a fill.
 */
#include "widgets/app_icon.h"

#include <QHash>
#include <QPainter>
#include <QSvgRenderer>

namespace halvex {

namespace {

// The closed shapes a drawing fills in its filled form.
const QHash<QString, QString>& fills() {
    // Built on the first call and kept for the life of the program, so returning a reference is
    // fine. The names here must also exist in drawings(), since paint gives up without an outline.
    // An icon missing from this table looks the same filled or not. Each path repeats a closed
    // part of the outline, so change both together: vpn_lock fills just the lock's body, the 6 × 5
    // rectangle at (15.5, 7), and leaves the globe open.
    static const QHash<QString, QString> table = {
        {QStringLiteral("person"),
         QStringLiteral("M16 8a4 4 0 1 1-8 0a4 4 0 1 1 8 0zM4.5 20.5c0-4 3.4-6.5 7.5-6.5s7.5 2.5 7.5 6.5z")},
        {QStringLiteral("vpn_lock"), QStringLiteral("M15.5 7h6v5h-6z")},
        {QStringLiteral("shield"), QStringLiteral("M12 2.8l7.5 3v6c0 4.6-3.1 7.8-7.5 9.4c-4.4-1.6-7.5-4.8-7.5-9.4v-6z")},
    };
    return table;
}

// Stroked with width 2, round caps and joins, on a 24 × 24 grid.
const QHash<QString, QString>& drawings() {
    static const QHash<QString, QString> table = {
        {QStringLiteral("search"), QStringLiteral("M18 11a7 7 0 1 1-14 0a7 7 0 1 1 14 0zM16.2 16.2L20.5 20.5")},
        {QStringLiteral("clear"), QStringLiteral("M6.5 6.5L17.5 17.5M17.5 6.5L6.5 17.5")},
        {QStringLiteral("person"),
         QStringLiteral("M16 8a4 4 0 1 1-8 0a4 4 0 1 1 8 0zM4.5 20.5c0-4 3.4-6.5 7.5-6.5s7.5 2.5 7.5 6.5z")},
        {QStringLiteral("lock"),
         QStringLiteral("M5.5 11h13v9.5h-13zM8 11V8a4 4 0 0 1 8 0v3M12 15v2")},
        {QStringLiteral("eye"),
         QStringLiteral("M2 12c2.5-4.6 6-7 10-7s7.5 2.4 10 7c-2.5 4.6-6 7-10 7s-7.5-2.4-10-7zM15 12a3 3 0 1 1-6 "
                        "0a3 3 0 1 1 6 0z")},
        {QStringLiteral("eye_off"),
         QStringLiteral("M2 12c2.5-4.6 6-7 10-7s7.5 2.4 10 7c-2.5 4.6-6 7-10 7s-7.5-2.4-10-7zM15 12a3 3 0 1 1-6 "
                        "0a3 3 0 1 1 6 0zM3.5 3.5L20.5 20.5")},
        {QStringLiteral("power"), QStringLiteral("M12 3v8.5M6.7 7.2A7.5 7.5 0 1 0 17.3 7.2")},
        {QStringLiteral("shield"), QStringLiteral("M12 2.8l7.5 3v6c0 4.6-3.1 7.8-7.5 9.4c-4.4-1.6-7.5-4.8-7.5-9.4v-6z")},
        {QStringLiteral("shield_check"),
         QStringLiteral("M12 2.8l7.5 3v6c0 4.6-3.1 7.8-7.5 9.4c-4.4-1.6-7.5-4.8-7.5-9.4v-6zM8.8 12l2.3 2.3l4.3-4.5")},
        {QStringLiteral("check"), QStringLiteral("M5 12.5l4.5 4.5L19 7.5")},
        {QStringLiteral("chevron"), QStringLiteral("M9.5 5.5L16 12l-6.5 6.5")},
        {QStringLiteral("refresh"), QStringLiteral("M19.5 12a7.5 7.5 0 1 1-2.2-5.3M19.5 4v4.5H15")},
        {QStringLiteral("info"), QStringLiteral("M21 12a9 9 0 1 1-18 0a9 9 0 1 1 18 0zM12 11v5.5M12 7.6v.1")},
        {QStringLiteral("error"), QStringLiteral("M21 12a9 9 0 1 1-18 0a9 9 0 1 1 18 0zM12 7v6M12 16.4v.1")},
        {QStringLiteral("dns"),
         QStringLiteral("M4 4.5h16v6H4zM4 13.5h16v6H4zM7.5 7.5h.1M7.5 16.5h.1M11 7.5h5.5M11 16.5h5.5")},
        {QStringLiteral("vpn_lock"),
         QStringLiteral("M17 14.2A7.5 7.5 0 1 1 12.8 6M2.5 13h12.6M10 5.6c-2 1.9-3 4.4-3 7.4s1 5.5 3 7.4c1.5-1.4 "
                        "2.4-3.1 2.8-5.1M15.5 7h6v5h-6zM16.8 7V5.5a1.7 1.7 0 0 1 3.4 0V7")},
        {QStringLiteral("help"),
         QStringLiteral("M21 12a9 9 0 1 1-18 0a9 9 0 1 1 18 0zM9.5 9.5a2.5 2.5 0 1 1 3.4 2.3c-.6.3-.9.8-.9 "
                        "1.4v.6M12 16.6v.1")},
        // Settings, account and help.
        {QStringLiteral("arrow_back"),
         QStringLiteral("M19.5 12H5M11 5.5L4.5 12l6.5 6.5")},
        {QStringLiteral("settings"),
         QStringLiteral("M18.8 9.5L21.4 10.2L21.4 13.8L18.8 14.5L18.5 15L20 17.4L17.4 20L15 18.5L14.5 18.8L13.8 "
                        "21.4L10.2 21.4L9.5 18.8L9 18.5L6.6 20L4 17.4L5.5 15L5.2 14.5L2.6 13.8L2.6 10.2L5.2 "
                        "9.5L5.5 9L4 6.6L6.6 4L9 5.5L9.5 5.2L10.2 2.6L13.8 2.6L14.5 5.2L15 5.5L17.4 4L20 6.6L18.5 "
                        "9zM15 12a3 3 0 1 1-6 0a3 3 0 1 1 6 0z")},
        {QStringLiteral("sun"),
         QStringLiteral("M16 12a4 4 0 1 1-8 0a4 4 0 1 1 8 0zM12 2.5v2M12 19.5v2M2.5 12h2M19.5 12h2M5.3 "
                        "5.3l1.4 1.4M17.3 17.3l1.4 1.4M5.3 18.7l1.4-1.4M17.3 6.7l1.4-1.4")},
        {QStringLiteral("moon"),
         QStringLiteral("M20 14.5A8.5 8.5 0 1 1 9.5 4a7 7 0 0 0 10.5 10.5z")},
        {QStringLiteral("settings_suggest"),
         QStringLiteral("M3.5 4.5h17v11.5h-17zM8.5 20h7M12 16v4M10 10.2l1.4 1.4l2.8-2.8")},
        {QStringLiteral("palette"),
         QStringLiteral("M12 3a9 9 0 1 0 0 18c1.1 0 1.8-.8 1.8-1.7c0-.5-.2-.9-.5-1.2c-.3-.3-.5-.7-.5-1.2c0-1 "
                        ".8-1.7 1.7-1.7h2A4.5 4.5 0 0 0 21 10.7C21 6.4 17 3 12 3zM7.5 11.5h.1M10 7.5h.1M14.5 "
                        "7.5h.1M17 11h.1")},
        {QStringLiteral("translate"),
         QStringLiteral("M3.5 5.5h9M8 3.5v2M10.5 5.5c-.8 3.8-3.2 6.8-7 8.5M5.5 8.5c1.2 2.3 3 4 5.5 5M12.5 "
                        "20.5l4-10l4 10M14 17h5")},
        {QStringLiteral("bell"),
         QStringLiteral("M6 16.5V11a6 6 0 0 1 12 0v5.5l1.5 1.5h-15zM10 20.5a2.2 2.2 0 0 0 4 0")},
        {QStringLiteral("fingerprint"),
         QStringLiteral("M6.5 6.2A8 8 0 0 1 20 12v1.5M4 15.5V12a8 8 0 0 1 1-3.9M8.5 20c.8-1.8 1-3.5 "
                        "1-5.5V12a2.5 2.5 0 0 1 5 0v2.5M17 15.5c0 2-.4 3.9-1.1 5.5")},
        {QStringLiteral("autorenew"),
         QStringLiteral("M19.5 12A7.5 7.5 0 0 1 6.7 17.3M4.5 12A7.5 7.5 0 0 1 17.3 6.7M17.3 3v3.7h-3.7M6.7 "
                        "21v-3.7h3.7")},
        {QStringLiteral("system_update"),
         QStringLiteral("M12 3.5v11M7.5 10l4.5 4.5l4.5-4.5M4.5 15.5v4h15v-4")},
        {QStringLiteral("description"),
         QStringLiteral("M6 2.5h8.5l4 4v15H6zM14 2.5V7h4.5M9 12h6M9 16h6")},
        {QStringLiteral("policy"),
         QStringLiteral("M12 2.8l7.5 3v6c0 4.6-3.1 7.8-7.5 9.4c-4.4-1.6-7.5-4.8-7.5-9.4v-6zM12 11v5M12 7.8v.1")},
        {QStringLiteral("open_in_new"),
         QStringLiteral("M13.5 4.5h6v6M19.5 4.5L11 13M18 14v5.5H4.5V6H10")},
        {QStringLiteral("logout"),
         QStringLiteral("M9.5 20.5h-5v-17h5M15.5 16.5L20 12l-4.5-4.5M20 12H9")},
        {QStringLiteral("globe"),
         QStringLiteral("M21 12a9 9 0 1 1-18 0a9 9 0 1 1 18 0zM3 12h18M12 3c2.4 2.5 3.5 5.5 3.5 9s-1.1 "
                        "6.5-3.5 9c-2.4-2.5-3.5-5.5-3.5-9S9.6 5.5 12 3z")},
        {QStringLiteral("mail"),
         QStringLiteral("M3 5.5h18v13H3zM3.5 6l8.5 7l8.5-7")},
        {QStringLiteral("copy"),
         QStringLiteral("M9 9h11v11.5H9zM15 9V3.5H4V15h5")},
    };
    return table;
}

}  // namespace

// The implicit size applies when QML sets no width or height, and makes one drawing unit one
// logical pixel.
AppIcon::AppIcon(QQuickItem* parent) : QQuickPaintedItem(parent) {
    setAntialiasing(true);
    setImplicitSize(24, 24);
}

// value() returns an empty string for an unknown name and adds nothing to the table; paint relies
// on that to detect one.
QString AppIcon::pathData(const QString& name) { return drawings().value(name); }

void AppIcon::paint(QPainter* painter) {
    const QString path = pathData(_name);
    // An unknown or still unset name, or an item without area, leaves the item blank.
    if (path.isEmpty() || width() <= 0 || height() <= 0) return;
    // HexRgb drops the alpha, so it travels separately as an opacity. Half-transparent red with
    // alpha 128 gives #ff0000 and 0.501961. QString::number writes a decimal point in every
    // locale, which SVG needs, also when the app runs in Arabic.
    const QString colour = _color.name(QColor::HexRgb);
    const QString opacity = QString::number(_color.alphaF());
    QString svg = QStringLiteral("<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24'>");
    // The fill goes in first so that the outline is painted over its edge. The condition looks the
    // fill up once and skips the element when the table has none.
    if (const QString fill = fills().value(_name); _filled && !fill.isEmpty())
        svg += QStringLiteral("<path d='%1' fill='%2' fill-opacity='%3'/>").arg(fill, colour, opacity);
    // The width is in drawing units and scales with the icon: 2 pixels at size 24, 4 pixels at
    // size 48.
    svg += QStringLiteral("<path d='%1' fill='none' stroke='%2' stroke-opacity='%3' stroke-width='2' "
                          "stroke-linecap='round' stroke-linejoin='round'/></svg>")
               .arg(path, colour, opacity);
    QSvgRenderer renderer(svg.toUtf8());
    // The largest centred square keeps the drawing undistorted. An item of 48 × 24 gives side 24
    // and a box from x 12 to 36, with equal space left and right.
    const double side = std::min(width(), height());
    const QRectF box((width() - side) / 2, (height() - side) / 2, side, side);
    painter->setRenderHint(QPainter::Antialiasing);
    // Together these map x to width - x, so the centred box lands on itself with its content
    // flipped: at width 48, 12 becomes 36 and 36 becomes 12. The translation must come first;
    // after the scale it would push the icon out of the item to the left.
    if (_mirrored) {
        painter->translate(width(), 0);
        painter->scale(-1, 1);
    }
    renderer.render(painter, box);
}

// An equal value returns early, which saves a repaint and stops two-way bindings from chasing each
// other. The same holds for the other setters.
void AppIcon::setName(const QString& name) {
    if (name == _name) return;
    _name = name;
    emit changed();
    update();
}

void AppIcon::setColor(const QColor& color) {
    if (color == _color) return;
    _color = color;
    // All four properties share this signal, so one change makes QML re-read bindings on the
    // others too.
    emit changed();
    update();
}

void AppIcon::setFilled(bool filled) {
    if (filled == _filled) return;
    _filled = filled;
    emit changed();
    update();
}

void AppIcon::setMirrored(bool mirrored) {
    if (mirrored == _mirrored) return;
    _mirrored = mirrored;
    emit changed();
    // update() only schedules the repaint, so several properties set in a row need not each cause
    // one.
    update();
}

}  // namespace halvex
