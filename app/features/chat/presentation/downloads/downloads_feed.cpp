/*
 * Paints the rows of the downloads list and turns mouse gestures on completed rows into callbacks.
 * Each paint first brings the scale, fonts and year up to date, since a change in one of them
 * empties caches, and only then fetches or builds the row's kept look and draws from it. A picture
 * that is not decoded yet is requested during the paint while the file-type tile stands in; when
 * the load ends, the row is repainted and finds it. The caches are mutable members filled from
 * const paint methods, and the references those methods return point into the hashes, so they hold
 * only until the hash next changes. The view hit-tests with the delegate's own card geometry, so
 * clicks and painting agree on where a card is.
 */
#include "app/features/chat/presentation/downloads/downloads_feed.h"

#include "app/core/image/network_image_cache.h"
#include "app/core/shell/app_palette_context.h"
#include "app/core/theme/app_theme.h"
#include "app/core/theme/file_types.h"
#include "app/core/widgets/shared/file_type_leading.h"
#include "app/core/widgets/shared/kit_look.h"
#include "app/core/widgets/shared/kit_progress_bar.h"
#include "app/core/widgets/shared/locate_ring.h"
#include "platform/async/fire_and_forget.h"

#include <QContextMenuEvent>
#include <QDate>
#include <QDateTime>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace {

// The arguments are taken by value because they must live in the coroutine across the wait, during
// which the view may be destroyed and the caller's item is gone.
Task<void> loadDownloadThumbnail(std::shared_ptr<NetworkImageCache> images, FileImageLoad request, QPointer<QListView> view,
                                 QString id)
{
    const QImage image = co_await images->loadFile(std::move(request));
    // Checked after the wait, not before: the view may have closed meanwhile. A null image leaves
    // the row on its tile.
    if (image.isNull() || !view) co_return;
    const auto* model = qobject_cast<const DownloadsListModel*>(view->model());
    if (!model) co_return;
    // Only a shown row repaints; one further down finds its picture when it comes into view.
    // Looking among the shown rows alone keeps a scroll that lands many pictures from walking
    // the whole list for each.
    const int bottom = view->viewport()->height();
    // With no row at the top corner, as in an empty list, the invalid index has row -1 and the
    // loop does not run. Rows are matched by id because their numbers may have shifted during the
    // load.
    for (int r = view->indexAt(QPoint(1, 1)).row(); r >= 0 && r < model->rowCount(); ++r) {
        const QModelIndex index = model->index(r);
        if (view->visualRect(index).top() >= bottom) break;
        if (model->item(r).id == id) {
            view->update(index);
            break;
        }
    }
}

// Both the cache peek and the load build their request here, so they describe the same path, size,
// time and pixel size. A missing modification time becomes 0.
FileImageLoad thumbnailLoad(const DownloadItem& item, int px)
{
    return {.path = item.localPath, .size = item.totalBytes, .modifiedAtMs = item.modifiedAtMs.value_or(0), .decodePx = px};
}

// The file name alone decides whether a row counts as a picture, so a misnamed file still gets a
// load, which then yields no image.
bool showsThumbnail(const DownloadItem& item)
{
    return item.status == DownloadStatus::completed && !item.localPath.isEmpty() &&
           downloadKindFromName(item.fileName) == DownloadKind::image;
}

} // namespace

// The view becomes the delegate's parent and so deletes it. The model is kept by reference and
// must outlive the delegate's last paint.
DownloadRowDelegate::DownloadRowDelegate(const DownloadsListModel& model, QListView* view, std::shared_ptr<NetworkImageCache> images,
                                         std::function<std::optional<double>(const QString& id)> ring)
    : QStyledItemDelegate(view), model_(model), view_(view), images_(std::move(images)), ring_(std::move(ring))
{
}

// Takes 24 pixels off each side and 8 off the top and bottom: a row of 600 by 80 at the origin
// gives a box of 552 by 64 at (24, 8). Painting, the action widget and hit-testing all start from
// this box.
QRect DownloadRowDelegate::cardBox(const QRect& row)
{
    return row.adjusted(kSide + kRingRoom, kRingRoom, -(kSide + kRingRoom), -kRingRoom);
}

// The height is the same for every row, 64 + 2 * 8 = 80, which the view's uniform item sizes
// depend on.
QSize DownloadRowDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const
{
    return {kLead * 4, kCardHeight + 2 * kRingRoom};
}

void DownloadRowDelegate::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option, const QModelIndex&) const
{
    const QRect box = cardBox(option.rect);
    const QSize size = editor->sizeHint();
    editor->setGeometry(box.right() - kSide - size.width(), box.top() + (box.height() - size.height()) / 2, size.width(), size.height());
}

// Rounded up so that the decoded picture is never smaller than the box in device pixels: 40 at a
// scale of 1.5 asks for 60.
int DownloadRowDelegate::thumbnailPx() const
{
    const double ratio = view_ ? view_->devicePixelRatioF() : 1.0;
    return int(std::ceil(kLead * ratio));
}

// Only peeks at the cache and starts nothing; an empty result means either that the row has no
// picture or that it is not decoded yet.
std::optional<QImage> DownloadRowDelegate::thumbnail(const DownloadItem& item) const
{
    if (!images_ || !showsThumbnail(item)) return std::nullopt;
    return images_->peekFile(thumbnailLoad(item, thumbnailPx()));
}

void DownloadRowDelegate::paintCard(QPainter& p, const QRect& card, QColor fill) const
{
    // The rounded ends come from a narrow strip painted once per height, colour and scale; the
    // rest of the card is a plain fill. Blending the whole card from a pixmap cost a sixth of a
    // row's paint.
    constexpr int kRadius = 10;
    const double ratio = pixmapsRatio_;
    // The key packs colour, height and scale in percent into 32, 16 and 16 bits. Because the scale
    // is part of it, these strips need no clearing when the view's scale changes.
    const quint64 key = (quint64(fill.rgba()) << 32) | (quint64(card.height() & 0xffff) << 16) | quint64(std::lround(ratio * 100) & 0xffff);
    auto it = cardStrips_.find(key);
    if (it == cardStrips_.end()) {
        if (cardStrips_.size() > 16) cardStrips_.clear();
        // Two corners of 10 and 2 straight pixels between them, so each half is 11 wide and ends
        // in a column of plain fill that meets the middle without a seam.
        const QSize size(2 * kRadius + 2, card.height());
        QPixmap strip(size * ratio);
        strip.setDevicePixelRatio(ratio);
        strip.fill(Qt::transparent);
        QPainter sp(&strip);
        sp.setRenderHint(QPainter::Antialiasing);
        sp.setPen(Qt::NoPen);
        sp.setBrush(fill);
        sp.drawRoundedRect(QRectF(QPointF(0, 0), QSizeF(size)), kRadius, kRadius);
        sp.end();
        it = cardStrips_.insert(key, strip);
    }
    // A card under 22 pixels wide has no room for two ends, so the whole strip is squeezed into
    // it.
    if (card.width() < 2 * kRadius + 2) return p.drawPixmap(card, *it);
    // Source rectangles are in the pixmap's device pixels, unlike the targets: at a scale of 2 the
    // strip is 44 wide, and the ends are 22 each, starting at 0 and 22.
    const int end = static_cast<int>(std::lround((kRadius + 1) * ratio));
    const int far = it->width() - end;
    p.drawPixmap(QRect(card.x(), card.y(), kRadius + 1, card.height()), *it, QRect(0, 0, end, it->height()));
    p.drawPixmap(QRect(card.right() - kRadius, card.y(), kRadius + 1, card.height()), *it, QRect(far, 0, end, it->height()));
    // A whole-pixel rectangle covers the same pixels without antialiasing, and antialiased it
    // goes through the rasterizer instead of a plain fill.
    const bool antialiased = p.testRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::Antialiasing, false);
    p.fillRect(QRect(card.x() + kRadius + 1, card.y(), card.width() - 2 * (kRadius + 1), card.height()), fill);
    p.setRenderHint(QPainter::Antialiasing, antialiased);
}

// Must run before the pixmap helpers, which read the stored scale; it starts at 0, which would
// give them empty pixmaps. Row looks go too, as they hold tiles and thumbnails made for the old
// scale.
void DownloadRowDelegate::syncRatio() const
{
    const double ratio = view_ ? view_->devicePixelRatioF() : 1.0;
    if (ratio == pixmapsRatio_) return;
    pixmaps_.clear();
    cornerMasks_.clear();
    looks_.clear();
    pixmapsRatio_ = ratio;
}

const QPixmap& DownloadRowDelegate::iconPixmap(const QString& fileName, bool dark) const
{
    const double ratio = pixmapsRatio_;
    // Keyed by type slug and brightness, not by file name, so names with the same slug share one
    // tile.
    const QString key = QLatin1String(dark ? "icon|d|" : "icon|l|") + fileTypeSlug(fileName, std::nullopt);
    auto it = pixmaps_.find(key);
    if (it != pixmaps_.end()) return *it;
    // Emptied only after the lookup missed, so no iterator in use is lost. Dropping everything
    // costs at most a repaint of the few tiles on screen.
    if (pixmaps_.size() > 64) pixmaps_.clear();
    QPixmap icon(QSize(kLead, kLead) * ratio);
    icon.setDevicePixelRatio(ratio);
    icon.fill(Qt::transparent);
    QPainter p(&icon);
    paintFileTypeIcon(p, QRectF(0, 0, kLead, kLead), fileName, std::nullopt, dark);
    p.end();
    return *pixmaps_.insert(key, icon);
}

const QPixmap& DownloadRowDelegate::cornerMask(QColor fill) const
{
    const double ratio = pixmapsRatio_;
    auto it = cornerMasks_.find(fill.rgba());
    if (it != cornerMasks_.end()) return *it;
    if (cornerMasks_.size() > 8) cornerMasks_.clear();
    // An image with an alpha channel: a pixmap filled with an opaque colour drops its own.
    QImage mask(QSize(kLead, kLead) * ratio, QImage::Format_ARGB32_Premultiplied);
    mask.setDevicePixelRatio(ratio);
    mask.fill(fill);
    QPainter p(&mask);
    p.setRenderHint(QPainter::Antialiasing);
    // Destination-out erases where the rounded box is drawn, whatever the brush's colour, leaving
    // just the four corners in the card's fill.
    p.setCompositionMode(QPainter::CompositionMode_DestinationOut);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::black);
    p.drawRoundedRect(QRectF(0, 0, kLead, kLead), 8, 8);
    p.end();
    return *cornerMasks_.insert(fill.rgba(), QPixmap::fromImage(mask));
}

// Shaped texts depend on the font and are dropped with it; the size and time labels are plain
// strings and stay. The name's metrics must change together with its font, as elision uses them.
void DownloadRowDelegate::syncFonts() const
{
    const double scale = AppTextScale::current();
    if (scale == fontsScale_) return;
    fontsScale_ = scale;
    nameFont_ = AppTextStyles::bodyMedium().font(scale);
    metaFont_ = AppTextStyles::labelSmall().font(scale);
    nameMetrics_ = QFontMetricsF(nameFont_);
    looks_.clear();
    metaTexts_.clear();
}

void DownloadRowDelegate::syncYear() const
{
    // Today's date is asked for once a minute, not per row: it reads the time zone.
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    if (now < yearCheckedUntilMs_) return;
    yearCheckedUntilMs_ = now + 60'000;
    const int year = QDate::currentDate().year();
    if (year == timeLabelsYear_) return;
    // The looks hold shaped copies of the labels, so both must go. The shaped texts are keyed by
    // their wording and remain right.
    timeLabels_.clear();
    looks_.clear();
    timeLabelsYear_ = year;
}

const QString& DownloadRowDelegate::timeLabel(qint64 ms) const
{
    // The label shows the minute at most, so files saved in one minute share it; no time at all
    // has a key of its own.
    const qint64 minute = ms > 0 ? ms / 60'000 : -1;
    if (timeLabels_.size() > 8192) timeLabels_.clear();
    auto it = timeLabels_.find(minute);
    if (it == timeLabels_.end()) it = timeLabels_.insert(minute, downloadTimeLabel(ms));
    return *it;
}

// A look is reused only if everything it was built from still matches; otherwise a fresh one
// replaces it, and its thumbnail is fetched from the cache again. The returned reference lasts
// until the looks are next changed, so a caller must finish with it before asking for another row.
DownloadRowDelegate::RowLook& DownloadRowDelegate::lookFor(const DownloadItem& item, int nameWidth, bool dark) const
{
    auto it = looks_.find(item.id);
    if (it != looks_.end() && it->nameWidth == nameWidth && it->dark == dark && it->totalBytes == item.totalBytes &&
        it->modifiedAtMs == item.modifiedAtMs && it->fileName == item.fileName && it->localPath == item.localPath)
        return *it;
    // Replacing a stale look does not grow the hash, so only a new id can trigger the clearing.
    if (it == looks_.end() && looks_.size() >= 1024) looks_.clear();
    RowLook look{.fileName = item.fileName,
                 .localPath = item.localPath,
                 .totalBytes = item.totalBytes,
                 .modifiedAtMs = item.modifiedAtMs,
                 .nameWidth = nameWidth,
                 .dark = dark};
    // The name shaped once: its width tells whether it must be elided, which is seldom.
    look.name.setTextFormat(Qt::PlainText);
    // The plain-text format keeps a name that contains HTML tags from being laid out as rich text.
    look.name.setText(item.fileName);
    look.name.prepare(QTransform(), nameFont_);
    if (look.name.size().width() > nameWidth) {
        look.name.setText(nameMetrics_.elidedText(item.fileName, Qt::ElideRight, nameWidth));
        look.name.prepare(QTransform(), nameFont_);
    }
    auto sizeText = sizeLabels_.find(item.totalBytes);
    if (sizeText == sizeLabels_.end()) {
        if (sizeLabels_.size() > 8192) sizeLabels_.clear();
        sizeText = sizeLabels_.insert(item.totalBytes, humanFileSize(item.totalBytes));
    }
    look.size = metaText(*sizeText);
    look.time = metaText(timeLabel(item.modifiedAtMs.value_or(0)));
    // Also false without an image cache, which is what keeps the paint from requesting a load
    // through a null pointer.
    look.picture = images_ && showsThumbnail(item);
    look.tile = iconPixmap(item.fileName, dark);
    return *looks_.insert(item.id, std::move(look));
}

const QStaticText& DownloadRowDelegate::metaText(const QString& text) const
{
    auto it = metaTexts_.find(text);
    if (it != metaTexts_.end()) return *it;
    if (metaTexts_.size() >= 1024) metaTexts_.clear();
    QStaticText shaped(text);
    shaped.setTextFormat(Qt::PlainText);
    shaped.prepare(QTransform(), metaFont_);
    return *metaTexts_.insert(text, std::move(shaped));
}

void DownloadRowDelegate::requestThumbnail(const DownloadItem& item) const
{
    const FileImageLoad request = thumbnailLoad(item, thumbnailPx());
    // One request per file version: a picture that does not decode is not asked for again.
    const QString key = QStringLiteral("%1|%2|%3|").arg(request.decodePx).arg(request.size).arg(request.modifiedAtMs) + request.path;
    if (requested_.contains(key)) return;
    // Recorded before the load starts, because the row may be painted many times while it runs.
    requested_.insert(key);
    fireAndForget("downloads.thumbnail", loadDownloadThumbnail(images_, request, view_, item.id));
}

void DownloadRowDelegate::paintThumbnail(QPainter& p, const QRectF& lead, const QImage& thumb, QColor cardFill) const
{
    // The larger ratio makes the picture cover the box and the excess is cropped: 80 by 40 in a
    // box of 40 gives max(0.5, 1) = 1, and the source starts at x = 20. The image must not be
    // null, or this divides by zero.
    const double scale = std::max(lead.width() / thumb.width(), lead.height() / thumb.height());
    if (cardFill.alpha() == 255) {
        // The picture covering the box, centred, blitted; the card's colour then rounds its
        // corners. The picture is decoded to cover the box at the view's scale, so it is seldom
        // scaled here.
        const QSizeF shown(lead.width() / scale, lead.height() / scale);
        const QRectF source(QPointF((thumb.width() - shown.width()) / 2, (thumb.height() - shown.height()) / 2), shown);
        if (std::abs(scale - 1.0) > 1e-3) {
            p.save();
            p.setRenderHint(QPainter::SmoothPixmapTransform);
            p.drawImage(lead, thumb, source);
            p.restore();
        } else {
            p.drawImage(lead, thumb, source);
        }
        // Works only with an opaque fill: a translucent mask would let the picture's square
        // corners show through.
        p.drawPixmap(lead.topLeft(), cornerMask(cardFill));
        return;
    }
    // On a see-through card the rounded box is filled with the picture as a texture.
    QTransform place;
    place.translate(lead.center().x() - thumb.width() * scale / 2, lead.center().y() - thumb.height() * scale / 2);
    place.scale(scale, scale);
    QBrush picture(thumb);
    picture.setTransform(place);
    p.save();
    if (std::abs(scale - 1.0) > 1e-3) p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.setPen(Qt::NoPen);
    p.setBrush(picture);
    p.drawRoundedRect(lead, 8, 8);
    p.restore();
}

void DownloadRowDelegate::paintLeading(QPainter& p, const QRectF& lead, const DownloadItem& item, bool sticker, const AppTheme& theme,
                                       QColor cardFill, RowLook* look) const
{
    const AppPalette& pal = theme.palette();
    if (item.status == DownloadStatus::failed) {
        p.setPen(Qt::NoPen);
        p.setBrush(pal.dangerSoft());
        p.drawRoundedRect(lead, 8, 8);
        QFont bang = AppTextStyles::titleMedium().font();
        bang.setBold(true);
        p.setFont(bang);
        p.setPen(pal.danger());
        p.drawText(lead, Qt::AlignCenter, QStringLiteral("!"));
        return;
    }
    // Tried at each paint until the picture arrives; repeated requests end at the set of those
    // already made.
    if (look && look->picture && look->thumb.isNull()) {
        // Kept in the row's look once decoded: finding it in the cache names the file each time.
        if (std::optional<QImage> thumb = thumbnail(item); thumb && !thumb->isNull()) look->thumb = std::move(*thumb);
        else requestThumbnail(item);
    }
    // A row that is not completed has no look, so its tile comes straight from the tile cache.
    if (look && !look->thumb.isNull()) paintThumbnail(p, lead, look->thumb, cardFill);
    else p.drawPixmap(lead.topLeft(), look ? look->tile : iconPixmap(item.fileName, theme.brightness() == Brightness::dark));
    if (sticker) {
        const QRectF badge(lead.right() - 12, lead.bottom() - 12, 16, 16);
        p.setPen(Qt::NoPen);
        p.setBrush(pal.accent());
        p.drawEllipse(badge);
        p.setPen(pal.onAccent());
        p.setFont(AppTextStyles::labelXs().font());
        p.drawText(badge, Qt::AlignCenter, QStringLiteral("★"));
    }
}

void DownloadRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    // The row number is used directly on the delegate's model, so the view has to show that same
    // model and not a proxy that reorders it.
    if (!index.isValid() || index.row() >= model_.rowCount() || !view_) return;
    const DownloadItem& item = model_.item(index.row());
    // The theme looked up once a row: the lookup walks up the widget tree.
    const AppTheme& theme = AppPaletteContext::theme(view_);
    const AppPalette& pal = theme.palette();
    QPainter& p = *painter;
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    syncRatio();
    const QRect box = cardBox(option.rect);
    const bool completed = item.status == DownloadStatus::completed;
    const bool hovered = completed && (option.state & QStyle::State_MouseOver);
    // The visible card is inset within the box, 56 high instead of 64; the locate ring and the hit
    // test use the larger box.
    const QRect card = box.adjusted(8, 4, -8, -4);
    const QColor cardFill = hovered ? pal.desktopSelectedRow() : pal.desktopCard();
    paintCard(p, card, cardFill);

    const int x = box.x() + kSide + kLead + 12;
    int textRight = box.x() + box.width() - kSide;
    // Only a failed row carries actions; asking the view for a row's widget builds a persistent index.
    if (item.status == DownloadStatus::failed)
        if (QWidget* actions = view_->indexWidget(index)) textRight = std::min(textRight, actions->x() - 8);
    // Leaves two columns of 96 for size and time. In a row 600 wide, the text starts at 92 and its
    // right edge moves from 560 to 368, so the name gets 276.
    if (completed) textRight -= 2 * kMetaWidth;
    syncFonts();
    syncYear();
    const int nameWidth = std::max(0, textRight - x);
    // Taken after the three syncs, since each can empty the looks and leave this pointer dangling.
    RowLook* look = completed ? &lookFor(item, nameWidth, theme.brightness() == Brightness::dark) : nullptr;

    const QRectF lead(box.x() + kSide, box.y() + (box.height() - kLead) / 2.0, kLead, kLead);
    paintLeading(p, lead, item, model_.sticker(index.row()), theme, cardFill, look);

    p.setFont(nameFont_);
    p.setPen(pal.textPrimary());
    if (look) {
        // Each text centred on the row as its line box is, the size and time right-aligned in their columns.
        const double lineTop = box.y() + (box.height() - (nameMetrics_.ascent() + nameMetrics_.descent())) / 2.0;
        p.drawStaticText(QPointF(x, lineTop), look->name);
        const auto top = [&](const QStaticText& t) { return box.y() + (box.height() - t.size().height()) / 2.0; };
        p.setFont(metaFont_);
        p.setPen(pal.textTertiary());
        p.drawStaticText(QPointF(textRight + kMetaWidth - look->size.size().width(), top(look->size)), look->size);
        p.drawStaticText(QPointF(textRight + 2 * kMetaWidth - look->time.size().width(), top(look->time)), look->time);
    } else {
        const QFontMetrics nm(nameFont_);
        const QFontMetrics mm(metaFont_);
        // Name, a gap of 8 and the meta line are centred as one block; with line heights of 18 and
        // 14 it is 40 high and starts 12 below the box's top. The progress bar lies inside the
        // gap, 3 high and 2 below the name.
        const int top = box.y() + (box.height() - nm.height() - 8 - mm.height()) / 2;
        p.drawText(QRect(x, top, nameWidth, nm.height()), Qt::AlignLeft | Qt::AlignVCenter, nm.elidedText(item.fileName, Qt::ElideRight, nameWidth));
        if (item.status == DownloadStatus::downloading)
            paintKitProgressBar(p, QRectF(x, top + nm.height() + 2, nameWidth, 3), item.progress(), pal);
        p.setFont(metaFont_);
        p.setPen(item.status == DownloadStatus::failed ? pal.danger() : pal.textTertiary());
        p.drawText(QRect(x, top + nm.height() + 8, nameWidth, mm.height()), Qt::AlignLeft | Qt::AlignVCenter, downloadRowMetaText(item));
    }
    // Drawn last so that it lies over the card. Its spread of 6 stays under the 8 pixels of room
    // the row leaves around the box.
    if (ring_)
        if (const std::optional<double> t = ring_(item.id)) paintLocateRing(p, QRectF(box), *t, kRingSpread, KitRoles::accent(pal));
    p.restore();
}

DownloadsFeedView::DownloadsFeedView(QWidget* parent) : QListView(parent)
{
    setObjectName(QStringLiteral("downloads-feed"));
    setFrameShape(QFrame::NoFrame);
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setUniformItemSizes(true);
    // Without tracking, moves arrive only while a button is held, and the hand cursor would not
    // follow the mouse.
    setMouseTracking(true);
    viewport()->setAttribute(Qt::WA_Hover);
    // The cards lie on the page's own colour, as the filter bar above them does, not on the
    // surface the application's style sheet gives lists.
    setStyleSheet(QStringLiteral("QListView { background: transparent; }"));
    viewport()->setAutoFillBackground(false);
    // These margins lie outside the scrolled area, so the gaps above and below stay in place while
    // the rows move.
    setViewportMargins(0, 8, 0, 8);
}

// Takes viewport coordinates, as the row rectangles do. The room around a card does not count, so
// a click between two cards hits neither. Index and model are checked before the item is read.
int DownloadsFeedView::completedRowAt(QPoint viewportPos) const
{
    const QModelIndex index = indexAt(viewportPos);
    const auto* rows = qobject_cast<const DownloadsListModel*>(model());
    if (!index.isValid() || !rows || !DownloadRowDelegate::cardBox(visualRect(index)).contains(viewportPos)) return -1;
    return rows->item(index.row()).status == DownloadStatus::completed ? index.row() : -1;
}

void DownloadsFeedView::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) return QListView::mouseDoubleClickEvent(event);
    // A copy: opening may refresh the list under the row.
    if (const int row = completedRowAt(event->position().toPoint()); row >= 0 && onOpen)
        onOpen(static_cast<const DownloadsListModel*>(model())->row(row));
}

// The hit test needs the viewport position, while the callback gets the global one for placing a
// menu.
void DownloadsFeedView::contextMenuEvent(QContextMenuEvent* event)
{
    if (const int row = completedRowAt(event->pos()); row >= 0 && onMenu)
        onMenu(static_cast<const DownloadsListModel*>(model())->row(row), event->globalPos());
}

void DownloadsFeedView::mouseMoveEvent(QMouseEvent* event)
{
    QListView::mouseMoveEvent(event);
    if (completedRowAt(event->position().toPoint()) >= 0) viewport()->setCursor(Qt::PointingHandCursor);
    else viewport()->unsetCursor();
}

// No more moves arrive once the mouse has left, so the hand cursor has to be reset here.
void DownloadsFeedView::leaveEvent(QEvent* event)
{
    QListView::leaveEvent(event);
    viewport()->unsetCursor();
}
