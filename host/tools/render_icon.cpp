// halvex-render-icon SVG OUTDIR: renders the app's icon from its SVG source into
// OUTDIR/app_icon.ico (every size the tray, the window, the taskbar and Explorer ask
// for, each stored as PNG) and OUTDIR/app_icon.png (256 pixels, for notifications).
// halvex-render-icon --png SVG OUTDIR SIZE...: OUTDIR/<SIZE>x<SIZE>/halvex.png for each
// size, the layout of an icon theme's folders (the Debian package's hicolor icons).
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <QtEndian>

#include <cstdio>

namespace {

constexpr int kSizes[] = {16, 20, 24, 32, 40, 48, 64, 128, 256};

QImage render(QSvgRenderer& svg, int size) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    svg.render(&painter, QRectF(0, 0, size, size));
    return image;
}

QByteArray png(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

void append16(QByteArray& out, quint16 v) {
    v = qToLittleEndian(v);
    out.append(reinterpret_cast<const char*>(&v), 2);
}
void append32(QByteArray& out, quint32 v) {
    v = qToLittleEndian(v);
    out.append(reinterpret_cast<const char*>(&v), 4);
}

// An ICO file: the 6-byte header, one 16-byte entry per image, then the PNG data.
QByteArray ico(const QList<QByteArray>& pngs, const QList<int>& sizes) {
    QByteArray out;
    append16(out, 0);  // reserved
    append16(out, 1);  // icon
    append16(out, quint16(pngs.size()));
    quint32 offset = 6 + 16 * quint32(pngs.size());
    for (qsizetype i = 0; i < pngs.size(); ++i) {
        const int size = sizes[i];
        out.append(char(size >= 256 ? 0 : size));  // 0 means 256
        out.append(char(size >= 256 ? 0 : size));
        out.append(char(0));  // no palette
        out.append(char(0));  // reserved
        append16(out, 1);     // colour planes
        append16(out, 32);    // bits per pixel
        append32(out, quint32(pngs[i].size()));
        append32(out, offset);
        offset += quint32(pngs[i].size());
    }
    for (const QByteArray& data : pngs) out.append(data);
    return out;
}

bool write(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

}  // namespace

int renderThemeSizes(const QStringList& args) {
    QSvgRenderer svg(args[2]);
    if (!svg.isValid()) {
        std::fprintf(stderr, "halvex-render-icon: cannot read %s\n", qPrintable(args[2]));
        return 1;
    }
    for (const QString& text : args.mid(4)) {
        bool ok = false;
        const int size = text.toInt(&ok);
        if (!ok || size <= 0) {
            std::fprintf(stderr, "halvex-render-icon: not a size: %s\n", qPrintable(text));
            return 2;
        }
        const QString dir = QStringLiteral("%1/%2x%2").arg(args[3]).arg(size);
        if (!QDir().mkpath(dir) || !write(dir + QStringLiteral("/halvex.png"), png(render(svg, size)))) {
            std::fprintf(stderr, "halvex-render-icon: cannot write to %s\n", qPrintable(dir));
            return 1;
        }
    }
    return 0;
}

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    const QStringList args = QGuiApplication::arguments();
    if (args.size() >= 5 && args[1] == QStringLiteral("--png")) return renderThemeSizes(args);
    if (args.size() != 3) {
        std::fprintf(stderr, "usage: halvex-render-icon SVG OUTDIR | --png SVG OUTDIR SIZE...\n");
        return 2;
    }
    QSvgRenderer svg(args[1]);
    if (!svg.isValid()) {
        std::fprintf(stderr, "halvex-render-icon: cannot read %s\n", qPrintable(args[1]));
        return 1;
    }
    QDir().mkpath(args[2]);
    QList<QByteArray> pngs;
    QList<int> sizes;
    for (int size : kSizes) {
        pngs.append(png(render(svg, size)));
        sizes.append(size);
    }
    const QDir out(args[2]);
    if (!write(out.filePath(QStringLiteral("app_icon.ico")), ico(pngs, sizes)) ||
        !write(out.filePath(QStringLiteral("app_icon.png")), pngs.last())) {
        std::fprintf(stderr, "halvex-render-icon: cannot write to %s\n", qPrintable(args[2]));
        return 1;
    }
    return 0;
}
