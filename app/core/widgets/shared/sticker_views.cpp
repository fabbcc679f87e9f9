/*
 * Draws stickers and lays out the collection. Both sticker views load their image once, in the
 * constructor, and only paint it later; a failed load leaves a null image, which broken() reports
 * and paintEvent() replaces with the broken-image icon. The grid wraps each collected sticker in a
 * tap cell that sends its file, and puts the settings tile in the slot after the last one. The
 * tile shares the cell's tap handling and adds the keyboard. An empty collection shows a text
 * instead of a grid, and then there is no tile.
 */
#include "app/core/widgets/shared/sticker_views.h"

#include "app/core/shell/app_palette_context.h"
#include "app/core/stickers/app_assets.h"
#include "app/l10n/app_localizations.h"

#include <QGridLayout>
#include <QImageReader>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <QKeyEvent>

#include <cmath>

namespace {

void stickerPaintFitted(QPainter& painter, const QRect& box, const QImage& image)
{
    // Scales up as well as down and keeps the proportions: a 200x100 image in a 96x96 box becomes
    // 96x48 and is centred, a 24x24 one fills the box.
    QSize fitted = image.size().scaled(box.size(), Qt::KeepAspectRatio);
    QRect target(QPoint(0, 0), fitted);
    target.moveCenter(box.center());
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(target, image);
}

// A tappable cell: a press records where, the release taps.
class StickerTapCell : public QWidget {
public:
    StickerTapCell(std::function<void(QPoint)> onTap, QWidget* parent = nullptr) : QWidget(parent), onTap_(std::move(onTap))
    {
        setCursor(Qt::PointingHandCursor);
    }

protected:
    // Stored in global coordinates, so the receiver can place a popup there without knowing the
    // cell. Not calling the base class leaves the press accepted, which brings the matching
    // release to this cell.
    void mousePressEvent(QMouseEvent* e) override { pressed_ = e->globalPosition().toPoint(); }
    void mouseReleaseEvent(QMouseEvent* e) override
    {
        // Sliding off the cell before letting go cancels the tap. What is reported is the place of
        // the press, not that of the release.
        if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && onTap_) onTap_(pressed_);
    }
    // A tap without a press (the keyboard's) reports the last press, the origin before any.
    void activate()
    {
        if (onTap_) onTap_(pressed_);
    }

private:
    std::function<void(QPoint)> onTap_;
    QPoint pressed_;
};

class StickerSettingsTile : public StickerTapCell {
public:
    explicit StickerSettingsTile(std::function<void(QPoint)> onTap, QWidget* parent = nullptr) : StickerTapCell(std::move(onTap), parent)
    {
        // Key presses arrive only with focus, which the tile can take by Tab or by click.
        setFocusPolicy(Qt::StrongFocus);
    }

protected:
    void keyPressEvent(QKeyEvent* e) override
    {
        // Other keys go to the base class, which ignores them so that a parent can handle them.
        if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter || e->key() == Qt::Key_Space) activate();
        else StickerTapCell::keyPressEvent(e);
    }
    void paintEvent(QPaintEvent*) override
    {
        const AppPalette& p = AppPaletteContext::palette(this);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(p.divider(), 0.5));
        painter.setBrush(p.background());
        // Inset by half the 0.5 pen, so the outline is not cut off at the widget's edge.
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25), 10, 10);
        QFont f = font();
        // The gear is a text character, so its size is set in pixels and does not follow the
        // tile's.
        f.setPixelSize(32);
        painter.setFont(f);
        painter.setPen(p.textSecondary());
        painter.drawText(rect(), Qt::AlignCenter, QStringLiteral("\u2699"));
    }
};

} // namespace

void paintBrokenImageIcon(QPainter& painter, const QRectF& r, const QColor& color)
{
    // Everything scales from half the shorter side: in a 96x96 rect the side is 48, the frame 48
    // by 38.4 and the pen 48 / 14, about 3.4. In a 32x32 rect 16 / 14 would be about 1.1, so the
    // minimum of 1.5 applies.
    const double side = std::min(r.width(), r.height()) * 0.5;
    QRectF icon(0, 0, side, side * 0.8);
    icon.moveCenter(r.center());
    // Paired with restore() below, so the caller's pen, brush and hints survive the call.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(color, std::max(1.5, side / 14)));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(icon, side / 10, side / 10);
    QPainterPath crack;
    // A zigzag from the top edge to the bottom one, with its x at 55%, 45%, 60% and 50% of the
    // frame's width.
    crack.moveTo(icon.left() + icon.width() * 0.55, icon.top());
    crack.lineTo(icon.left() + icon.width() * 0.45, icon.center().y());
    crack.lineTo(icon.left() + icon.width() * 0.6, icon.center().y() + icon.height() * 0.1);
    crack.lineTo(icon.left() + icon.width() * 0.5, icon.bottom());
    painter.drawPath(crack);
    painter.restore();
}

StickerMarkBadge::StickerMarkBadge(int size, QWidget* parent) : QWidget(parent), size_(size)
{
    setObjectName(QStringLiteral("stickerMarkBadge"));
    setFixedSize(size, size);
}

void StickerMarkBadge::paintEvent(QPaintEvent*)
{
    const AppPalette& p = AppPaletteContext::palette(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(p.surface(), 1.5));
    painter.setBrush(p.accent());
    painter.drawEllipse(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75));
    // A five-pointed star of starSize() across, centred.
    const QPointF c = QRectF(rect()).center();
    const double outer = starSize() / 2;
    const double inner = outer * 0.45;
    QPolygonF star;
    for (int i = 0; i < 10; ++i) {
        const double r = i % 2 ? inner : outer;
        // Ten corners, 36 degrees apart, alternate between the outer and the inner radius. The
        // first is at -90 degrees, which points up because y grows downwards; the next is an inner
        // one at -54.
        const double a = -M_PI / 2 + i * M_PI / 5;
        star << QPointF(c.x() + r * std::cos(a), c.y() + r * std::sin(a));
    }
    painter.setPen(QPen(p.onAccent(), 0.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(p.onAccent());
    painter.drawPolygon(star);
}

StickerView::StickerView(QString assetPath, int size, QWidget* parent)
    : QWidget(parent), assetPath_(std::move(assetPath)), size_(size)
{
    setObjectName(QStringLiteral("stickerView"));
    setFixedSize(size, size);
    const qreal dpr = devicePixelRatioF();
    // Asks for device pixels: a size of 96 at a ratio of 2 loads 192x192. Tagging the image with
    // the ratio afterwards makes it count as 96 logical pixels, so it stays sharp without growing.
    image_ = loadAppAsset(assetPath_, QSize(size, size) * dpr);
    image_.setDevicePixelRatio(dpr);
    setAccessibleName(assetPath_);
}

void StickerView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    if (image_.isNull())
        paintBrokenImageIcon(painter, rect(), AppPaletteContext::palette(this).textTertiary());
    else
        painter.drawImage(QRectF(rect()), image_);
}

CollectedStickerView::CollectedStickerView(QString file, int size, QWidget* parent)
    : QWidget(parent), file_(std::move(file)), size_(size)
{
    setObjectName(QStringLiteral("collectedStickerView"));
    setFixedSize(size, size);
    QImageReader reader(file_);
    // Applies the orientation stored in the file, so a photo taken sideways is shown upright.
    reader.setAutoTransform(true);
    // Kept at the file's own resolution and scaled on every paint. An unreadable file gives a null
    // image.
    image_ = reader.read();
}

void CollectedStickerView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    if (image_.isNull())
        paintBrokenImageIcon(painter, rect(), AppPaletteContext::palette(this).textTertiary());
    else
        stickerPaintFitted(painter, rect(), image_);
}

CollectedStickerGrid::CollectedStickerGrid(CollectedStickerGridOptions options, QWidget* parent)
    : QWidget(parent), options_(std::move(options))
{
    setObjectName(QStringLiteral("collectedStickerGrid"));
    if (options_.files.isEmpty()) {
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(16, 16, 16, 16);
        auto* empty = new QLabel(appL10n().stickerCollectionEmpty());
        empty->setObjectName(QStringLiteral("stickerCollectionEmpty"));
        empty->setWordWrap(true);
        empty->setAlignment(Qt::AlignCenter);
        empty->setStyleSheet(QStringLiteral("color: %1;").arg(AppPaletteContext::palette(this).textSecondary().name()));
        column->addWidget(empty);
        // Leaves settingsTile_ null, so callers of settingsTile() must expect that for an empty
        // collection.
        return;
    }
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(options_.padding, options_.padding, options_.padding, options_.padding);
    grid->setSpacing(8);
    // At least one column, since the count is a divisor below.
    const int columns = std::max(1, options_.columns);
    int index = 0;
    for (const QString& file : std::as_const(options_.files)) {
        // The callback and the file are copied into the cell's lambda, which therefore does not
        // depend on the grid's options.
        auto send = options_.onSend;
        auto* cell = new StickerTapCell([send, file](QPoint) {
            if (send) send(file);
        });
        cell->setObjectName(QStringLiteral("collectedStickerCell"));
        auto* cellLayout = new QVBoxLayout(cell);
        cellLayout->setContentsMargins(0, 0, 0, 0);
        // The view handles no mouse events, so a press on the picture passes up to the cell around
        // it.
        cellLayout->addWidget(new CollectedStickerView(file, options_.cellSize));
        // Fills row by row: with 3 columns, index 4 lands in row 1, column 1.
        grid->addWidget(cell, index / columns, index % columns);
        ++index;
    }
    auto* tile = new StickerSettingsTile(options_.onOpenSettings);
    tile->setObjectName(QStringLiteral("collectionSettingsTile"));
    tile->setFixedSize(options_.cellSize, options_.cellSize);
    settingsTile_ = tile;
    // index now equals the number of files: 5 files in 3 columns put the tile in row 1, column 2,
    // while 6 files start a new row for it.
    grid->addWidget(tile, index / columns, index % columns);
}

QList<CollectedStickerView*> CollectedStickerGrid::cells() const
{
    // Searches all levels, because each view sits inside a tap cell and not directly in the grid.
    // An empty collection yields an empty list.
    return findChildren<CollectedStickerView*>();
}
