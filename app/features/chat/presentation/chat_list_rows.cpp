/*
 * Holds the conversation list's rows and paints them. setRows compares the new rows with the old
 * ones and tells the view about the smallest move, removal, insertion or repaint it can find; the
 * view then asks the delegate for heights and paints each visible row by its kind. Texts go
 * through the shared text cache under font ids that fontsFor renews when the view's font changes.
 * Photos are taken from the image cache without waiting: a missing one is requested, and its
 * arrival repaints the viewport.
 */
#include "app/features/chat/presentation/chat_list_rows.h"

#include "app/core/image/network_image_cache.h"
#include "app/core/network/env.h"
#include "app/core/providers/group_avatar_sources.h"
#include "app/core/widgets/shared/kit_glyphs.h"
#include "app/core/widgets/shared/unified_avatar.h"
#include "app/l10n/app_localizations.h"

#include <QPainter>
#include <QPainterPath>

// Builds the spoken form of a row from the non-empty parts of title, preview, time and unread
// state, joined by commas. Rows other than conversations are read by title alone. The count is
// given in full here, so 150 unread is read as 150 although the painted badge stops at "99+".
QString chatListRowLabel(const ChatListRow& row)
{
    if (row.kind != ChatListRow::Kind::chat) return row.title;
    const AppLocalizations& l10n = appL10n();
    QString marker;
    switch (row.preview.marker) {
    case ChatPreviewParts::Marker::pendingAsk: marker = l10n.chatPendingAskMarker(); break;
    case ChatPreviewParts::Marker::draft: marker = l10n.chatDraftMarker(); break;
    case ChatPreviewParts::Marker::mention: marker = l10n.chatMentionMarker(); break;
    case ChatPreviewParts::Marker::none: break;
    }
    QStringList parts{row.title};
    // Simplifying puts a multi-line preview on one line and turns a blank one into an empty
    // string, which is then left out instead of leaving two commas in a row.
    if (const QString preview = (marker + row.preview.text).simplified(); !preview.isEmpty()) parts << preview;
    if (!row.time.isEmpty()) parts << row.time;
    // A muted conversation shows a dot, not the count.
    if (row.unread > 0) parts << (row.muted ? l10n.chatUnreadEntryDivider() : l10n.chatUnreadEntryDivider() + QStringLiteral(": ") + QString::number(row.unread));
    return parts.join(QStringLiteral(", "));
}

QVariant ChatListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rows_.size()) return {};
    const ChatListRow& row = rows_.at(index.row());
    if (role == Qt::DisplayRole) return row.title;
    if (role == Qt::AccessibleTextRole) return chatListRowLabel(row);
    if (role == Qt::UserRole) return row.id;
    return {};
}

namespace {

// Identity only: two rows with the same kind and id count as the same row even when title, time or
// unread count differ. Such differences are handled by the last loop of setRows.
bool sameChatListRowKey(const ChatListRow& a, const ChatListRow& b) { return a.kind == b.kind && a.id == b.id; }

} // namespace

// Works in three steps: find the equal head and tail by key, fix the order of the middle, then
// refresh contents. With old rows A B C D and new rows C A B D, the head is 0, the tail is 1 (D)
// and the middle is three rows long; C equals the old middle's last row and A B follow shifted by
// one, so a single move from 2 to 0 is enough.
void ChatListModel::setRows(QList<ChatListRow> rows)
{
    // The view keeps its scroll position and does little work when the leading and trailing rows
    // stay (a page appended below) and when one row moves (a conversation with a new message goes
    // to the top): only what lies between is moved or replaced.
    const qsizetype oldSize = rows_.size();
    const qsizetype newSize = rows.size();
    qsizetype head = 0;
    while (head < oldSize && head < newSize && sameChatListRowKey(rows[head], rows_[head])) ++head;
    qsizetype tail = 0;
    // The tail may not reach into the head, or a row would be counted twice. Going from one row to
    // two that both match it gives head 1 and tail 0, so exactly one row is inserted at 1.
    while (tail < oldSize - head && tail < newSize - head
           && sameChatListRowKey(rows[newSize - 1 - tail], rows_[oldSize - 1 - tail]))
        ++tail;
    const qsizetype oldEnd = oldSize - tail; // old middle: [head, oldEnd)
    const qsizetype newEnd = newSize - tail; // new middle: [head, newEnd)
    const qsizetype middle = oldEnd - head;

    auto shifted = [&](qsizetype newFrom, qsizetype oldFrom, qsizetype count) {
        for (qsizetype i = 0; i < count; ++i)
            if (!sameChatListRowKey(rows[newFrom + i], rows_[oldFrom + i])) return false;
        return true;
    };
    bool moved = false;
    // A move needs an equally long middle of at least two rows; with fewer, source and destination
    // would touch, which beginMoveRows refuses.
    if (middle >= 2 && newEnd - head == middle) {
        if (sameChatListRowKey(rows[head], rows_[oldEnd - 1]) && shifted(head + 1, head, middle - 1)) {
            beginMoveRows({}, int(oldEnd - 1), int(oldEnd - 1), {}, int(head));
            rows_.move(oldEnd - 1, head);
            endMoveRows();
            moved = true;
        } else if (sameChatListRowKey(rows[newEnd - 1], rows_[head]) && shifted(head, head + 1, middle - 1)) {
            // The two calls count differently: beginMoveRows wants the row before which the moved
            // one lands, in numbering from before the move (oldEnd), while QList::move wants its
            // final index (oldEnd - 1).
            beginMoveRows({}, int(head), int(head), {}, int(oldEnd));
            rows_.move(head, oldEnd - 1);
            endMoveRows();
            moved = true;
        }
    }
    if (!moved && (middle > 0 || newEnd > head)) {
        // Any other change replaces the middle as a whole. Removal comes first, so the insertion
        // indexes below are already those of the new list, and each change of rows_ stays between
        // its begin and end calls.
        if (middle > 0) {
            beginRemoveRows({}, int(head), int(oldEnd - 1));
            rows_.remove(head, middle);
            endRemoveRows();
        }
        if (newEnd > head) {
            beginInsertRows({}, int(head), int(newEnd - 1));
            // Copied, not moved: the last loop still compares rows[i] with rows_[i], and a
            // moved-from row would look changed and overwrite the good one.
            for (qsizetype i = head; i < newEnd; ++i) rows_.insert(i, rows[i]);
            endInsertRows();
        }
    }
    // Every row now has its key in place; repaint the ones whose content changed.
    for (qsizetype i = 0; i < newSize; ++i) {
        // Rows just inserted are equal here and send no second signal. A conversation that moved
        // to the top with a new message differs, so it is repainted in its new place.
        if (rows[i] == rows_[i]) continue;
        rows_[i] = std::move(rows[i]);
        emit dataChanged(index(int(i)), index(int(i)));
    }
}

ChatListDelegate::ChatListDelegate(const ChatListModel& model, std::function<const AppPalette&()> palette, QObject* parent)
    : QStyledItemDelegate(parent), model_(model), palette_(std::move(palette))
{
}

// Heights are fixed per kind and must agree with the offsets used in the paint methods. The row
// number indexes model_ directly, here and in paint(), so the view has to show that very model and
// not a proxy that sorts or filters it.
QSize ChatListDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const int w = option.rect.width();
    switch (model_.at(index.row()).kind) {
    case ChatListRow::Kind::chat: return {w, kChatRowHeight};
    case ChatListRow::Kind::header: return {w, 32};
    case ChatListRow::Kind::hit: return {w, 64};
    case ChatListRow::Kind::footer: return {w, 52};
    case ChatListRow::Kind::deletedEntry: return {w, 44};
    }
    return {w, kChatRowHeight};
}

namespace {

QFont weighted(QFont f, QFont::Weight weight, qreal scale = 1.0)
{
    f.setWeight(weight);
    // The scale works on the point size, 10 pt at 0.85 giving 8.5 pt, so the base font has to be
    // sized in points; Qt reports -1 for one set in pixels.
    if (scale != 1.0) f.setPointSizeF(f.pointSizeF() * scale);
    return f;
}

} // namespace

const ChatListDelegate::Fonts& ChatListDelegate::fontsFor(const QFont& base) const
{
    if (!fonts_ || fonts_->base != base) {
        // Clearing has to come before the first fontId() call, since it voids the ids. It also
        // drops the texts shaped in the old fonts, so a change of base font costs one fresh
        // shaping of each text.
        texts_.clear();
        const QFont small = weighted(base, QFont::Normal, 0.85);
        Fonts f;
        f.base = base;
        f.small = texts_.fontId(small);
        f.smallBold = texts_.fontId(weighted(small, QFont::DemiBold));
        f.title = texts_.fontId(weighted(base, QFont::DemiBold));
        f.badge = texts_.fontId(weighted(base, QFont::DemiBold, 0.75));
        f.hitTitle = texts_.fontId(weighted(base, QFont::Medium));
        f.header = texts_.fontId(weighted(base, QFont::DemiBold, 0.9));
        f.footer = texts_.fontId(weighted(base, QFont::Normal, 0.9));
        f.entry = texts_.fontId(weighted(base, QFont::Medium, 0.9));
        fonts_ = std::move(f);
    }
    return *fonts_;
}

void ChatListDelegate::setAvatarSource(std::shared_ptr<NetworkImageCache> cache, QWidget* viewport,
                                       std::function<bool()> minimal)
{
    cache_ = std::move(cache);
    viewport_ = viewport;
    minimal_ = std::move(minimal);
    // The viewport is the connection's context object, so the connection ends with it and the
    // lambda cannot run on a destroyed widget. The whole viewport is repainted because the handler
    // does not work out which rows show the picture.
    if (cache_ && viewport)
        connect(cache_.get(), &NetworkImageCache::ready, viewport, [viewport] { viewport->update(); });
}

void ChatListDelegate::paintAvatar(QPainter& p, const QRect& box, const ChatListRow& row, const AppPalette& pal) const
{
    if (row.group) return paintGroupAvatar(p, box, row, pal);
    UnifiedAvatarOptions options;
    options.name = row.title;
    options.agent = row.agent;
    options.size = kAvatarSize;
    options.avatarUrl = row.avatarUrl;
    options.toneKey = row.id;
    AvatarPaintState state;
    state.palette = &pal;
    // Lightness runs from 0 to 255, so a background below the middle counts as dark.
    state.brightness = pal.background().lightness() < 128 ? Brightness::dark : Brightness::light;
    state.minimalPreference = minimal_ && minimal_();
    const QString url = Env::resolveFileUrl(row.avatarUrl);
    // The photo is looked up only when the avatar will not be drawn in its minimal form, so
    // minimal avatars cause no image requests.
    if (!UnifiedAvatar::minimalFor(options, state.minimalPreference)) state.photo = cachedPhoto(p, url);
    UnifiedAvatar::paint(p, QRectF(box), options, state);
}

// Returns the photo if it is already decoded, else a null image at once, because this runs inside
// painting. The first miss starts a prefetch; when the cache reports it ready, the viewport
// repaints and the peek finds it. The requested_ set keeps the repaints in between, as while
// scrolling, from asking again. Address and decode size form the key together, so another decode
// size is a request of its own.
QImage ChatListDelegate::cachedPhoto(QPainter& p, const QString& url) const
{
    if (!cache_ || url.isEmpty()) return QImage();
    const qreal dpr = p.device() ? p.device()->devicePixelRatioF() : 1.0;
    const int px = UnifiedAvatar::decodeTargetPx(kAvatarSize, dpr);
    if (std::optional<QImage> warm = cache_->peek(url, px)) return *warm;
    if (!requested_.contains(url + QLatin1Char('|') + QString::number(px))) {
        requested_.insert(url + QLatin1Char('|') + QString::number(px));
        cache_->prefetch({.url = url, .decodePx = px});
    }
    return QImage();
}

// The group's own picture, else the composite of its members, else the group glyph.
void ChatListDelegate::paintGroupAvatar(QPainter& p, const QRect& box, const ChatListRow& row, const AppPalette& pal) const
{
    const bool minimal = minimal_ && minimal_();
    const Brightness brightness = pal.background().lightness() < 128 ? Brightness::dark : Brightness::light;
    QImage picture;
    const QString url = Env::resolveFileUrl(row.avatarUrl);
    // A group with its own picture does not fall back to groupPicture_ while that picture is
    // loading; an empty image is passed on until it arrives. In minimal mode the own picture is
    // skipped and groupPicture_ is asked, if set.
    if (!url.isEmpty() && !minimal) {
        picture = cachedPhoto(p, url);
    } else if (groupPicture_) {
        picture = groupPicture_(row.id, brightness, minimal);
    }
    GroupChatListAvatar::paint(p, QRectF(box), pal, picture);
}

void ChatListDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const ChatListRow& row = model_.at(index.row());
    const AppPalette& pal = palette_();
    QPainter& p = *painter;
    // Pens, fonts, brushes and render hints set for one row must not leak into the next, hence the
    // save here and the restore after the switch.
    p.save();
    const QRect r = option.rect;
    const Fonts& fonts = fontsFor(option.font);
    switch (row.kind) {
    case ChatListRow::Kind::chat: paintChat(p, r, row, fonts); break;
    case ChatListRow::Kind::hit: paintHit(p, r, row, fonts); break;
    case ChatListRow::Kind::header:
        texts_.drawElided(p, r.adjusted(16, 8, -16, 0), row.title, fonts.header, row.accent ? pal.accent() : pal.textSecondary());
        break;
    case ChatListRow::Kind::footer:
        texts_.drawElided(p, r, row.title, fonts.footer, row.loading ? pal.accent() : pal.textTertiary(), Qt::AlignCenter);
        break;
    case ChatListRow::Kind::deletedEntry:
        // The arrow is part of the text, so it is centred and elided along with the title.
        texts_.drawElided(p, r, row.title + QStringLiteral("  \u203A"), fonts.entry, pal.textSecondary(), Qt::AlignCenter);
        break;
    }
    p.restore();
}

void ChatListDelegate::paintChat(QPainter& p, const QRect& r, const ChatListRow& row, const Fonts& fonts) const
{
    const AppPalette& pal = palette_();
    // Selected wins over open when both hold, and the focus outline appears only on a selected
    // row.
    if (row.selected || row.open) {
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath fill;
        fill.addRoundedRect(QRectF(r.adjusted(6, 2, -6, -2)), 10, 10);
        p.fillPath(fill, row.selected ? pal.accentSoft() : pal.tintSubtle());
        if (row.focused && row.selected) p.strokePath(fill, QPen(pal.accent(), 1.5));
    }
    const QRect inner = r.adjusted(16, 12, -16, -12);
    paintAvatar(p, QRect(inner.left(), inner.top(), kAvatarSize, kAvatarSize), row, pal);
    // The avatar column is written as 50 here, not taken from kAvatarSize, so changing that
    // constant alone does not move the texts.
    const int textLeft = inner.left() + 50 + 12;
    const QRect line1(textLeft, inner.top() + 4, inner.right() - textLeft, 22);
    const QRect line2(textLeft, line1.bottom() + 4, inner.right() - textLeft, 20);

    const ChatListTextCache::FontId small = fonts.small;
    // From the right: time, pin, muted, deleted mark; the name takes what is left.
    int right = line1.right();
    // The measure is rounded to whole pixels; the 2 extra pixels keep the text from being elided
    // in its own box.
    const int timeW = texts_.advance(row.time, small) + 2;
    texts_.drawElided(p, QRect(right - timeW, line1.top(), timeW, line1.height()), row.time, small, pal.textTertiary());
    right -= timeW + 6;
    // 12-size icons drawn from lines, so no icon font is needed.
    auto icon = [&](bool pin) {
        // Each call draws at the current free edge and then moves it left by 16, so the order of
        // the calls below is the order on screen: the pin at the right, the crossed-out bell to
        // its left.
        const QRectF box(right - 12, line1.center().y() - 6, 12, 12);
        p.save();
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(pal.textTertiary(), 1.3, Qt::SolidLine, Qt::RoundCap));
        p.setBrush(Qt::NoBrush);
        if (pin) {
            p.drawEllipse(QRectF(box.left() + 3, box.top() + 1, 6, 6));
            p.drawLine(QPointF(box.center().x(), box.top() + 7), QPointF(box.center().x(), box.bottom()));
        } else {
            QPainterPath bell;
            bell.moveTo(box.left() + 2, box.top() + 9);
            bell.quadTo(box.left() + 3, box.top() + 1, box.center().x(), box.top() + 1);
            bell.quadTo(box.right() - 3, box.top() + 1, box.right() - 2, box.top() + 9);
            bell.closeSubpath();
            p.drawPath(bell);
            p.drawLine(box.topLeft() + QPointF(1, 1), box.bottomRight() - QPointF(1, 1));
        }
        p.restore();
        right -= 12 + 4;
    };
    if (row.pinned) icon(true);
    if (row.muted) icon(false);
    if (row.deletedMark) {
        const QString mark = appL10n().chatDeletedConversationsMark();
        const int w = texts_.advance(mark, small) + 2;
        texts_.drawElided(p, QRect(right - w, line1.top(), w, line1.height()), mark, small, pal.textTertiary());
        right -= w + 4;
    }
    texts_.drawElided(p, QRect(line1.left(), line1.top(), right - line1.left(), line1.height()), row.title, fonts.title,
                      pal.textPrimary());

    // The unread indicator: a dot when muted, else the count ("99+" from 100).
    int previewRight = line2.right();
    if (row.unread > 0) {
        p.setRenderHint(QPainter::Antialiasing);
        if (row.muted) {
            const QRect dot(line2.right() - 8, line2.center().y() - 4, 8, 8);
            p.setPen(Qt::NoPen);
            p.setBrush(pal.textTertiary());
            p.drawEllipse(dot);
            previewRight = dot.left() - 8;
        } else {
            const QString count = row.unread < 100 ? QString::number(row.unread) : QStringLiteral("99+");
            const ChatListTextCache::FontId badgeFont = fonts.badge;
            // At least as wide as high, so a single digit sits in a circle: an advance of 7 gives
            // 18, while one of 21 gives a pill of 31.
            const int w = std::max(18, texts_.advance(count, badgeFont) + 10);
            const QRect pill(line2.right() - w, line2.center().y() - 9, w, 18);
            p.setPen(Qt::NoPen);
            p.setBrush(pal.accent());
            p.drawRoundedRect(pill, 9, 9);
            texts_.drawElided(p, pill, count, badgeFont, pal.onAccent(), Qt::AlignCenter);
            previewRight = pill.left() - 8;
        }
    }
    // The preview line with its marker.
    const AppLocalizations& l10n = appL10n();
    QString marker;
    QColor markerColor = pal.accent();
    switch (row.preview.marker) {
    case ChatPreviewParts::Marker::pendingAsk: marker = l10n.chatPendingAskMarker(); break;
    case ChatPreviewParts::Marker::draft:
        marker = l10n.chatDraftMarker();
        markerColor = pal.textSecondary();
        break;
    case ChatPreviewParts::Marker::mention: marker = l10n.chatMentionMarker(); break;
    case ChatPreviewParts::Marker::none: break;
    }
    QRect previewBox(line2.left(), line2.top(), previewRight - line2.left(), line2.height());
    if (!marker.isEmpty()) {
        const int used = texts_.drawElided(p, previewBox, marker, fonts.smallBold, markerColor);
        // setLeft keeps the right edge, so a marker of 50 in a box of 200 leaves 150 for the
        // preview. No gap is added, so any space between the two has to come from the strings
        // themselves.
        previewBox.setLeft(previewBox.left() + used);
    }
    texts_.drawElided(p, previewBox, row.preview.text, small, pal.textTertiary());
}

// Paints a search hit: a glyph tile at the left, then title and time over the matched text. As in
// paintChat, the time is measured first and the title gets the rest less a gap of 8.
void ChatListDelegate::paintHit(QPainter& p, const QRect& r, const ChatListRow& row, const Fonts& fonts) const
{
    const AppPalette& pal = palette_();
    const QRect inner = r.adjusted(16, 8, -16, -8);
    const QRect tile(inner.left(), inner.top() + 4, 36, 36);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(pal.fieldFill());
    p.drawRoundedRect(tile, 12, 12);
    const QPointF centre = QRectF(tile).center();
    paintKitGlyph(p, row.fileHit ? KitGlyph::file : KitGlyph::chatBubble, QRectF(centre.x() - 8, centre.y() - 8, 16, 16),
                  pal.textSecondary());

    const int left = tile.right() + 12;
    const ChatListTextCache::FontId small = fonts.small;
    const int timeW = texts_.advance(row.time, small) + 2;
    const QRect line1(left, inner.top(), inner.right() - left, 22);
    texts_.drawElided(p, QRect(line1.right() - timeW, line1.top(), timeW, line1.height()), row.time, small, pal.textTertiary());
    texts_.drawElided(p, QRect(line1.left(), line1.top(), line1.width() - timeW - 8, line1.height()), row.title,
                      fonts.hitTitle, pal.textPrimary());
    // The matched text with the query's runs in the accent colour, on one line.
    QRect line2(left, line1.bottom() + 2, inner.right() - left, 20);
    const QString text = row.preview.text;
    for (const HighlightRun& run : highlightRuns(text, row.query)) {
        // Once earlier runs have used up the line, the remaining ones are dropped.
        if (line2.width() <= 0) break;
        // Newlines become spaces because drawText would break the line at them.
        const int used = texts_.drawElided(p, line2, text.mid(run.start, run.length).replace(QChar(u'\n'), QChar(u' ')),
                                           run.hit ? fonts.smallBold : small, run.hit ? pal.accent() : pal.textSecondary());
        // The next run starts where this one ended. A run ending in a space goes through drawText
        // and its advance includes that space, so words on either side of a highlight keep their
        // distance.
        line2.setLeft(line2.left() + used);
    }
}
