/*
 * Shows a moment's pictures and files and passes presses on them to the callbacks in
 * MomentMediaActions. MomentImageGrid turns image addresses into viewer entries and places one
 * MomentImageView per shown entry, as a single picture sized by its own ratio or as wrapping
 * square cells. A view loads through the image cache in a coroutine, and a generation number lets
 * it change address while older loads are still running. A single picture loads twice: a small
 * probe gives the ratio, the ratio gives the box, and the box gives the decode size. Files are
 * simpler: each is a self-painted row in a plain column layout.
 */
#include "app/features/moments/presentation/moment_media_views.h"

#include "app/core/image/network_image_cache.h"
#include "app/core/network/env.h"
#include "app/core/shell/app_palette_context.h"
#include "app/core/widgets/shared/accessible_control.h"
#include "app/l10n/app_localizations.h"
#include "app/core/widgets/shared/kit_look.h"
#include "app/core/theme/app_theme.h"
#include "app/core/widgets/shared/file_type_leading.h"
#include "app/core/widgets/shared/ink_surface.h"
#include "app/core/widgets/shared/kit_glyphs.h"
#include "app/core/widgets/shared/one_line_label.h"
#include "app/core/widgets/shared/tap_tolerant_region.h"
#include "platform/async/fire_and_forget.h"
#include "platform/state/state.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <cmath>

QString resolveMomentMediaUrl(const QString& pathOrUrl)
{
    return Env::resolveFileUrl(pathOrUrl);
}

// The ratio is width over height, so 2.0 in 400 available gives 400 by 200. A ratio of zero or
// less gives a square, which also keeps the division below from meeting zero.
QSize momentSingleImageSize(double ratio, int available)
{
    if (ratio <= 0 || available <= 0) return {available, available};
    double width = available;
    double height = width / ratio;
    // A tall picture is held to the height limit and its width is worked out again from the ratio,
    // so the result can be narrower than the available width; paintEvent centres it.
    if (height > MomentMediaLook::kSingleMaxHeight) {
        height = MomentMediaLook::kSingleMaxHeight;
        width = ratio * height;
    }
    return {static_cast<int>(std::lround(width)), static_cast<int>(std::lround(height))};
}

// Returns top left corners row by row. With width 300, side 96 and gap 6 there are 306 / 102 = 3
// columns, so index 4 lands in column 1 of row 1, at (102, 102).
QList<QPoint> wrapSquares(int count, int width, int side, int gap)
{
    // The last column needs no gap after it, hence the extra gap on the width. At least one column
    // is kept, or the modulo below would divide by zero in a very narrow widget.
    const int columns = std::max(1, (width + gap) / (side + gap));
    QList<QPoint> at;
    for (int i = 0; i < count; ++i) at.append({(i % columns) * (side + gap), (i / columns) * (side + gap)});
    return at;
}

// Uses the same column formula as wrapSquares; if the two differ, tiles get cut off or leave empty
// space. Seven squares of 96 with gap 6 in width 300 make 3 rows: 3 * 96 + 2 * 6 = 300.
int wrapSquaresHeight(int count, int width, int side, int gap)
{
    // Zero squares would otherwise come out as a height of minus one gap.
    if (count <= 0) return 0;
    const int columns = std::max(1, (width + gap) / (side + gap));
    const int rows = (count + columns - 1) / columns;
    return rows * side + (rows - 1) * gap;
}

// Units step by 1024 and MB is the largest: 1023 gives "1023B", 1536 gives "1.5KB" and 1048576
// gives "1.0MB".
QString formatMomentFileSize(int64_t bytes)
{
    if (bytes < 1024) return QString::number(bytes) + QStringLiteral("B");
    if (bytes >= 1048576) return QString::number(static_cast<double>(bytes) / 1048576.0, 'f', 1) + QStringLiteral("MB");
    return QString::number(static_cast<double>(bytes) / 1024.0, 'f', 1) + QStringLiteral("KB");
}

// Takes what follows the last slash and cuts it at the first question mark: "a/b/report.pdf?x=1"
// gives "report.pdf". Without a slash, lastIndexOf returns -1 and the whole text is used. Percent
// escapes are left as they are.
QString momentFileNameFromUrl(const QString& url)
{
    if (url.isEmpty()) return QStringLiteral("file");
    const QString last = url.mid(url.lastIndexOf(QLatin1Char('/')) + 1);
    if (last.isEmpty()) return QStringLiteral("file");
    const qsizetype query = last.indexOf(QLatin1Char('?'));
    const QString name = query < 0 ? last : last.left(query);
    return name.isEmpty() ? QStringLiteral("file") : name;
}

namespace {

// The parameters are taken by value because the coroutine frame must own them across the wait. The
// view may be destroyed meanwhile, so it is held weakly and handed to the callback only if it
// still exists; callbacks use that argument instead of capturing the view.
Task<void> fetchInto(QPointer<MomentImageView> view, std::shared_ptr<NetworkImageCache> cache, ImageLoad load,
                     std::function<void(MomentImageView*, QImage)> done)
{
    QImage image = co_await cache->load(std::move(load));
    if (view) done(view, std::move(image));
}

// A tappable picture is a named button, pressed by Space as by a tap; the region around it
// only tells taps from drags.
QWidget* tappable(QWidget* view, const QString& url, const QString& name, std::function<void()> onTap)
{
    // With nothing to open, the bare view comes back without cursor or press. Callers must place
    // the returned widget, which is the view itself here and the region around it otherwise.
    if (url.isEmpty() || !onTap) return view;
    view->setCursor(Qt::PointingHandCursor);
    // The callback is copied here because the region below takes the original by move.
    makeAccessibleControl(view, {.name = name, .press = onTap});
    return new TapTolerantRegion(view, std::move(onTap));
}

} // namespace

MomentImageView::MomentImageView(ProviderContainer& scope, QString url, Shape shape, std::function<void(QPoint)> onSecondary,
                                 QWidget* parent, int cellSide)
    : QWidget(parent), url_(std::move(url)), shape_(shape), side_(cellSide), onSecondary_(std::move(onSecondary)),
      cache_(scope.read(networkImageCacheProvider))
{
    setObjectName(shape == Shape::cell ? QStringLiteral("moment-image-cell") : QStringLiteral("moment-image-single"));
    if (shape == Shape::cell) setFixedSize(side_, side_);
    else setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Loading begins before an owner can register a shape callback, which is why shapeChanged_ is
    // tested before each call.
    startLoad();
}

// Reuses the view for another picture. The same address returns early, so a picture already loaded
// stays on screen without a new load.
void MomentImageView::setUrl(QString url)
{
    if (url == url_) return;
    url_ = std::move(url);
    // Must come before startLoad, which captures the number: results of loads begun for the former
    // address then no longer match and are dropped.
    ++generation_;
    image_ = QImage();
    ratio_.reset();
    failed_ = false;
    // Cleared so that loadShown does not skip the new picture when it needs the same pixel size as
    // the last one.
    shownPx_ = 0;
    startLoad();
    // A cell has a fixed size, so only a single picture can change the height its owner must give
    // it.
    if (shape_ == Shape::single) {
        updateGeometry();
        if (shapeChanged_) shapeChanged_();
    }
    update();
}

void MomentImageView::startLoad()
{
    // An empty address counts as a failed load at once, so the placeholder is painted without
    // asking the cache.
    if (url_.isEmpty()) {
        failed_ = true;
        return;
    }
    if (!cache_) return;
    const int generation = generation_;
    const double dpr = devicePixelRatioF();
    if (shape_ == Shape::cell) {
        // Decoded at device pixels: a side of 100 at a pixel ratio of 1.5 asks for 150.
        const ImageLoad load{.url = url_, .decodePx = static_cast<int>(std::lround(side_ * dpr)), .coverThumbnail = true};
        fireAndForget("moments.image", fetchInto(this, cache_, load, [generation](MomentImageView* v, QImage image) {
                          if (generation == v->generation_) v->arrived(std::move(image));
                      }));
        return;
    }
    // A small decode tells the shape; the picture itself is decoded at the size it is shown.
    const ImageLoad probe{.url = url_, .decodePx = MomentMediaLook::kSingleProbePx};
    fireAndForget("moments.image.probe", fetchInto(this, cache_, probe, [generation](MomentImageView* v, QImage image) {
                      if (generation == v->generation_) v->probed(image);
                  }));
}

// Keeps only the ratio and discards the probe's pixels. An image without height is a failure,
// which also guards the division.
void MomentImageView::probed(const QImage& image)
{
    if (image.isNull() || image.height() <= 0) {
        failed_ = true;
    } else {
        ratio_ = static_cast<double>(image.width()) / image.height();
    }
    updateGeometry();
    update();
    if (shapeChanged_) shapeChanged_();
    // Comes last because it needs the ratio. The shape callback may already have resized the view
    // and started this load through resizeEvent; shownPx_ then turns this call into a no-op.
    loadShown();
}

// Runs after the probe and on every resize, and does nothing until both a ratio and a width are
// known. With ratio 1.5 and width 300, below the height limit, the box is 300 by 200, and a pixel
// ratio of 2 makes the decode size 400.
void MomentImageView::loadShown()
{
    if (shape_ != Shape::single || failed_ || !ratio_ || width() <= 0 || !cache_) return;
    const QSize box = shownSize(width());
    // The shorter side at the box's pixels: the cover decode then fills the box exactly.
    const int px = static_cast<int>(std::lround(std::min(box.width(), box.height()) * devicePixelRatioF()));
    if (px <= 0 || px == shownPx_) return;
    // Recorded before the load starts, so repeated resizes to the same size ask once and a result
    // for an earlier size is recognised as stale. The former picture stays on screen until the new
    // one arrives.
    shownPx_ = px;
    const ImageLoad load{.url = url_, .decodePx = px, .coverThumbnail = true};
    fireAndForget("moments.image", fetchInto(this, cache_, load, [px, generation = generation_](MomentImageView* v, QImage image) {
                      if (px == v->shownPx_ && generation == v->generation_) v->arrived(std::move(image));
                  }));
}

void MomentImageView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    loadShown();
}

void MomentImageView::arrived(QImage image)
{
    // failed_ stays set until setUrl brings another address, so later resizes start no load.
    if (image.isNull() || image.height() <= 0) {
        failed_ = true;
    } else {
        image_ = std::move(image);
        // A cell has no probe and learns its ratio here. A single picture keeps the probe's ratio,
        // so rounding in the larger decode cannot shift its box.
        if (!ratio_) ratio_ = static_cast<double>(image_.width()) / image_.height();
    }
    updateGeometry();
    update();
    if (shapeChanged_) shapeChanged_();
}

// The one source for both layout and painting. A single picture is square until its ratio is
// known, and a failed one takes a 4:3 box, 400 by 300 for a width of 400.
QSize MomentImageView::shownSize(int width) const
{
    if (shape_ == Shape::cell) return {side_, side_};
    if (failed_) return {width, width * 3 / 4};
    if (!ratio_) return {width, width};
    return momentSingleImageSize(*ratio_, width);
}

int MomentImageView::heightForWidth(int width) const
{
    return shownSize(width).height();
}

QSize MomentImageView::sizeHint() const
{
    return shape_ == Shape::cell ? QSize(side_, side_) : QSize(400, heightForWidth(400));
}

void MomentImageView::paintEvent(QPaintEvent*)
{
    const AppPalette& palette = AppPaletteContext::palette(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QSize size = shownSize(width());
    const QRectF box(QPointF((width() - size.width()) / 2.0, 0), QSizeF(size));
    const int radius = shape_ == Shape::cell ? MomentMediaLook::kCellRadius : MomentMediaLook::kSingleRadius;
    QPainterPath clip;
    clip.addRoundedRect(box, radius, radius);
    p.fillPath(clip, palette.surfaceMuted());
    // A failed cell stays a plain muted square; only the single shape has the file mark.
    if (failed_) {
        if (shape_ == Shape::single) {
            const QRectF mark(box.center() - QPointF(16, 16), QSizeF(32, 32));
            paintKitGlyph(p, KitGlyph::file, mark, palette.textTertiary());
        }
        return;
    }
    if (hasFocus()) p.strokePath(clip, QPen(palette.accent(), 2));
    if (image_.isNull()) return;
    p.setClipPath(clip);
    // Cropped to fill the box.
    const QSizeF scaled = QSizeF(image_.size()).scaled(box.size(), Qt::KeepAspectRatioByExpanding);
    // A 300 by 200 picture in a 100 by 100 box is scaled to 150 by 100 and starts 25 left of the
    // box; the clip hides the 25 on either side.
    const QRectF target(box.center() - QPointF(scaled.width() / 2, scaled.height() / 2), scaled);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(target, image_);
}

// A right press is consumed here. Other presses go to QWidget, which leaves them unaccepted so
// that they travel on to the parent.
void MomentImageView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::RightButton && onSecondary_ && !url_.isEmpty()) {
        onSecondary_(event->globalPosition().toPoint());
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

MomentImageGrid::MomentImageGrid(ProviderContainer& scope, QStringList images, MomentMediaActions actions, QWidget* parent)
    : QWidget(parent), scope_(scope), actions_(std::move(actions))
{
    setObjectName(QStringLiteral("moment-image-grid"));
    // The collection holds every image, including those past the cell limit, so the viewer opened
    // from a tile receives the whole list.
    for (const QString& image : images) collection_.push_back({.type = ViewerContentType::image, .remoteUrl = resolveMomentMediaUrl(image)});
    single_ = collection_.size() == 1;
    const int shown = std::min<int>(static_cast<int>(collection_.size()), single_ ? 1 : MomentMediaLook::kMaxCells);
    for (int i = 0; i < shown; ++i) addTile(i);
    nameTiles();
    // The single image's height follows what its load learned; the card makes room for it.
    if (single_)
        cells_.first()->onShapeChanged([this] {
            // updateGeometry asks the surrounding layout for a new height, while placeTiles refits
            // the tile at the current width, since the grid places its tiles by hand.
            updateGeometry();
            placeTiles();
        });
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

void MomentImageGrid::addTile(int index)
{
    // The tile asks for whatever the grid shows at its place when it is pressed, so a grid bound
    // to another moment keeps its tiles.
    auto onTap = [this, index] {
        if (actions_.open && index < static_cast<int>(collection_.size())) actions_.open(collection_, index);
    };
    auto onSecondary = [this, index](QPoint at) {
        if (actions_.secondary && index < static_cast<int>(collection_.size())) actions_.secondary(collection_.at(index), at);
    };
    const QString url = collection_.at(index).remoteUrl;
    auto* view = new MomentImageView(scope_, url, single_ ? MomentImageView::Shape::single : MomentImageView::Shape::cell, onSecondary);
    // The name is left empty because nameTiles sets it once all tiles exist.
    QWidget* tile = tappable(view, url, QString(), onTap);
    tile->setParent(this);
    // Qt keeps a child added to an already visible parent hidden until it is shown; before that,
    // the grid's own show brings its tiles up.
    if (isVisible()) tile->show();
    // Both lists share one index: cells_ has the views that load and measure, tiles_ the widgets
    // that are placed and deleted.
    cells_.append(view);
    tiles_.append(tile);
}

// Positions count from 1 and the total is the whole collection, not just the shown tiles. It has
// to run again whenever the images change, because the total is part of each name.
void MomentImageGrid::nameTiles()
{
    const int count = static_cast<int>(collection_.size());
    for (int i = 0; i < cells_.size(); ++i)
        if (!cells_.at(i)->url().isEmpty()) cells_.at(i)->setAccessibleName(appL10n().momentsImageSemantic(i + 1, count));
}

// Returns false with nothing changed when the tiles cannot be reused, and the caller then needs a
// new grid. All checks therefore come before the first change.
bool MomentImageGrid::setImages(const QStringList& images)
{
    std::vector<ViewerContent> collection;
    for (const QString& image : images) collection.push_back({.type = ViewerContentType::image, .remoteUrl = resolveMomentMediaUrl(image)});
    const bool single = collection.size() == 1;
    const int shown = std::min<int>(static_cast<int>(collection.size()), single ? 1 : MomentMediaLook::kMaxCells);
    // The shape is fixed when a view is built, so a grid cannot pass between one picture and
    // several; an empty list is refused too.
    if (shown == 0 || single != single_) return false;
    // A tile without an address is not tappable: one that would change over is made anew.
    for (int i = 0; i < std::min<int>(shown, static_cast<int>(cells_.size())); ++i)
        if (cells_.at(i)->url().isEmpty() != collection.at(i).remoteUrl.isEmpty()) return false;
    // Replaced before the tiles are touched, because the loops below and addTile read addresses
    // from it.
    collection_ = std::move(collection);
    // Surplus tiles go from the end, and both lists shrink together so that their indexes still
    // match.
    while (cells_.size() > shown) {
        delete tiles_.takeLast();
        cells_.removeLast();
    }
    for (int i = 0; i < cells_.size(); ++i) cells_.at(i)->setUrl(collection_.at(i).remoteUrl);
    for (int i = static_cast<int>(cells_.size()); i < shown; ++i) addTile(i);
    nameTiles();
    updateGeometry();
    placeTiles();
    return true;
}

// Must agree with placeTiles, which uses the same column rule and the same single view's height.
int MomentImageGrid::heightForWidth(int width) const
{
    if (tiles_.isEmpty()) return 0;
    if (single_) return cells_.first()->heightForWidth(width);
    return wrapSquaresHeight(static_cast<int>(tiles_.size()), width, MomentMediaLook::kCell, MomentMediaLook::kCellGap);
}

QSize MomentImageGrid::sizeHint() const
{
    return {400, heightForWidth(400)};
}

void MomentImageGrid::resizeEvent(QResizeEvent*)
{
    placeTiles();
}

void MomentImageGrid::placeTiles()
{
    if (tiles_.isEmpty()) return;
    if (single_) {
        // The tile takes the full width even if the picture is narrower; the view centres it
        // inside.
        tiles_.first()->setGeometry(0, 0, width(), cells_.first()->heightForWidth(width()));
        return;
    }
    const QList<QPoint> at = wrapSquares(static_cast<int>(tiles_.size()), width(), MomentMediaLook::kCell, MomentMediaLook::kCellGap);
    for (int i = 0; i < tiles_.size(); ++i) tiles_.at(i)->setGeometry(QRect(at.at(i), QSize(MomentMediaLook::kCell, MomentMediaLook::kCell)));
}

namespace {

// One file as a button with its type mark, name and size. It keeps its own copies of the content
// and the callbacks, and paints its hover and focus looks itself.
class MomentFileRow : public QWidget {
public:
    MomentFileRow(const MomentFileRef& file, const MomentMediaActions& actions, QWidget* parent)
        : QWidget(parent), content_({.type = ViewerContentType::file, .remoteUrl = resolveMomentMediaUrl(file.url), .fileName = file.name,
                                     .size = file.size, .mimeType = file.mime}),
          actions_(actions)
    {
        setObjectName(QStringLiteral("moment-file-row"));
        setCursor(Qt::PointingHandCursor);
        // Makes Qt send the hover events that event() turns into repaints; without them the tint
        // would not follow the pointer.
        setAttribute(Qt::WA_Hover);
        // A file without an address is still listed, but it gets no accessible press, and open()
        // and the right button do nothing for it.
        if (!content_.remoteUrl.isEmpty())
            makeAccessibleControl(this, {.name = file.name + QStringLiteral(", ") + formatMomentFileSize(file.size), .press = [this] { open(); }});
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(12, 8, 12, 8);
        row->setSpacing(10);
        row->addWidget(new FileTypeLeading(file.name, std::nullopt, 36, this), 0, Qt::AlignVCenter);
        auto* column = new QVBoxLayout;
        column->setSpacing(2);
        auto* name = new OneLineLabel(file.name, this);
        name->setObjectName(QStringLiteral("moment-file-name"));
        name->setFont(AppTextStyles::bodyMedium().font());
        auto* size = new QLabel(formatMomentFileSize(file.size), this);
        size->setObjectName(QStringLiteral("moment-file-size"));
        size->setFont(AppTextStyles::bodySmall().font());
        QPalette muted = size->palette();
        muted.setColor(QPalette::WindowText, AppPaletteContext::palette(this).textSecondary());
        size->setPalette(muted);
        column->addWidget(name);
        column->addWidget(size);
        row->addLayout(column, 1);
    }
    const ViewerContent& content() const { return content_; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        const AppPalette& palette = AppPaletteContext::palette(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath box;
        box.addRoundedRect(QRectF(rect()), 10, 10);
        p.fillPath(box, underMouse() ? palette.tintStrong() : palette.surfaceMuted());
        if (hasFocus()) p.strokePath(box, QPen(palette.accent(), 1.5));
    }
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        // Opens only if the button is released inside the row, so dragging out cancels. The event
        // stays accepted and does not also reach the parent as a click.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) open();
    }
    void open()
    {
        // The viewer receives this file alone at index 0, unlike a picture, which brings its whole
        // grid along.
        if (!content_.remoteUrl.isEmpty() && actions_.open) actions_.open({content_}, 0);
    }
    void mousePressEvent(QMouseEvent* event) override
    {
        if (event->button() == Qt::RightButton && !content_.remoteUrl.isEmpty() && actions_.secondary) {
            actions_.secondary(content_, event->globalPosition().toPoint());
            event->accept();
            return;
        }
        QWidget::mousePressEvent(event);
    }
    bool event(QEvent* e) override
    {
        // The base class still handles the event afterwards; this only adds the repaint that the
        // tint and the focus outline depend on.
        if (e->type() == QEvent::HoverEnter || e->type() == QEvent::HoverLeave || e->type() == QEvent::FocusIn || e->type() == QEvent::FocusOut)
            update();
        return QWidget::event(e);
    }

private:
    ViewerContent content_;
    MomentMediaActions actions_;
};

} // namespace

MomentFileList::MomentFileList(QList<MomentFileRef> files, MomentMediaActions actions, QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("moment-file-list"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(MomentMediaLook::kFileRowGap);
    // Each row gets its own copy of the callbacks, and the layout works out the heights, so
    // nothing is placed by hand as in the grid.
    for (const MomentFileRef& file : files) column->addWidget(new MomentFileRow(file, actions, this));
}
