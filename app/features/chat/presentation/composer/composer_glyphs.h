#pragma once
// The composer's line glyphs, drawn by code with one stroke (side / 16, round caps and
// joins, never filled), and the zip progress ring with its spinning quarter while the total
// is still being counted.
//
//   paintComposerGlyph(painter, ComposerGlyph::plus, QRectF(0, 0, 24, 24), colour);

#include <QColor>
#include <QPainter>
#include <QPen>
#include <QPixmap>
#include <QRectF>
#include <QVariantAnimation>
#include <QWidget>

#include <optional>

enum class ComposerGlyph { plus, bolt, emoji, screenshot, image, file };

QPen composerGlyphStroke(const QColor& colour, double side);
void paintComposerGlyph(QPainter& painter, ComposerGlyph glyph, const QRectF& box, const QColor& colour);
QPixmap composerGlyphPixmap(ComposerGlyph glyph, int side, const QColor& colour, qreal dpr = 1.0);
// fraction none: a quarter arc starting at spin × 360° − 90°.
void paintComposerZipProgress(QPainter& painter, const QRectF& box, const QColor& arc, const QColor& track,
                              std::optional<double> fraction, double spin);

// The zip glyph as a widget: it spins once every 1200 ms for as long as it is shown.
class ComposerZipProgressGlyph : public QWidget {
    Q_OBJECT
public:
    ComposerZipProgressGlyph(int side, QColor arc, QColor track, QWidget* parent = nullptr);
    void setFraction(std::optional<double> fraction);
    std::optional<double> fraction() const { return fraction_; }
    bool spinning() const { return spin_.state() == QAbstractAnimation::Running; }

protected:
    void paintEvent(QPaintEvent*) override;
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;

private:
    QColor arc_;
    QColor track_;
    std::optional<double> fraction_;
    QVariantAnimation spin_;
};
