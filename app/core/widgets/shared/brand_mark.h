#pragma once
// Marks of brands drawn in one colour, and the colour rules of themed illustrations: an SVG
// mark keeps its shape and takes the colour (source-in); a raster mark of dark ink on white is
// keyed so the white goes transparent and the ink takes the colour.
//
//   auto* mark = new BrandMark(":/marks/tool.svg", 20, palette.textSecondary());
//   QByteArray themed = NeutralIllustrationMapper(palette.illustrationNeutral()).map(svgBytes);

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QWidget>

#include <array>

// A 4 x 5 colour matrix, row by row (red, green, blue, alpha out; inputs r, g, b, a, offset).
using ColorMatrix = std::array<double, 20>;

class BrandMark : public QWidget {
    Q_OBJECT
public:
    BrandMark(QString assetPath, double size, QColor color, QWidget* parent = nullptr);

    // Every pixel takes the colour; its opacity is 255 minus its Rec. 601 luminance.
    static ColorMatrix inkKeyMatrix(const QColor& color);
    static QImage applyColorMatrix(const QImage& image, const ColorMatrix& m);
    // The mark at size x size in its one colour; null when the asset does not load.
    static QImage render(const QString& assetPath, double size, const QColor& color, qreal dpr = 1.0);

    QSize sizeHint() const override { return {qRound(size_), qRound(size_)}; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString path_;
    double size_;
    QColor color_;
};

// Replaces the neutral placeholder colour #D6D2CC of an illustration, and nothing else.
class NeutralIllustrationMapper {
public:
    static constexpr QRgb kPlaceholder = 0xFFD6D2CC;
    explicit NeutralIllustrationMapper(QColor replacement) : replacement_(replacement) {}
    QColor substitute(const QColor& color) const { return color.rgba() == kPlaceholder ? replacement_ : color; }
    // The SVG text with every "#d6d2cc" (any case, not part of a longer hex colour) replaced.
    QByteArray map(const QByteArray& svg) const;
    bool operator==(const NeutralIllustrationMapper& o) const { return replacement_ == o.replacement_; }

private:
    QColor replacement_;
};
