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
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace {

Task<void> loadDownloadThumbnail(std::shared_ptr<NetworkImageCache> images, FileImageLoad request, QPointer<QListView> view,
                                 QString id)
{
    const QImage image = co_await images->loadFile(std::move(request));
    if (image.isNull() || !view) co_return;
    const auto* model = qobject_cast<const DownloadsListModel*>(view->model());
    if (!model) co_return;
    if (const int row = model->rowOf(id); row >= 0) view->update(model->index(row));
}

FileImageLoad thumbnailLoad(const DownloadItem& item, int px)
{
    return {.path = item.localPath, .size = item.totalBytes, .modifiedAtMs = item.modifiedAtMs.value_or(0), .decodePx = px};
}

bool showsThumbnail(const DownloadItem& item)
{
    return item.status == DownloadStatus::completed && !item.localPath.isEmpty() &&
           downloadKindFromName(item.fileName) == DownloadKind::image;
}

} // namespace

DownloadRowDelegate::DownloadRowDelegate(const DownloadsListModel& model, QListView* view, std::shared_ptr<NetworkImageCache> images,
                                         std::function<std::optional<double>(const QString& id)> ring)
    : QStyledItemDelegate(view), model_(model), view_(view), images_(std::move(images)), ring_(std::move(ring))
{
}

QRect DownloadRowDelegate::cardBox(const QRect& row)
{
    return row.adjusted(kSide + kRingRoom, kRingRoom, -(kSide + kRingRoom), -kRingRoom);
}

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

int DownloadRowDelegate::thumbnailPx() const
{
    const double ratio = view_ ? view_->devicePixelRatioF() : 1.0;
    return int(std::ceil(kLead * ratio));
}

std::optional<QImage> DownloadRowDelegate::thumbnail(const DownloadItem& item) const
{
    if (!images_ || !showsThumbnail(item)) return std::nullopt;
    return images_->peekFile(thumbnailLoad(item, thumbnailPx()));
}

const QPixmap& DownloadRowDelegate::cardPixmap(QSize size, QColor fill) const
{
    const double ratio = view_ ? view_->devicePixelRatioF() : 1.0;
    const QString key = QStringLiteral("card|%1x%2|%3|%4").arg(size.width()).arg(size.height()).arg(fill.rgba()).arg(ratio);
    auto it = pixmaps_.find(key);
    if (it != pixmaps_.end()) return *it;
    if (pixmaps_.size() > 64) pixmaps_.clear();
    QPixmap card(size * ratio);
    card.setDevicePixelRatio(ratio);
    card.fill(Qt::transparent);
    QPainter p(&card);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(QRectF(QPointF(0, 0), QSizeF(size)), 10, 10);
    p.end();
    return *pixmaps_.insert(key, card);
}

const QPixmap& DownloadRowDelegate::iconPixmap(const QString& fileName, bool dark) const
{
    const double ratio = view_ ? view_->devicePixelRatioF() : 1.0;
    const QString key = QStringLiteral("icon|%1|%2|%3").arg(fileTypeSlug(fileName, std::nullopt)).arg(dark).arg(ratio);
    auto it = pixmaps_.find(key);
    if (it != pixmaps_.end()) return *it;
    if (pixmaps_.size() > 64) pixmaps_.clear();
    QPixmap icon(QSize(kLead, kLead) * ratio);
    icon.setDevicePixelRatio(ratio);
    icon.fill(Qt::transparent);
    QPainter p(&icon);
    paintFileTypeIcon(p, QRectF(0, 0, kLead, kLead), fileName, std::nullopt, dark);
    p.end();
    return *pixmaps_.insert(key, icon);
}

const QString& DownloadRowDelegate::timeLabel(qint64 ms) const
{
    // The label leaves out the year within the current one.
    const int year = QDate::currentDate().year();
    if (year != timeLabelsYear_ || timeLabels_.size() > 8192) {
        timeLabels_.clear();
        timeLabelsYear_ = year;
    }
    auto it = timeLabels_.find(ms);
    if (it == timeLabels_.end()) it = timeLabels_.insert(ms, downloadTimeLabel(ms));
    return *it;
}

namespace {

QStaticText shapedText(const QString& text, const QFont& font)
{
    QStaticText shaped(text);
    shaped.setTextFormat(Qt::PlainText);
    shaped.prepare(QTransform(), font);
    return shaped;
}

} // namespace

const DownloadRowDelegate::RowTexts& DownloadRowDelegate::rowTexts(const DownloadItem& item, int nameWidth, const QFont& nameFont,
                                                                   const QFont& metaFont) const
{
    const QString& time = timeLabel(item.modifiedAtMs.value_or(0));
    auto it = rowTexts_.find(item.id);
    if (it != rowTexts_.end() && it->fileName == item.fileName && it->nameWidth == nameWidth && it->bytes == item.totalBytes &&
        it->timeText == time && it->nameFont == nameFont && it->metaFont == metaFont)
        return *it;
    // Rows of a long scroll come and go; a screen's worth many times over stays.
    if (it == rowTexts_.end() && rowTexts_.size() >= 1024) rowTexts_.clear();
    RowTexts texts{.fileName = item.fileName,
                   .nameWidth = nameWidth,
                   .bytes = item.totalBytes,
                   .timeText = time,
                   .nameFont = nameFont,
                   .metaFont = metaFont};
    texts.name = shapedText(QFontMetrics(nameFont).elidedText(item.fileName, Qt::ElideRight, nameWidth), nameFont);
    texts.size = shapedText(humanFileSize(item.totalBytes), metaFont);
    texts.time = shapedText(time, metaFont);
    return *rowTexts_.insert(item.id, std::move(texts));
}

void DownloadRowDelegate::requestThumbnail(const DownloadItem& item) const
{
    const FileImageLoad request = thumbnailLoad(item, thumbnailPx());
    // One request per file version: a picture that does not decode is not asked for again.
    const QString key = QStringLiteral("%1|%2|%3|").arg(request.decodePx).arg(request.size).arg(request.modifiedAtMs) + request.path;
    if (requested_.contains(key)) return;
    requested_.insert(key);
    fireAndForget("downloads.thumbnail", loadDownloadThumbnail(images_, request, view_, item.id));
}

void DownloadRowDelegate::paintLeading(QPainter& p, const QRectF& lead, const DownloadRow& row) const
{
    const DownloadItem& item = row.item;
    const AppPalette& pal = AppPaletteContext::palette(view_);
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
    std::optional<QImage> thumb = thumbnail(item);
    if (!thumb && images_ && showsThumbnail(item)) requestThumbnail(item);
    if (thumb && !thumb->isNull()) {
        QPainterPath clip;
        clip.addRoundedRect(lead, 8, 8);
        p.save();
        p.setClipPath(clip, Qt::IntersectClip);
        const QSizeF shown = QSizeF(thumb->size()).scaled(lead.size(), Qt::KeepAspectRatioByExpanding);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(QRectF(lead.center() - QPointF(shown.width() / 2, shown.height() / 2), shown), *thumb);
        p.restore();
    } else {
        p.drawPixmap(lead.topLeft(), iconPixmap(item.fileName, AppPaletteContext::theme(view_).brightness() == Brightness::dark));
    }
    if (row.sticker) {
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
    if (!index.isValid() || index.row() >= model_.rowCount() || !view_) return;
    const DownloadRow& row = model_.at(index.row());
    const DownloadItem& item = row.item;
    const AppPalette& pal = AppPaletteContext::palette(view_);
    QPainter& p = *painter;
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const QRect box = cardBox(option.rect);
    const bool completed = item.status == DownloadStatus::completed;
    const bool hovered = completed && (option.state & QStyle::State_MouseOver);
    const QRect card = box.adjusted(8, 4, -8, -4);
    p.drawPixmap(card.topLeft(), cardPixmap(card.size(), hovered ? pal.desktopSelectedRow() : pal.desktopCard()));

    const QRectF lead(box.x() + kSide, box.y() + (box.height() - kLead) / 2.0, kLead, kLead);
    paintLeading(p, lead, row);

    const int x = box.x() + kSide + kLead + 12;
    int textRight = box.x() + box.width() - kSide;
    if (QWidget* actions = view_->indexWidget(index)) textRight = std::min(textRight, actions->x() - 8);
    if (completed) textRight -= 2 * kMetaWidth;
    const QFont nameFont = AppTextStyles::bodyMedium().font();
    const QFont metaFont = AppTextStyles::labelSmall().font();
    const QFontMetrics nm(nameFont);
    const QFontMetrics mm(metaFont);
    const int nameWidth = std::max(0, textRight - x);
    p.setFont(nameFont);
    p.setPen(pal.textPrimary());
    if (completed) {
        const RowTexts& texts = rowTexts(item, nameWidth, nameFont, metaFont);
        // Each text centred on the row as its line box is, the size and time right-aligned in their columns.
        const auto top = [&](const QStaticText& t) { return box.y() + (box.height() - t.size().height()) / 2.0; };
        p.drawStaticText(QPointF(x, top(texts.name)), texts.name);
        p.setFont(metaFont);
        p.setPen(pal.textTertiary());
        p.drawStaticText(QPointF(textRight + kMetaWidth - texts.size.size().width(), top(texts.size)), texts.size);
        p.drawStaticText(QPointF(textRight + 2 * kMetaWidth - texts.time.size().width(), top(texts.time)), texts.time);
    } else {
        const int top = box.y() + (box.height() - nm.height() - 8 - mm.height()) / 2;
        p.drawText(QRect(x, top, nameWidth, nm.height()), Qt::AlignLeft | Qt::AlignVCenter, nm.elidedText(item.fileName, Qt::ElideRight, nameWidth));
        if (item.status == DownloadStatus::downloading)
            paintKitProgressBar(p, QRectF(x, top + nm.height() + 2, nameWidth, 3), item.progress(), pal);
        p.setFont(metaFont);
        p.setPen(item.status == DownloadStatus::failed ? pal.danger() : pal.textTertiary());
        p.drawText(QRect(x, top + nm.height() + 8, nameWidth, mm.height()), Qt::AlignLeft | Qt::AlignVCenter, downloadRowMetaText(item));
    }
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
    setMouseTracking(true);
    viewport()->setAttribute(Qt::WA_Hover);
    // The cards lie on the page's own colour, as the filter bar above them does, not on the
    // surface the application's style sheet gives lists.
    setStyleSheet(QStringLiteral("QListView { background: transparent; }"));
    viewport()->setAutoFillBackground(false);
    setViewportMargins(0, 8, 0, 8);
}

const DownloadRow* DownloadsFeedView::completedRowAt(QPoint viewportPos) const
{
    const QModelIndex index = indexAt(viewportPos);
    const auto* rows = qobject_cast<const DownloadsListModel*>(model());
    if (!index.isValid() || !rows || !DownloadRowDelegate::cardBox(visualRect(index)).contains(viewportPos)) return nullptr;
    const DownloadRow& row = rows->at(index.row());
    return row.item.status == DownloadStatus::completed ? &row : nullptr;
}

void DownloadsFeedView::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) return QListView::mouseDoubleClickEvent(event);
    // A copy: opening may refresh the list under the row.
    if (const DownloadRow* row = completedRowAt(event->position().toPoint()); row && onOpen) onOpen(DownloadRow(*row));
}

void DownloadsFeedView::contextMenuEvent(QContextMenuEvent* event)
{
    if (const DownloadRow* row = completedRowAt(event->pos()); row && onMenu) onMenu(DownloadRow(*row), event->globalPos());
}

void DownloadsFeedView::mouseMoveEvent(QMouseEvent* event)
{
    QListView::mouseMoveEvent(event);
    if (completedRowAt(event->position().toPoint())) viewport()->setCursor(Qt::PointingHandCursor);
    else viewport()->unsetCursor();
}

void DownloadsFeedView::leaveEvent(QEvent* event)
{
    QListView::leaveEvent(event);
    viewport()->unsetCursor();
}
