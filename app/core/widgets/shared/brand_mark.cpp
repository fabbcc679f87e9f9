/*
 * Draws single-colour marks and recolours the placeholder in illustration SVG text. A mark is
 * rendered into a square image of device pixels: an SVG is drawn and then flooded with the colour
 * through its own alpha, while a raster is scaled and keyed through a colour matrix that turns
 * darkness into opacity. The widget renders its mark anew on each paint, and the mapper works on
 * bytes alone, apart from the widget.
 */
#include "app/core/widgets/shared/brand_mark.h"

#include <QFile>
#include <QPainter>
#include <QSvgRenderer>

#include <cmath>

namespace {

bool brandMarkHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

} // namespace

BrandMark::BrandMark(QString assetPath, double size, QColor color, QWidget* parent)
    : QWidget(parent), path_(std::move(assetPath)), size_(size), color_(color)
{
    setFixedSize(sizeHint());
    setAccessibleName(QString()); // decorative
}

// The colour rows have only an offset, so each pixel gets the same ink colour, and only alpha
// depends on the input: black gives 255, white 255 - 255 = 0, grey 128 gives 127. The source's own
// alpha has factor 0 and plays no part.
ColorMatrix BrandMark::inkKeyMatrix(const QColor& color)
{
    const double r = std::lround(color.redF() * 255), g = std::lround(color.greenF() * 255),
                 b = std::lround(color.blueF() * 255);
    return {0, 0, 0, 0, r, 0, 0, 0, 0, g, 0, 0, 0, 0, b, -0.299, -0.587, -0.114, 0, 255};
}

QImage BrandMark::applyColorMatrix(const QImage& image, const ColorMatrix& m)
{
    // Non-premultiplied, so the matrix sees true colour values and may change alpha without
    // rescaling the colours.
    QImage out = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < out.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < out.width(); ++x) {
            const double in[4] = {double(qRed(line[x])), double(qGreen(line[x])), double(qBlue(line[x])),
                                  double(qAlpha(line[x]))};
            int c[4];
            for (int row = 0; row < 4; ++row) {
                double v = m[row * 5 + 4];
                for (int k = 0; k < 4; ++k) v += m[row * 5 + k] * in[k];
                c[row] = qBound(0, int(std::lround(v)), 255);
            }
            line[x] = qRgba(c[0], c[1], c[2], c[3]);
        }
    }
    return out;
}

QImage BrandMark::render(const QString& assetPath, double size, const QColor& color, qreal dpr)
{
    // At least one pixel, so a tiny size still yields a valid image; size 20 at ratio 1.5 gives
    // 30.
    const int px = std::max(1, int(std::lround(size * dpr)));
    QImage out(px, px, QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    if (assetPath.endsWith(QLatin1String(".svg"), Qt::CaseInsensitive)) {
        QSvgRenderer svg(assetPath);
        if (!svg.isValid()) return {};
        QPainter p(&out);
        svg.render(&p, QRectF(0, 0, px, px));
        // SourceIn keeps the alpha already drawn and replaces its colour, so the shape and its
        // soft edges survive.
        p.setCompositionMode(QPainter::CompositionMode_SourceIn);
        p.fillRect(out.rect(), color);
    } else {
        const QImage source(assetPath);
        if (source.isNull()) return {};
        // The aspect ratio is kept, so the result may be smaller than the square and is centred
        // below: a 40 x 20 source at 30 px becomes 30 x 15, drawn 7.5 px down.
        const QImage keyed = applyColorMatrix(source.scaled(px, px, Qt::KeepAspectRatio, Qt::SmoothTransformation),
                                              inkKeyMatrix(color));
        QPainter p(&out);
        p.drawImage(QPointF((px - keyed.width()) / 2.0, (px - keyed.height()) / 2.0), keyed);
    }
    // Set after painting, because the drawing above counts in device pixels and a painter on an
    // image with a ratio would scale it again.
    out.setDevicePixelRatio(dpr);
    return out;
}

void BrandMark::paintEvent(QPaintEvent*)
{
    const QImage mark = render(path_, size_, color_, devicePixelRatioF());
    if (mark.isNull()) return;
    QPainter p(this);
    p.setClipRect(rect());
    p.drawImage(QPointF(0, 0), mark);
}

QByteArray NeutralIllustrationMapper::map(const QByteArray& svg) const
{
    static const QByteArray needle = "#d6d2cc";
    const QByteArray replacement = replacement_.name(QColor::HexRgb).toLatin1();
    QByteArray out;
    out.reserve(svg.size());
    qsizetype i = 0;
    while (i < svg.size()) {
        const qsizetype hit = svg.indexOf('#', i);
        if (hit < 0) break;
        out.append(svg.mid(i, hit - i));
        const bool same = svg.mid(hit, needle.size()).compare(needle, Qt::CaseInsensitive) == 0;
        const qsizetype after = hit + needle.size();
        // A hex digit right after the match means a longer colour, so #d6d2cc80 stays as it is.
        if (same && (after >= svg.size() || !brandMarkHexDigit(svg.at(after)))) {
            out.append(replacement);
            i = after;
        } else {
            out.append('#');
            // Steps past the '#' only, so the text after it is still searched.
            i = hit + 1;
        }
    }
    out.append(svg.mid(i));
    return out;
}
