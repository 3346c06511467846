#pragma once
// The login screen's animated world map: a dotted land mask, curved routes between cities
// with light pulses running along them, and glowing city markers.
//
// What a frame costs. `WorldMapCities`' own picture — the backdrop gradient and land dots
// (`paintLand`), the routes' lines, the markers' halos and cores — is one opaque image,
// painted once per size, colour or city list and then only composited. What moves is a few
// small scene-graph nodes, each recomposed in its own region: a pulse's trail of four dots
// is one small painted item (`WorldMapTrail`) per route, and the rings are pictures painted
// once per size and colour (`RingSprites`) that one item (`WorldMapRings`) places and
// fades. With the software renderer a frame costs mostly by its count of changed nodes, so
// the clock ticks 12 times a second, and the rings, which grow by under half a pixel a
// tick, change on every third tick, a third of them on each.
//
// The cities are a built-in list until the provider's list of server locations has been
// fetched once (`LiveCities`); from then on every map of the run draws those.

#include <QtQml/qqmlregistration.h>

#include <QColor>
#include <QCoroTask>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointF>
#include <QQuickPaintedItem>
#include <QSizeF>
#include <QTimer>
#include <QVector>
#include <chrono>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QNetworkAccessManager;
class QPainter;
class QQmlEngine;
class QJSEngine;

namespace halvex {

struct City {
    double lat = 0;
    double lon = 0;
    friend bool operator==(const City&, const City&) = default;
};

using Route = std::pair<int, int>;

// The land mask: 63 rows (84° N down to 58° S) by 160 columns (180° W eastwards) of 2.25°.
class LandGrid {
public:
    static constexpr int kRows = 63;
    static constexpr int kColumns = 160;

    // The grid built into the app.
    static const LandGrid& world();
    // Rows of '#' (land) and '.' (sea); none when the text is not 63 × 160 cells.
    static std::optional<LandGrid> parse(const QByteArray& text);

    bool isLand(int row, int column) const { return _cells.at(row * kColumns + column); }
    // The cell holding a point, or none outside the grid's bounds.
    std::optional<std::pair<int, int>> cellAt(double lat, double lon) const;
    int landCount() const;

private:
    QVector<bool> _cells;
};

// Where the map lies on a canvas: landscape canvases centre longitude 12° E at half the
// height, portrait ones 32° W at 40 % of the height, so the populated land fills the view.
struct MapFrame {
    explicit MapFrame(QSizeF canvas);

    QPointF project(double lat, double lon) const;
    QPointF project(const City& city) const { return project(city.lat, city.lon); }

    QSizeF canvas;
    double mapWidth = 0;
    double mapHeight = 0;
    double left = 0;
    double top = 0;
    double pitch = 0;  // width of one grid cell
};

// The quadratic Bézier point at t.
QPointF bezier(QPointF p0, QPointF p1, QPointF p2, double t);

// A route's arc: from `from` to `to`, bowed upwards by 0.22 of their distance.
struct RouteCurve {
    static RouteCurve between(QPointF from, QPointF to);
    QPointF at(double t) const { return bezier(p0, p1, p2, t); }

    QPointF p0, p1, p2;
};

// A round light at one moment of the clock. `radius` is a dot's radius or the middle of a
// ring's stroke; `alpha` 0 means it is not drawn.
struct Spot {
    QPointF centre;
    double radius = 0;
    double alpha = 0;
    friend bool operator==(const Spot&, const Spot&) = default;
};

// The pulses run along route `index` for 1 of every 1.6 clock units, a trail of four dots
// (k = 0 leading) that fades in and out near the ends. `pitch` is the map's cell width.
constexpr int kTrailDots = 4;
Spot pulseDot(const RouteCurve& curve, int index, int k, double clock, double pitch);
// City `index`'s ring expands from its marker and fades, twice per clock turn.
Spot markerRing(QPointF at, int index, double clock, double pitch);
// The ring's stroke width.
double ringStroke(double pitch);

const QList<City>& builtInCities();
const QList<Route>& builtInRoutes();
// Up to 12 routes for a list of cities, each to a city well away from it.
QList<Route> routesFor(const QList<City>& cities);

// The provider's server locations, shared by every map for the whole run.
class LiveCities : public QObject {
    Q_OBJECT
public:
    static LiveCities& instance();

    const QList<City>& cities() const { return _cities; }
    bool loading() const { return _loading; }

    // Cities from a /locations answer: objects with numeric "lat" and "lon", one per
    // whole-degree position; none when the answer has no "locations" list.
    static std::optional<QList<City>> parse(const QJsonObject& answer);

    // Fetches the list once: does nothing while a fetch runs or once a list is set. Lists
    // of two cities or fewer are not kept, so a later map tries again.
    QCoro::Task<void> load(QString baseUrl, QNetworkAccessManager* network,
                           std::chrono::milliseconds limit = std::chrono::seconds(6));

    // Tests start every run afresh.
    void resetForTest();

signals:
    void citiesChanged();

private:
    LiveCities() = default;
    QList<City> _cities;
    bool _loading = false;
};

// The backdrop: the radial gradient and the land dots, the bottom of WorldMapCities' picture.
void paintLand(QPainter* painter, QSizeF size);

// The rings' pictures for one pitch, colour and pixel ratio: a ring for every quarter pixel
// of radius a ring passes through, in the full colour (a ring's alpha is its opacity),
// centred in its image with room for the antialiased edge. Each is made on first use.
class RingSprites {
public:
    RingSprites(double pitch, const QColor& colour, qreal devicePixelRatio);

    bool matches(double pitch, const QColor& colour, qreal devicePixelRatio) const;
    // The picture nearest to that radius, and its number.
    const QImage& sprite(double radius);
    int index(double radius) const;
    // Where a picture goes for a ring centred at `centre`, in item coordinates.
    static QRectF placed(const QImage& sprite, QPointF centre);

private:
    double _pitch;
    QColor _colour;
    qreal _ratio;
    std::vector<QImage> _sprites;  // by index; null until used
};

// The markers' rings, all in one item: one sprite node (an opacity node over an image
// node) per city, placed at the ring's exact centre (the picture is sampled between
// pixels, as the circle was painted there) and faded by the ring's alpha. A ring of alpha
// 0 is not drawn. A frame only moves and fades nodes: nothing is painted.
class WorldMapRings : public QQuickItem {
    Q_OBJECT
public:
    explicit WorldMapRings(QQuickItem* parent);
    void show(QList<Spot> rings, const QColor& colour, double pitch);
    const QList<Spot>& rings() const { return _rings; }
    QColor colour() const { return _colour; }

protected:
    QSGNode* updatePaintNode(QSGNode* old, UpdatePaintNodeData*) override;

private:
    QList<Spot> _rings;
    QColor _colour;
    double _pitch = 0;
    bool _restart = true;  // sprites and nodes made anew at the next update
};

// One route's pulse: its trail of dots, painted in an item that keeps one size (the
// largest box a trail of this route needs) and moves with the trail on whole pixels, the
// dots at their exact places inside. A frame repaints this small picture and moves it,
// never making a new one; with no dot to draw it hides.
class WorldMapTrail : public QQuickPaintedItem {
    Q_OBJECT
public:
    WorldMapTrail(QSizeF box, QQuickItem* parent);
    void show(QList<Spot> dots, const QColor& colour);
    const QList<Spot>& spots() const { return _spots; }
    QColor colour() const { return _colour; }
    void paint(QPainter* painter) override;

private:
    QList<Spot> _spots;
    QColor _colour;
};

// Routes, pulses and city markers in the accent colour, at the clock's phase (0..1, one
// turn in 9 s). While `running`, the clock advances on its own at `framesPerSecond`.
//
// It paints the still parts itself, and only when the size, colour or cities change; the
// moving parts are its children, one `WorldMapTrail` per route (objectName
// "world_map_pulse") and the `WorldMapRings` (objectName "world_map_rings"), set for each
// clock phase.
class WorldMapCities : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QColor accent READ accent WRITE setAccent NOTIFY accentChanged)
    Q_PROPERTY(double clock READ clock WRITE setClock NOTIFY clockChanged)
    Q_PROPERTY(bool running READ running WRITE setRunning NOTIFY runningChanged)
    Q_PROPERTY(int framesPerSecond READ framesPerSecond WRITE setFramesPerSecond NOTIFY runningChanged)
    Q_PROPERTY(int cityCount READ cityCount NOTIFY citiesChanged)
    Q_PROPERTY(bool live READ live NOTIFY citiesChanged)
public:
    static constexpr std::chrono::milliseconds kPeriod{9000};

    explicit WorldMapCities(QQuickItem* parent = nullptr);
    void paint(QPainter* painter) override;

    QColor accent() const { return _accent; }
    void setAccent(const QColor& accent);
    double clock() const { return _clock; }
    void setClock(double clock);
    bool running() const { return _timer.isActive(); }
    void setRunning(bool running);
    int framesPerSecond() const { return _framesPerSecond; }
    void setFramesPerSecond(int fps);
    int cityCount() const { return int(cities().size()); }
    bool live() const { return !LiveCities::instance().cities().isEmpty(); }

    const QList<City>& cities() const;
    QList<Route> routes() const;

    // Starts the one fetch of the live list (see LiveCities::load) from the app's provider.
    Q_INVOKABLE void loadLive();

signals:
    void accentChanged();
    void clockChanged();
    void runningChanged();
    void citiesChanged();

protected:
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;

private:
    void tick();
    // Projects the routes and cities for the current size.
    void layOut();
    // Sets the lights for the clock; `ringTurn` (0-2, or -1: all) picks the third of the
    // rings that changes.
    void placeSpots(int ringTurn = -1);

    QColor _accent = Qt::white;
    double _clock = 0;
    int _framesPerSecond = 12;
    QTimer _timer;
    QElapsedTimer _elapsed;
    double _clockAtStart = 0;

    WorldMapRings* _rings = nullptr;                      // a child item
    std::vector<std::unique_ptr<WorldMapTrail>> _trails;  // one per route
    int _ticks = 0;                                       // since start, for the rings' turns
    QList<RouteCurve> _curves;                             // projected for the current size
    QList<std::optional<QPointF>> _markers;                // none: off the canvas
};

}  // namespace halvex
