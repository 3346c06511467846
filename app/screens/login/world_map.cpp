/*
 * Draws a dotted world map with city markers, arcs between cities and the lights that move over
 * them. MapFrame turns degrees into window pixels, and layOut uses it to project the current
 * cities and routes into the curves and markers that painting and animation share, so it runs
 * again when the size or the city list changes. WorldMapCities paints what stands still as one
 * picture; a timer advances a clock phase from 0 to 1, from which pulseDot and markerRing compute
 * the trails and rings. LiveCities fetches a city list that replaces the built-in one once it
 * arrives.
 */
#include "screens/login/world_map.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QQuickWindow>
#include <QRadialGradient>
#include <QSGImageNode>
#include <QSGOpacityNode>
#include <QSGTexture>
#include <QSet>
#include <QtCore/qmath.h>
#include <cmath>
#include <map>

#include "core/platform/provider_http.h"
#include "core/platform/reply_deadline.h"
#include "screens/screen_context.h"

namespace halvex {

namespace {

// Thousands of cities fit many times over; the map draws only a few.
constexpr qint64 kMaxLocationsAnswerBytes = 1024 * 1024;

constexpr double kNorth = 84;
constexpr double kLatitudeSpan = 142;  // 84° N to 58° S
// 160 columns of 2.25° make the full 360°, so this value and LandGrid::kColumns have to change
// together.
constexpr double kCellDegrees = 2.25;

QColor withAlphaF(QColor colour, double alpha) {
    colour.setAlphaF(std::clamp(alpha, 0.0, 1.0));
    return colour;
}

}  // namespace

// --- LandGrid ----------------------------------------------------------------------------

std::optional<LandGrid> LandGrid::parse(const QByteArray& text) {
    LandGrid grid;
    // Trimming the whole text drops the final newline, which would otherwise count as one more,
    // empty row.
    const QList<QByteArray> lines = text.trimmed().split('\n');
    if (lines.size() != kRows) return std::nullopt;
    grid._cells.reserve(kRows * kColumns);
    for (const QByteArray& raw : lines) {
        // Trimming each row lets text with CRLF line ends pass the length check.
        const QByteArray line = raw.trimmed();
        if (line.size() != kColumns) return std::nullopt;
        for (char cell : line) {
            if (cell != '#' && cell != '.') return std::nullopt;
            // Cells are stored row after row in text order, true for land. One bad row or
            // character rejects the whole text, so a grid that is returned has exactly kRows *
            // kColumns cells.
            grid._cells.append(cell == '#');
        }
    }
    return grid;
}

// Parsed on the first call and kept for the rest of the run. A resource that can't be opened or
// parsed gives a grid of water instead of an error, so callers need no failure path.
const LandGrid& LandGrid::world() {
    static const LandGrid grid = [] {
        QFile file(QStringLiteral(":/halvex/land_grid.txt"));
        if (file.open(QIODevice::ReadOnly))
            if (auto parsed = parse(file.readAll())) return *parsed;
        qWarning("[Map] the built-in land grid is missing or malformed; the map shows no land");
        LandGrid empty;
        // Filled to full size, so that a lookup of any row and column still finds a cell.
        empty._cells.fill(false, kRows * kColumns);
        return empty;
    }();
    return grid;
}

std::optional<std::pair<int, int>> LandGrid::cellAt(double lat, double lon) const {
    // Rows count southwards from 84° N. The floor matters: 85° N gives a small negative fraction,
    // which a bare int cast would turn into row 0 instead of a row outside the grid.
    const int row = int(std::floor((kNorth - lat) / kLatitudeSpan * kRows));
    const int column = int(std::floor((lon + 180) / kCellDegrees));
    // The ranges are half open: longitude 180 gives column 160 and is outside, while -180 is
    // column 0.
    if (row < 0 || row >= kRows || column < 0 || column >= kColumns) return std::nullopt;
    return std::pair{row, column};
}

int LandGrid::landCount() const { return int(std::count(_cells.begin(), _cells.end(), true)); }

// --- Projection and routes -----------------------------------------------------------------

MapFrame::MapFrame(QSizeF size) : canvas(size) {
    const double w = size.width(), h = size.height();
    // A square window counts as landscape.
    const bool landscape = w >= h;
    // In portrait the height usually decides: 400 x 800 gives max(400, 920) = 920, so the map runs
    // past both sides of the window.
    mapWidth = landscape ? 1.04 * w : std::max(w, 1.15 * h);
    // The height follows from the cell counts, which keeps the cells square; one pitch therefore
    // serves both directions.
    mapHeight = mapWidth * LandGrid::kRows / LandGrid::kColumns;
    const double centreLongitude = landscape ? 12 : -32;
    // Shifts the map so that the chosen longitude lands on w / 2. For 1000 x 600 that is 500 - 192
    // / 360 * 1040, about -54.7, so the left edge lies outside the window.
    left = w / 2 - (centreLongitude + 180) / 360 * mapWidth;
    const double centreY = (landscape ? 0.5 : 0.4) * h;
    top = centreY - mapHeight / 2;
    pitch = mapWidth / LandGrid::kColumns;
}

// Linear in both directions and not clamped: places outside the grid's latitudes or the window
// still get a point, and callers decide what to leave out.
QPointF MapFrame::project(double lat, double lon) const {
    return {left + (lon + 180) / 360 * mapWidth, top + (kNorth - lat) / kLatitudeSpan * mapHeight};
}

QPointF bezier(QPointF p0, QPointF p1, QPointF p2, double t) {
    const double u = 1 - t;
    return u * u * p0 + 2 * u * t * p1 + t * t * p2;
}

// The control point sits above the midpoint by 0.22 of the distance, subtracted because y grows
// downwards. A quadratic curve reaches only halfway to its control point, so a 100 px route has
// its control at 22 px and its top at 11 px.
RouteCurve RouteCurve::between(QPointF from, QPointF to) {
    const double distance = std::hypot(to.x() - from.x(), to.y() - from.y());
    return {from, (from + to) / 2 - QPointF(0, 0.22 * distance), to};
}

// --- What moves ----------------------------------------------------------------------------

Spot pulseDot(const RouteCurve& curve, int index, int k, double clock, double pitch) {
    // One turn of the clock covers 1.6 units: the pulse travels while t is 0 to 1 and rests for
    // the other 0.6. Since the clock's factor equals the modulus, the wrap from 1 to 0 shows no
    // jump. Each route starts 0.29 further on: route 2 at clock 0 is already at 0.58.
    const double t = std::fmod(0.29 * index + 1.6 * clock, 1.6);
    const double s = t - 0.025 * k;  // the trail lags behind the lead dot
    // The default Spot has alpha 0, which the drawing code takes as hidden. The test on t ends the
    // whole trail at once; the test on s holds back the dots that have not left the start yet.
    if (t > 1 || s < 0) return {};
    // Full brightness between s = 0.125 and 0.875, with a linear fade at both ends: s = 0.95 gives
    // 8 * 0.05 = 0.4, so the lead dot's alpha is 0.95 * 0.4 = 0.38.
    const double fade = std::min(1.0, 8 * std::min(s, 1 - s));
    return {curve.at(s), (0.36 - 0.06 * k) * pitch, (0.95 - 0.22 * k) * fade};
}

Spot markerRing(QPointF at, int index, double clock, double pitch) {
    // The factor 2 makes two rings per turn and has to stay whole, or the ring would jump when the
    // clock wraps. The 0.137 puts cities out of step: city 1 at clock 0.45 gives 0.137 + 0.9 =
    // 1.037, so m is 0.037.
    const double m = std::fmod(0.137 * index + 2 * clock, 1.0);
    // The radius runs from 0.7 to 4.1 cells, the range that ringRadiusMin and ringRadiusMax repeat
    // for the ring pictures. Alpha reaches 0 as the radius reaches its largest, so the restart at
    // the marker is not seen as a jump.
    return {at, (3.4 * m + 0.7) * pitch, 0.55 * (1 - m)};
}

double ringStroke(double pitch) { return std::max(0.12 * pitch, 1.0); }

// The order is part of the data: builtInRoutes refers to these cities by position, and a city's
// position also sets the phase of its ring.
const QList<City>& builtInCities() {
    static const QList<City> cities = {
        {40.71, -74.01}, {34.05, -118.24}, {41.88, -87.63}, {32.78, -96.8},  {33.75, -84.39}, {25.76, -80.19},
        {47.61, -122.33}, {37.35, -121.96}, {43.65, -79.38}, {51.51, -0.13}, {52.37, 4.9},    {50.11, 8.68},
        {40.42, -3.7},   {45.46, 9.19},    {59.33, 18.07},  {44.43, 26.1},   {32.09, 34.78},  {35.68, 139.69},
        {22.32, 114.17}, {1.35, 103.82},   {-33.87, 151.21},
    };
    return cities;
}

const QList<Route>& builtInRoutes() {
    // Pairs of positions in builtInCities, so {0, 9} joins its first and tenth entries. A city
    // inserted anywhere but at the end would redirect these routes.
    static const QList<Route> routes = {{0, 9},  {6, 17}, {10, 19}, {3, 12}, {16, 18}, {1, 20},
                                        {8, 14}, {5, 13}, {2, 11},  {9, 16}, {7, 18},  {4, 15}};
    return routes;
}

// Gives each city, in list order, at most one route, to the first city far enough away, and stops
// at twelve. A city with no distant partner gets none, and an empty list never reaches the modulo
// by n.
QList<Route> routesFor(const QList<City>& cities) {
    constexpr int kMaxRoutes = 12;
    const int n = int(cities.size());
    QList<Route> routes;
    for (int i = 0; i < n && routes.size() < kMaxRoutes; ++i) {
        for (int k = 0; k < n; ++k) {
            // The search starts half the list away and wraps round. With four cities, city 3
            // starts at (2 + 3 + 0) % 4 = 1.
            const int candidate = (n / 2 + i + k) % n;
            if (candidate == i) continue;
            const City& a = cities[i];
            const City& b = cities[candidate];
            // Far means over 25° of longitude or over 15° of latitude. Longitudes are compared as
            // they lie on the flat map, so 179 and -179 count as far apart.
            if (std::abs(a.lon - b.lon) > 25 || std::abs(a.lat - b.lat) > 15) {
                routes.append({i, candidate});
                break;
            }
        }
    }
    return routes;
}

// --- LiveCities ----------------------------------------------------------------------------

LiveCities& LiveCities::instance() {
    // Created on first use and never deleted, so maps destroyed late at exit still find it alive.
    static auto* live = new LiveCities();
    return *live;
}

// Returns no value when the answer holds no list at all, and a possibly empty list otherwise.
// Malformed entries are skipped one by one and do not spoil the rest.
std::optional<QList<City>> LiveCities::parse(const QJsonObject& answer) {
    const QJsonValue list = answer.value(QStringLiteral("locations"));
    if (!list.isArray()) return std::nullopt;
    QList<City> cities;
    QSet<QString> seen;
    for (const QJsonValue& element : list.toArray()) {
        const QJsonValue lat = element.toObject().value(QStringLiteral("lat"));
        const QJsonValue lon = element.toObject().value(QStringLiteral("lon"));
        if (!element.isObject() || !lat.isDouble() || !lon.isDouble()) continue;
        // Cities that round to the same whole degrees would overlap on the map, so the first one
        // wins: 40.71, -74.01 and 40.6, -73.8 both become "41,-74". The exact position is kept,
        // not the rounded one.
        const QString key = QStringLiteral("%1,%2").arg(qRound(lat.toDouble())).arg(qRound(lon.toDouble()));
        if (seen.contains(key)) continue;
        seen.insert(key);
        cities.append({lat.toDouble(), lon.toDouble()});
    }
    return cities;
}

// Ends with a new list and citiesChanged, or with nothing changed. The URL is taken by value
// because the coroutine outlives the caller's expression; the network manager has to stay alive
// until the load ends.
QCoro::Task<void> LiveCities::load(QString baseUrl, QNetworkAccessManager* network,
                                   std::chrono::milliseconds limit) {
    // Several maps may ask at once, and only the first sends a request. After a failed load the
    // list is still empty, so a later call tries again.
    if (_loading || !_cities.isEmpty()) co_return;
    _loading = true;
    std::optional<QList<City>> cities;
    try {
        // A plain request: the list is public, so no token travels with it.
        QNetworkReply* reply = network->get(QNetworkRequest(QUrl(baseUrl + QStringLiteral("/locations"))));
        // Set before the wait, so that the cap applies while the answer is still arriving.
        http::limitAnswerSize(reply, kMaxLocationsAnswerBytes);
        const bool timedOut = co_await finishWithin(reply, limit);
        // The deletion happens only once control is back in the event loop. The reads below are
        // valid because no co_await stands between them and this line.
        reply->deleteLater();
        if (http::answerTooLarge(reply)) throw std::runtime_error("the locations answer is larger than 1 MiB");
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (!timedOut && status == 200) {
            const QJsonDocument body = QJsonDocument::fromJson(reply->readAll());
            if (body.isObject()) cities = parse(body.object());
        }
    } catch (const std::exception& error) {
        // Failures end here and not in the caller, so that _loading is cleared below on this path
        // too.
        qDebug("[Map] locations could not be loaded: %s", error.what());
    }
    // Fewer than three cities would make a poor map, so the current cities stay and the next load
    // asks again.
    if (cities && cities->size() > 2) {
        _cities = *cities;
        emit citiesChanged();
    }
    _loading = false;
}

void LiveCities::resetForTest() {
    _cities.clear();
    _loading = false;
    // Lets maps that are still alive lay themselves out again with the built-in cities.
    emit citiesChanged();
}

// --- Layers --------------------------------------------------------------------------------

// The backdrop: the dark radial glow, centred a little above the middle, and the land dots.
void paintLand(QPainter* painter, QSizeF size) {
    // 0.8 of half the height puts the glow's centre at 40 % of the height.
    const QPointF centre(size.width() / 2, size.height() / 2 * (1 - 0.2));
    QRadialGradient glow(centre, 1.15 * std::max(size.width(), size.height()) / 2);
    glow.setColorAt(0, QColor(0x0E, 0x1A, 0x33));
    glow.setColorAt(1, QColor(0x06, 0x0A, 0x14));
    painter->fillRect(QRectF(QPointF(0, 0), size), glow);

    const MapFrame frame(size);
    const double p = frame.pitch;
    const double radius = 0.26 * p;
    const LandGrid& grid = LandGrid::world();
    painter->setPen(Qt::NoPen);
    painter->setBrush(QColor(0xC8, 0xD6, 0xF0, 0x24));
    for (int i = 0; i < LandGrid::kRows; ++i) {
        // The half cell centres the dot in its cell. Rows and columns more than one cell outside
        // the window are skipped, as their dots could not be seen.
        const double y = frame.top + (i + 0.5) * p;
        if (y < -p || y > size.height() + p) continue;
        for (int j = 0; j < LandGrid::kColumns; ++j) {
            if (!grid.isLand(i, j)) continue;
            const double x = frame.left + (j + 0.5) * p;
            if (x < -p || x > size.width() + p) continue;
            painter->drawEllipse(QPointF(x, y), radius, radius);
        }
    }
}

// --- The moving lights --------------------------------------------------------------------

namespace {

constexpr double kRingStep = 0.25;  // the rings' radius is drawn to a quarter of a pixel

// These bounds mirror markerRing's 3.4 * m + 0.7. If that formula changes and these do not, index
// clamps and the rings stop growing at the wrong size.
double ringRadiusMin(double pitch) { return 0.7 * pitch; }
double ringRadiusMax(double pitch) { return 4.1 * pitch; }

// A stroked circle of the full colour in the middle of a square image, with one pixel of
// room beyond the antialiased edge on every side and one more, so that the picture placed
// between pixels still holds the whole circle.
QImage ringPicture(double radius, double stroke, QColor colour, qreal ratio) {
    const double reach = radius + stroke / 2 + 1;
    // For radius 7, stroke 1.2 and ratio 1 the reach is 8.6, so 18.2 rounds up to 19 pixels. The
    // centre is taken from the rounded size below, 9.5, to keep the circle in the middle.
    const int pixels = int(std::ceil((2 * reach + 1) * ratio));
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // Painted opaque, because the fading is done by the opacity node; one picture then serves a
    // ring at any alpha.
    colour.setAlphaF(1);
    painter.setPen(QPen(colour, stroke));
    painter.setBrush(Qt::NoBrush);
    const double middle = pixels / ratio / 2;
    painter.drawEllipse(QPointF(middle, middle), radius, radius);
    return image;
}

}  // namespace

RingSprites::RingSprites(double pitch, const QColor& colour, qreal devicePixelRatio)
    : _pitch(pitch), _colour(colour), _ratio(devicePixelRatio) {
    // Only empty slots at first; sprite fills them on demand. Pitch 10 gives radii from 7 to 41,
    // so 34 / 0.25 + 1 = 137 slots.
    _sprites.resize(std::size_t(std::lround((ringRadiusMax(pitch) - ringRadiusMin(pitch)) / kRingStep)) + 1);
}

bool RingSprites::matches(double pitch, const QColor& colour, qreal devicePixelRatio) const {
    return pitch == _pitch && colour == _colour && devicePixelRatio == _ratio;
}

int RingSprites::index(double radius) const {
    // Radius 24 at pitch 10 gives (24 - 7) / 0.25 = slot 68. The clamp keeps rounding at the ends,
    // or a radius out of range, inside the vector.
    const long n = std::lround((radius - ringRadiusMin(_pitch)) / kRingStep);
    return int(std::clamp<long>(n, 0, long(_sprites.size()) - 1));
}

// Draws the slot's picture on first request, with the slot's own radius and not the one asked for,
// so all radii within a step share it. The reference stays valid as long as this object, since the
// vector keeps its size.
const QImage& RingSprites::sprite(double radius) {
    const int n = index(radius);
    QImage& picture = _sprites[std::size_t(n)];
    if (picture.isNull())
        picture = ringPicture(ringRadiusMin(_pitch) + n * kRingStep, ringStroke(_pitch), _colour, _ratio);
    return picture;
}

QRectF RingSprites::placed(const QImage& sprite, QPointF centre) {
    // The size is in logical units, so a picture made for a ratio of 2 is placed at half its pixel
    // size. The position is not rounded, which lets a ring sit between pixels.
    const QSizeF size = sprite.deviceIndependentSize();
    return {centre - QPointF(size.width() / 2, size.height() / 2), size};
}

namespace {

// The scene graph's side of WorldMapRings: the pictures, their textures and one opacity
// node (over an image node) per ring. It lives and dies with the scene graph.
class RingsNode : public QSGNode {
public:
    std::unique_ptr<RingSprites> sprites;
    // Keyed by sprite index and shared by all rings that have that radius at the moment.
    std::map<int, std::unique_ptr<QSGTexture>> textures;
    std::vector<std::pair<QSGOpacityNode*, QSGImageNode*>> rings;  // this node's children

    void restart(std::unique_ptr<RingSprites> made) {
        // The nodes go first, as their image nodes still point at the textures cleared below.
        // Deleting an opacity node also deletes the image node under it.
        while (QSGNode* child = firstChild()) {
            removeChildNode(child);
            delete child;
        }
        rings.clear();
        textures.clear();
        sprites = std::move(made);
    }

    QSGTexture* texture(double radius, QQuickWindow* window) {
        std::unique_ptr<QSGTexture>& made = textures[sprites->index(radius)];
        if (!made) made.reset(window->createTextureFromImage(sprites->sprite(radius)));
        return made.get();
    }

    // Shows ring `index` (made on first use); one of alpha 0 is hidden by its opacity.
    void place(int index, const Spot& ring, QQuickWindow* window) {
        while (int(rings.size()) <= index) {
            if (ring.alpha <= 0) return;  // made once there is something to show
            // Rings made on the way to this one (after one of alpha 0) stay hidden until
            // they are placed, but every image node needs a picture.
            auto* fade = new QSGOpacityNode;
            fade->setOpacity(0);
            QSGImageNode* image = window->createImageNode();
            image->setFiltering(QSGTexture::Linear);
            // The map above owns the texture; other rings may be using the same one.
            image->setOwnsTexture(false);
            QSGTexture* any = texture(ring.radius, window);
            image->setTexture(any);
            image->setSourceRect(QRectF(QPointF(0, 0), any->textureSize()));
            fade->appendChildNode(image);
            appendChildNode(fade);
            rings.emplace_back(fade, image);
        }
        auto [fade, image] = rings[std::size_t(index)];
        if (ring.alpha <= 0) {
            // Setters are called only on a real change, here and below, so that an unchanged ring
            // does not mark its node dirty and cause needless rendering work.
            if (fade->opacity() != 0) fade->setOpacity(0);
            return;
        }
        QSGTexture* picture = texture(ring.radius, window);
        if (image->texture() != picture) {
            image->setTexture(picture);
            image->setSourceRect(QRectF(QPointF(0, 0), picture->textureSize()));
        }
        const QRectF rect = RingSprites::placed(sprites->sprite(ring.radius), ring.centre);
        if (image->rect() != rect) image->setRect(rect);
        const qreal opacity = std::clamp(ring.alpha, 0.0, 1.0);
        if (fade->opacity() != opacity) fade->setOpacity(opacity);
    }
};

}  // namespace

WorldMapRings::WorldMapRings(QQuickItem* parent) : QQuickItem(parent) {
    setObjectName(QStringLiteral("world_map_rings"));
    setFlag(ItemHasContents);
}

void WorldMapRings::show(QList<Spot> rings, const QColor& colour, double pitch) {
    if (rings == _rings && colour == _colour && pitch == _pitch) return;
    // Collected with |= because show may run several times before the next updatePaintNode, and a
    // later call without a change must not cancel the request. The sizes have to be compared
    // before _rings is replaced.
    _restart |= colour != _colour || pitch != _pitch || rings.size() != _rings.size();
    _rings = std::move(rings);
    _colour = colour;
    _pitch = pitch;
    update();
}

QSGNode* WorldMapRings::updatePaintNode(QSGNode* old, UpdatePaintNodeData*) {
    QQuickWindow* view = window();
    // Without a window or a size there is nothing to draw. The old node is ours to delete when
    // null is returned.
    if (!view || _pitch <= 0) {
        delete old;
        return nullptr;
    }
    auto* node = old ? static_cast<RingsNode*>(old) : new RingsNode;
    // Read on every pass, since a move to a screen with another pixel ratio needs new pictures and
    // show knows nothing of it.
    const qreal ratio = view->effectiveDevicePixelRatio();
    // In order: a ring made later than the one after it would be drawn over it.
    if (_restart || !node->sprites || !node->sprites->matches(_pitch, _colour, ratio)) {
        node->restart(std::make_unique<RingSprites>(_pitch, _colour, ratio));
        _restart = false;
    }
    for (int j = 0; j < _rings.size(); ++j) node->place(j, _rings[j], view);
    return node;
}

WorldMapTrail::WorldMapTrail(QSizeF box, QQuickItem* parent) : QQuickPaintedItem(parent) {
    setObjectName(QStringLiteral("world_map_pulse"));
    setVisible(false);
    // The size is set once for the longest trail. Later the item only moves, so its backing
    // picture is not allocated anew on each tick.
    setSize(box);
}

void WorldMapTrail::show(QList<Spot> dots, const QColor& colour) {
    // Hidden dots are dropped first, so that they neither stretch the rectangle below nor keep an
    // empty trail visible.
    dots.removeIf([](const Spot& spot) { return spot.alpha <= 0; });
    setVisible(!dots.isEmpty());
    if (dots.isEmpty() || (dots == _spots && colour == _colour)) return;
    _spots = std::move(dots);
    _colour = colour;
    // On whole pixels at the top left of the dots; the box holds any trail of the route.
    QRectF reach;
    for (const Spot& spot : _spots)
        reach |= QRectF(spot.centre - QPointF(spot.radius + 1, spot.radius + 1),
                        QSizeF(2 * spot.radius + 2, 2 * spot.radius + 2));
    // The spots are in the parent's coordinates, as is this position; paint subtracts it again.
    setPosition(QPointF(std::floor(reach.left()), std::floor(reach.top())));
    update();
}

void WorldMapTrail::paint(QPainter* painter) {
    painter->setRenderHint(QPainter::Antialiasing);
    painter->translate(-position());
    painter->setPen(Qt::NoPen);
    for (const Spot& spot : _spots) {
        painter->setBrush(withAlphaF(_colour, spot.alpha));
        painter->drawEllipse(spot.centre, spot.radius, spot.radius);
    }
}

WorldMapCities::WorldMapCities(QQuickItem* parent) : QQuickPaintedItem(parent) {
    setAntialiasing(true);
    setOpaquePainting(true);
    _timer.setTimerType(Qt::PreciseTimer);
    connect(&_timer, &QTimer::timeout, this, &WorldMapCities::tick);
    _rings = new WorldMapRings(this);
    // The singleton outlives each map. Passing this as context ends the connection when the map is
    // destroyed.
    connect(&LiveCities::instance(), &LiveCities::citiesChanged, this, [this] {
        emit citiesChanged();
        layOut();
    });
    layOut();
}

// Refers to one of two lists with different positions, so routes has to switch between live and
// built-in together with it.
const QList<City>& WorldMapCities::cities() const {
    const QList<City>& live = LiveCities::instance().cities();
    return live.isEmpty() ? builtInCities() : live;
}

QList<Route> WorldMapCities::routes() const { return live() ? routesFor(cities()) : builtInRoutes(); }

void WorldMapCities::loadLive() {
    static QNetworkAccessManager* network = new QNetworkAccessManager();
    const std::optional<ScreenContext> app = screenContext();
    const QString baseUrl = app ? app->config.apiBaseUrl : QString::fromLatin1(AppConfig::kDefaultApiBaseUrl);
    // Not awaited: a new list reaches the map through citiesChanged. Calling this for every map is
    // fine, as load returns at once while loading or when it has a list.
    LiveCities::instance().load(baseUrl, network);
}

void WorldMapCities::setAccent(const QColor& accent) {
    if (accent == _accent) return;
    _accent = accent;
    emit accentChanged();
    // The arcs and markers in the still picture carry the accent too, so it is repainted as well
    // as the lights.
    update();
    placeSpots();
}

void WorldMapCities::setClock(double clock) {
    // Keeps only the fraction, also for negative values: 1.25 becomes 0.25 and -0.25 becomes 0.75.
    clock -= std::floor(clock);
    if (clock == _clock) return;
    _clock = clock;
    emit clockChanged();
    placeSpots();
}

void WorldMapCities::setRunning(bool running) {
    if (running == this->running()) return;
    if (running) {
        // The running clock counts from this phase, so a stopped map resumes where it stood.
        _clockAtStart = _clock;
        _elapsed.start();
        _timer.start(1000 / std::max(1, _framesPerSecond));
    } else {
        _timer.stop();
    }
    emit runningChanged();
}

void WorldMapCities::setFramesPerSecond(int fps) {
    fps = std::clamp(fps, 1, 120);
    if (fps == _framesPerSecond) return;
    _framesPerSecond = fps;
    if (_timer.isActive()) _timer.setInterval(1000 / fps);
    emit runningChanged();
}

void WorldMapCities::tick() {
    // Taken from the elapsed time and not from a count of ticks, so late or dropped ticks do not
    // slow the motion.
    double clock = _clockAtStart + double(_elapsed.elapsed()) / double(kPeriod.count());
    clock -= std::floor(clock);
    if (clock == _clock) return;
    _clock = clock;
    emit clockChanged();
    // The trails move on every tick, the rings in three groups that take turns.
    placeSpots(_ticks++ % 3);
}

void WorldMapCities::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) {
    QQuickPaintedItem::geometryChange(newGeometry, oldGeometry);
    _rings->setSize(newGeometry.size());
    if (newGeometry.size() != oldGeometry.size()) layOut();
}

// The largest box a trail of this curve needs, with a pixel for its place on whole pixels.
static QSizeF trailBox(const RouteCurve& curve, double pitch) {
    double width = 0, height = 0;
    // Tries 161 positions of the lead dot along the curve and keeps the largest width and height.
    // The 0.025 spacing and the radii repeat those of pulseDot and must change with them, or dots
    // would be cut off at the box's edge.
    for (int step = 0; step <= 160; ++step) {
        QRectF reach;
        for (int k = 0; k < kTrailDots; ++k) {
            const double s = step / 160.0 - 0.025 * k;
            // Dots further back have a still smaller s, so the rest can be left out.
            if (s < 0) break;
            const QPointF at = curve.at(s);
            const double r = (0.36 - 0.06 * k) * pitch + 1;
            reach |= QRectF(at - QPointF(r, r), QSizeF(2 * r, 2 * r));
        }
        width = std::max(width, reach.width());
        height = std::max(height, reach.height());
    }
    // The item's position is rounded down: a trail from 10.7 to 30.7 is placed at 10 and needs
    // 20.7 of width, hence the extra pixel.
    return {std::ceil(width) + 1, std::ceil(height) + 1};
}

void WorldMapCities::layOut() {
    const MapFrame frame(size());
    const QList<City>& points = cities();
    _curves.clear();
    // Destroys the old items. Curves and trails are then rebuilt in step, so that the same index
    // means the same route in both.
    _trails.clear();
    const QList<Route> paths = routes();
    for (int i = 0; i < paths.size(); ++i) {
        const Route& route = paths[i];
        _curves.append(RouteCurve::between(frame.project(points[route.first]), frame.project(points[route.second])));
        _trails.push_back(std::make_unique<WorldMapTrail>(trailBox(_curves.last(), frame.pitch), this));
    }
    // Newly made children lie on top of older ones, so the rings have to be raised above the
    // trails again.
    _rings->stackAfter(_trails.empty() ? nullptr : _trails.back().get());
    _markers.clear();
    for (const City& city : points) {
        const QPointF at = frame.project(city);
        // Markers just off the sides still show their glow.
        const bool nearCanvas = at.x() >= -40 && at.x() <= frame.canvas.width() + 40;
        // A city out of view keeps an empty entry, so positions still match the city list and the
        // phases of the other rings do not shift.
        _markers.append(nearCanvas ? std::optional(at) : std::nullopt);
    }
    update();
    placeSpots();
}

void WorldMapCities::placeSpots(int ringTurn) {
    // A negative ringTurn places every ring; 0 to 2 places only each third one, so turn 1 moves
    // rings 1, 4, 7 and so on, and the others keep their last spot.
    const double p = MapFrame(size()).pitch;
    for (int i = 0; i < _curves.size() && i < int(_trails.size()); ++i) {
        QList<Spot> trail;
        for (int k = 0; k < kTrailDots; ++k) trail.append(pulseDot(_curves[i], i, k, _clock, p));
        _trails[std::size_t(i)]->show(std::move(trail), _accent);
    }
    // A ring grows by under half a pixel a tick: each changes on every third tick.
    QList<Spot> rings = _rings->rings();
    // After a change in the number of markers the old spots belong to other cities, so all start
    // hidden.
    if (ringTurn < 0 || rings.size() != _markers.size()) rings = QList<Spot>(_markers.size());
    for (int j = 0; j < _markers.size(); ++j)
        if (ringTurn < 0 || j % 3 == ringTurn) rings[j] = _markers[j] ? markerRing(*_markers[j], j, _clock, p) : Spot{};
    _rings->show(std::move(rings), _accent, p);
}

void WorldMapCities::paint(QPainter* painter) {
    const QSizeF size = this->size();
    if (size.isEmpty()) return;
    painter->setRenderHint(QPainter::Antialiasing);
    const double p = MapFrame(size).pitch;
    // One opaque picture of everything that stands still, so that a light's region is
    // recomposed from two layers (this and the light), not three.
    paintLand(painter, size);

    // The routes' arcs; their pulses are lights.
    painter->setBrush(Qt::NoBrush);
    painter->setPen(QPen(withAlphaF(_accent, 0.1), std::max(0.08 * p, 0.8)));
    for (const RouteCurve& curve : _curves) {
        // The same three points that the pulses follow through bezier, so the lights run exactly
        // on the drawn arc.
        QPainterPath path(curve.p0);
        path.quadTo(curve.p1, curve.p2);
        painter->drawPath(path);
    }

    // The markers' halo and core; their rings are lights.
    painter->setPen(Qt::NoPen);
    for (const std::optional<QPointF>& at : _markers) {
        if (!at) continue;
        painter->setBrush(withAlphaF(_accent, 0.22));
        // The wide, faint halo goes first, so that the solid core lies on top of it.
        painter->drawEllipse(*at, 0.9 * p, 0.9 * p);
        painter->setBrush(_accent);
        painter->drawEllipse(*at, 0.42 * p, 0.42 * p);
    }
}

}  // namespace halvex
