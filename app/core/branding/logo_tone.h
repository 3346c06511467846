#pragma once
// The brightness profile of a logo, and the band a logo needs to stand out on a
// background.

#include <QByteArray>
#include <QImage>
#include <QJsonObject>
#include <QRgb>
#include <array>
#include <optional>
#include <stdexcept>

namespace halvex {

// A logo that could not be measured; the message is an English text for the log.
class LogoError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class LogoTone {
public:
    static constexpr int kBands = 24;
    using Histogram = std::array<double, kBands>;

    LogoTone() = default;
    LogoTone(double aspect, Histogram histogram) : _aspect(aspect), _histogram(histogram) {}

    // Accepts only {"aspect": number > 0, "histogram": [24 numbers]}.
    static std::optional<LogoTone> fromJson(const QJsonValue& json);
    QJsonObject toJson() const;

    // `rgba` holds premultiplied 8-bit RGBA pixels, row after row. Each visible pixel
    // adds its coverage (alpha) to the band of the square root of its luminance; the
    // bands are then normalised to sum to 1 (all zero when nothing is visible).
    static LogoTone fromPixels(const QByteArray& rgba, int width, int height, double aspect);

    double aspect() const { return _aspect; }
    const Histogram& histogram() const { return _histogram; }

    // The share of the logo's coverage that reaches a 2.0 contrast ratio on the colour.
    double visibleShare(QRgb colour) const;
    bool isEmpty() const;

    friend bool operator==(const LogoTone&, const LogoTone&) = default;

private:
    double _aspect = 1;
    Histogram _histogram{};
};

// Measures a decoded logo: the pixels of a copy at most 96 pixels on its larger side.
// Throws LogoError for an empty or unreadable image.
LogoTone measureLogo(const QImage& image);
// The same for encoded image data (PNG, JPEG, SVG…), decoded straight at the small size.
LogoTone measureLogo(const QByteArray& encoded);

// The colour of a band to put behind the logo on `background`, or none when the logo
// already stands out there or no candidate improves on it.
std::optional<QRgb> logoBandFor(const LogoTone& tone, QRgb background);

}  // namespace halvex
