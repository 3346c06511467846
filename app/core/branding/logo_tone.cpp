/*
 * Reduces a logo to a 24-band brightness histogram and uses it to decide which plain colour, if
 * any, should lie behind the logo. An image or encoded file is scaled down, turned into
 * premultiplied RGBA rows and counted by fromPixels; logoBandFor then compares visibleShare for
 * the background with that for white, mid grey and ink. The histogram is all that the choice
 * needs, so a tone restored with fromJson works without the image.
 */
#include "core/branding/logo_tone.h"

#include <QBuffer>
#include <QImageReader>
#include <QJsonArray>
#include <algorithm>
#include <cmath>

#include "core/branding/contrast.h"

namespace halvex {
namespace {

constexpr int kMeasureSide = 96;
constexpr double kVisibleRatio = 2.0;
constexpr double kEnoughShare = 0.75;
constexpr double kImprovement = 0.01;
constexpr QRgb kMidGrey = 0xFF767676;

// Built once, on first use, because each visible pixel needs three lookups and std::pow per
// channel would be slow. The static local makes the first call thread-safe.
const std::array<double, 256>& linearTable() {
    static const std::array<double, 256> table = [] {
        std::array<double, 256> values{};
        for (int i = 0; i < 256; ++i) {
            const double v = i / 255.0;
            values[i] = v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        }
        return values;
    }();
    return table;
}

int roundHalfAway(double value) { return int(std::round(value)); }

// Both sides must be at least 1, or the division has no meaning; the callers check that first. A
// small logo is never enlarged, and a very flat one keeps a row: 4000×10 scales by 0.024 to
// 96×0.24, which becomes 96×1.
QSize measureSize(QSize full) {
    const double scale = std::min(1.0, double(kMeasureSide) / std::max(full.width(), full.height()));
    return QSize(std::max(1, roundHalfAway(full.width() * scale)),
                 std::max(1, roundHalfAway(full.height() * scale)));
}

LogoTone toneOfSmallImage(QImage small, QSize full) {
    const QImage pixels = small.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    if (pixels.isNull() || pixels.width() < 1 || pixels.height() < 1)
        throw LogoError("The logo image could not be read.");
    QByteArray rows;
    rows.reserve(pixels.width() * pixels.height() * 4);
    for (int y = 0; y < pixels.height(); ++y)
        rows.append(reinterpret_cast<const char*>(pixels.constScanLine(y)), pixels.width() * 4);
    // The aspect comes from the full size because the small copy is rounded: 4000×10 gives 400,
    // while its 96×1 copy would give 96.
    return LogoTone::fromPixels(rows, pixels.width(), pixels.height(), double(full.width()) / full.height());
}

}  // namespace

std::optional<LogoTone> LogoTone::fromJson(const QJsonValue& json) {
    if (!json.isObject()) return std::nullopt;
    const QJsonObject object = json.toObject();
    const QJsonValue aspect = object.value(QStringLiteral("aspect"));
    const QJsonValue histogram = object.value(QStringLiteral("histogram"));
    if (!aspect.isDouble() || !(aspect.toDouble() > 0) || !histogram.isArray()) return std::nullopt;
    const QJsonArray bands = histogram.toArray();
    if (bands.size() != kBands) return std::nullopt;
    Histogram values{};
    for (int i = 0; i < kBands; ++i) {
        if (!bands[i].isDouble()) return std::nullopt;
        values[i] = bands[i].toDouble();
    }
    return LogoTone(aspect.toDouble(), values);
}

QJsonObject LogoTone::toJson() const {
    QJsonArray bands;
    for (double value : _histogram) bands.append(value);
    return QJsonObject{{QStringLiteral("aspect"), _aspect}, {QStringLiteral("histogram"), bands}};
}

LogoTone LogoTone::fromPixels(const QByteArray& rgba, int width, int height, double aspect) {
    const auto& lin = linearTable();
    Histogram bands{};
    double total = 0;
    // Bounded by the buffer as well as by the dimensions, so a short buffer is not read past its
    // end and a negative side counts as no pixels.
    const qint64 count = std::min<qint64>(qint64(std::max(0, width)) * std::max(0, height), rgba.size() / 4);
    const auto* bytes = reinterpret_cast<const uchar*>(rgba.constData());
    for (qint64 i = 0; i < count; ++i) {
        const uchar* p = bytes + i * 4;
        const int alpha = p[3];
        if (alpha == 0) continue;
        const double luminance =
            std::clamp(0.2126 * lin[p[0]] + 0.7152 * lin[p[1]] + 0.0722 * lin[p[2]], 0.0, 1.0);
        // The square root spreads dark tones over more bands: luminance 0.25 falls in band 12, not
        // 6. White gives exactly 24, so the clamp puts it in band 23.
        const int band = std::clamp(int(std::sqrt(luminance) * kBands), 0, kBands - 1);
        bands[band] += alpha / 255.0;
        total += alpha / 255.0;
    }
    if (total > 0)
        for (double& value : bands) value /= total;
    return LogoTone(aspect, bands);
}

double LogoTone::visibleShare(QRgb colour) const {
    const double background = relativeLuminance(colour);
    double share = 0;
    for (int i = 0; i < kBands; ++i) {
        if (_histogram[i] <= 0) continue;
        // Undoes the square root at the middle of the band, so each band is judged by one
        // luminance: band 0 stands for about 0.0004 and band 23 for about 0.959.
        const double band = std::pow((i + 0.5) / kBands, 2);
        const double ratio = (std::max(background, band) + 0.05) / (std::min(background, band) + 0.05);
        if (ratio >= kVisibleRatio) share += _histogram[i];
    }
    return share;
}

bool LogoTone::isEmpty() const {
    return std::all_of(_histogram.begin(), _histogram.end(), [](double v) { return v <= 0; });
}

LogoTone measureLogo(const QImage& image) {
    if (image.width() < 1 || image.height() < 1) throw LogoError("The logo image is empty.");
    const QSize full = image.size();
    const QSize small = measureSize(full);
    return toneOfSmallImage(image.scaled(small, Qt::IgnoreAspectRatio, Qt::SmoothTransformation), full);
}

LogoTone measureLogo(const QByteArray& encoded) {
    QByteArray data = encoded;
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    const QSize full = reader.size();
    if (!full.isValid()) {
        // Formats that do not report a size up front are decoded once to learn it.
        const QImage whole = QImage::fromData(encoded);
        if (whole.isNull()) throw LogoError("The logo image could not be read.");
        return measureLogo(whole);
    }
    if (full.width() < 1 || full.height() < 1) throw LogoError("The logo image is empty.");
    // Must be set before read(), so that the reader delivers the small size directly. The size was
    // taken from the reader earlier without decoding the pixels.
    reader.setScaledSize(measureSize(full));
    const QImage small = reader.read();
    if (small.isNull()) throw LogoError("The logo image could not be read.");
    return toneOfSmallImage(small, full);
}

std::optional<QRgb> logoBandFor(const LogoTone& tone, QRgb background) {
    if (tone.isEmpty()) return std::nullopt;
    double share = tone.visibleShare(background);
    if (share >= kEnoughShare) return std::nullopt;
    // Order matters, since the first candidate to reach 0.75 wins: the colour that contrasts most
    // with the background is tried first and the one nearest to it last.
    const std::array<QRgb, 3> candidates = onColor(background) == kWhite
                                               ? std::array<QRgb, 3>{kWhite, kMidGrey, kInk}
                                               : std::array<QRgb, 3>{kInk, kMidGrey, kWhite};
    std::optional<QRgb> best;
    for (QRgb candidate : candidates) {
        const double candidateShare = tone.visibleShare(candidate);
        if (candidateShare >= kEnoughShare) return candidate;
        // Raising `share` makes later candidates beat the best so far, not just the background.
        // With 0.40 on the background and 0.60 on white, grey at 0.605 does not pass 0.61 and
        // white stays.
        if (candidateShare > share + kImprovement) {
            best = candidate;
            share = candidateShare;
        }
    }
    return best;
}

}  // namespace halvex
