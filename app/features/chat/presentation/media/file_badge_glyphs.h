#pragma once
// The small document glyphs of the forward-shape badge: a page with a label ("md", "zip"), the
// "md" page with a paper clip in a hole at its corner, and two stacked squares. Drawn on a grid
// of 24 units per side into any square box, in one colour (its alpha kept).
//
//   paintMdGlyph(p, QRectF(0, 0, 20, 20), colour, "md");

#include <QColor>
#include <QPainter>
#include <QRectF>
#include <QString>
#include <QWidget>

void paintMdGlyph(QPainter& p, const QRectF& box, const QColor& color, const QString& label);
void paintMdWithClipGlyph(QPainter& p, const QRectF& box, const QColor& color);
void paintAttachmentStackGlyph(QPainter& p, const QRectF& box, const QColor& color);

// A 20 x 20 page glyph with its label, in the widget's icon colour (black when none is set).
class FilePageGlyph : public QWidget {
public:
    FilePageGlyph(QString label, QWidget* parent = nullptr);
    void setColor(const QColor& color);
    QSize sizeHint() const override { return {20, 20}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString label_;
    QColor color_ = Qt::black;
};

class MdFileIcon : public FilePageGlyph {
public:
    explicit MdFileIcon(QWidget* parent = nullptr) : FilePageGlyph(QStringLiteral("md"), parent) {}
};

class ZipFileIcon : public FilePageGlyph {
public:
    explicit ZipFileIcon(QWidget* parent = nullptr) : FilePageGlyph(QStringLiteral("zip"), parent) {}
};
