#include "app/core/widgets/shared/picker_list.h"

#include "app/core/image/network_image_cache.h"
#include "app/core/network/env.h"
#include "app/core/theme/app_palette.h"
#include "app/core/theme/app_theme.h"
#include "app/core/widgets/desktop/desktop_row_ink.h"
#include "app/core/widgets/shared/friend_multi_picker.h"
#include "app/core/widgets/shared/kit_look.h"
#include "app/core/widgets/shared/unified_avatar.h"

#include <QFontMetrics>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>

#include <algorithm>
#include <optional>

namespace {

constexpr int kPadX = 16;
constexpr int kPadY = 12;
// Both the title and the divider start here, so the line under a row leaves the avatar column
// free.
constexpr int kTitleLeft = kPadX + PickerRowDelegate::kAvatar + 16;
// The row without its divider; sizeHint() adds the one pixel for that.
constexpr int kRowBody = PickerRowDelegate::kAvatar + 2 * kPadY;

// Accepts lower-case a to z only: "wang" passes, while "Wang", "w1" and an empty text do not.
bool onlyAsciiLetters(const QString& text)
{
    for (QChar ch : text)
        if (ch.unicode() < u'a' || ch.unicode() > u'z') return false;
    return !text.isEmpty();
}

// The fonts of the rows, made again only when the text scale changes (a font made and compared
// per painted row cost more than the row's title).
struct PickerFonts {
    double scale = AppTextScale::current();
    QFont title = kitFont(AppTextStyles::bodyLarge());
    QFont subtitle = kitFont(AppTextStyles::bodySmall());
    QFontMetrics titleMetrics{title};
    QFontMetrics subtitleMetrics{subtitle};
};

const PickerFonts& pickerFonts()
{
    static std::optional<PickerFonts> fonts;
    if (!fonts || fonts->scale != AppTextScale::current()) fonts.emplace();
    return *fonts;
}

// Every row shows one of a few checks: each is stroked once, not once a row.
const QPixmap& pickerCheckPixmap(PickerCheck::Look look, const AppPalette& pal, qreal dpr)
{
    struct Kept {
        PickerCheck::Look look;
        qreal dpr;
        QRgb accent, ring, ink;
        QPixmap pixmap;
    };
    static QList<Kept> kept;
    const QRgb accent = KitRoles::accent(pal).rgba(), ring = KitRoles::textTertiary(pal).rgba(), ink = KitRoles::onAccent(pal).rgba();
    for (const Kept& k : std::as_const(kept))
        if (k.look == look && k.dpr == dpr && k.accent == accent && k.ring == ring && k.ink == ink) return k.pixmap;
    if (kept.size() >= 8) kept.clear();
    QPixmap pixmap(QSize(PickerRowDelegate::kCheck, PickerRowDelegate::kCheck) * dpr);
    pixmap.setDevicePixelRatio(dpr);
    pixmap.fill(Qt::transparent);
    {
        QPainter q(&pixmap);
        PickerCheck::paintLook(q, QRectF(0, 0, PickerRowDelegate::kCheck, PickerRowDelegate::kCheck), look, pal);
    }
    kept.append({.look = look, .dpr = dpr, .accent = accent, .ring = ring, .ink = ink, .pixmap = pixmap});
    return kept.last().pixmap;
}

// Judges by the background's lightness on a scale of 0 to 255: 127 counts as dark, 128 as light.
Brightness brightnessOf(const AppPalette& pal)
{
    return pal.background().lightness() < 128 ? Brightness::dark : Brightness::light;
}

} // namespace

// ---- model

PickerListModel::PickerListModel(bool singlePick, QObject* parent) : QAbstractListModel(parent), singlePick_(singlePick) {}

QVariant PickerListModel::data(const QModelIndex& index, int role) const
{
    // Also catches an index whose row lies beyond the filtered list.
    if (!index.isValid() || index.row() >= shown_.size()) return {};
    const PickerEntry& e = at(index.row());
    switch (role) {
    case Qt::DisplayRole: return e.title;
    case Qt::AccessibleTextRole: return e.subtitle.isEmpty() ? e.title : e.title + QStringLiteral(", ") + e.subtitle;
    case Qt::CheckStateRole:
        // Single pick has no check state, in line with flags(), which leaves out the checkable
        // flag.
        if (singlePick_) return {};
        return selected_.contains(e.id) ? Qt::Checked : Qt::Unchecked;
    case IdRole: return e.id;
    default: return {};
    }
}

Qt::ItemFlags PickerListModel::flags(const QModelIndex& index) const
{
    if (!index.isValid()) return Qt::NoItemFlags;
    return singlePick_ ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable;
}

void PickerListModel::setEntries(QList<PickerEntry> entries)
{
    // The titles' keys outlive a change of the entries when the titles stay.
    QHash<QString, TitleKeys> known;
    // entries_ and keys_ run in parallel, so the keys have to be collected before either list is
    // replaced. Entries with the same title share one record, which fits because the keys depend
    // on the title alone.
    for (qsizetype i = 0; i < entries_.size(); ++i) known.insert(entries_.at(i).title, keys_.at(i));
    beginResetModel();
    entries_ = std::move(entries);
    keys_.clear();
    keys_.reserve(entries_.size());
    for (const PickerEntry& e : std::as_const(entries_)) {
        const auto it = known.constFind(e.title);
        // A new title gets only its lower-case key now; the pinyin waits until matches() needs it.
        keys_.append(it != known.constEnd() ? *it : TitleKeys{.lower = e.title.toLower()});
    }
    // Has to run before the reset ends, as shown_ still holds indexes into the old entries.
    refilter();
    endResetModel();
}

// The query is compared as given with lower-cased titles, so it must be in lower case to match.
void PickerListModel::setQuery(const QString& query)
{
    if (query == query_) return;
    beginResetModel();
    query_ = query;
    refilter();
    endResetModel();
}

void PickerListModel::setSelectedIds(QSet<QString> ids)
{
    if (ids == selected_) return;
    // Works out the ids in exactly one of the two sets. With {a, b} selected and {b, c} coming in,
    // the union {a, b, c} minus the common {b} leaves {a, c}.
    QSet<QString> flipped = ids;
    flipped.unite(selected_);
    flipped.subtract(QSet<QString>(ids).intersect(selected_));
    selected_ = std::move(ids);
    // The selection is stored even when the filter shows nothing; there is just no row to signal.
    if (shown_.isEmpty()) return;
    // Only the rows whose check flips repaint; many at once (all picked) repaint together.
    if (flipped.size() > 8) return emit dataChanged(index(0), index(int(shown_.size()) - 1), {Qt::CheckStateRole});
    for (const QString& id : std::as_const(flipped)) {
        const int row = rowOf(id);
        // A flipped id may be filtered out at the moment, in which case rowOf() gives -1.
        if (row >= 0) emit dataChanged(index(row), index(row), {Qt::CheckStateRole});
    }
}

// Walks the shown rows, so the cost grows with the list, and returns -1 for an id that is unknown
// or filtered out.
int PickerListModel::rowOf(const QString& id) const
{
    for (int row = 0; row < shown_.size(); ++row)
        if (entries_.at(shown_.at(row)).id == id) return row;
    return -1;
}

// As searchMatches: the lower-cased title holds the query, or an ASCII-letter query (blanks
// removed) is in the title's whole pinyin or its initials.
bool PickerListModel::matches(qsizetype entry, const QString& letters)
{
    TitleKeys& keys = keys_[entry];
    if (keys.lower.contains(query_)) return true;
    if (letters.isEmpty()) return false;
    // Reached only when the plain test failed and the query is all letters. The result is kept, so
    // later searches do not convert this title again.
    if (!keys.pinyin) keys.pinyin = pinyinKeysFor(entries_.at(entry).title);
    return keys.pinyin->full.contains(letters) || keys.pinyin->initials.contains(letters);
}

// Replaces shown_ without any signal, so callers wrap it in a model reset. Indexes are added in
// entry order, which means that filtering does not reorder the list.
void PickerListModel::refilter()
{
    shown_.clear();
    shown_.reserve(entries_.size());
    QString letters = query_;
    // "zh ang" becomes "zhang" for the pinyin test. A query with a digit or a Chinese character
    // clears letters, and only the plain title test remains.
    letters.remove(QChar(u' '));
    if (!onlyAsciiLetters(letters)) letters.clear();
    for (qsizetype i = 0; i < entries_.size(); ++i)
        if (query_.isEmpty() || matches(i, letters)) shown_.append(i);
}

// Together with pinyinKeysOf() and addPinyin() this lets the keys be made apart from the model,
// ahead of the first search that needs them.
QStringList PickerListModel::titlesWithoutPinyin() const
{
    QStringList out;
    for (qsizetype i = 0; i < entries_.size(); ++i)
        if (!keys_.at(i).pinyin) out.append(entries_.at(i).title);
    out.removeDuplicates();
    return out;
}

// Matches by title and not by row, so the keys still land correctly if the entries changed after
// the titles were collected. Keys already present stay. No refilter follows, since matches() makes
// the same keys on its own.
void PickerListModel::addPinyin(const QHash<QString, PinyinKeys>& keys)
{
    for (qsizetype i = 0; i < entries_.size(); ++i)
        if (!keys_.at(i).pinyin)
            if (const auto it = keys.constFind(entries_.at(i).title); it != keys.constEnd()) keys_[i].pinyin = *it;
}

QHash<QString, PinyinKeys> pinyinKeysOf(const QStringList& titles)
{
    QHash<QString, PinyinKeys> out;
    out.reserve(titles.size());
    for (const QString& title : titles) out.insert(title, pinyinKeysFor(title));
    return out;
}

// ---- delegate

PickerRowDelegate::PickerRowDelegate(const PickerListModel& model, std::function<const AppPalette&()> palette, QObject* parent)
    : QStyledItemDelegate(parent), model_(model), palette_(std::move(palette))
{
}

void PickerRowDelegate::setAvatarSources(std::shared_ptr<NetworkImageCache> cache, std::shared_ptr<GroupPictures> groups, QWidget* viewport)
{
    cache_ = std::move(cache);
    groups_ = std::move(groups);
    // The viewport is the context object, so the connection ends when the viewport is destroyed. A
    // picture that becomes ready repaints the visible rows.
    if (cache_ && viewport) connect(cache_.get(), &NetworkImageCache::ready, viewport, [viewport] { viewport->update(); });
}

QSize PickerRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const
{
    // The row and the divider under it.
    return {option.rect.width(), kRowBody + 1};
}

QRect PickerRowDelegate::checkBox(const QRect& row)
{
    // QRect::right() is left + width - 1, hence the + 1. In a row from 0 with width 300 the box
    // ends at pixel 283, which leaves 16 free.
    return {row.right() - kPadX - kCheck + 1, row.top() + (kRowBody - kCheck) / 2, kCheck, kCheck};
}

QImage PickerRowDelegate::cachedPhoto(QPainter& p, const QString& url) const
{
    // The ratio of the device being painted on goes with the request; without a device it is 1.0.
    const qreal dpr = p.device() ? p.device()->devicePixelRatioF() : 1.0;
    return UnifiedAvatar::warmOrPrefetch(cache_.get(), requested_, url, kAvatar, dpr);
}

void PickerRowDelegate::paintAvatar(QPainter& p, const QRect& box, const PickerEntry& e, const AppPalette& pal) const
{
    if (e.kind == QLatin1String("group")) {
        // The group's own picture, else the composite of its members; never the minimal style.
        const QString url = Env::resolveFileUrl(e.avatarUrl);
        QImage picture = url.isEmpty() ? QImage() : cachedPhoto(p, url);
        if (picture.isNull() && groups_) picture = groups_->picture(e.id, brightnessOf(pal), false);
        return GroupChatListAvatar::paint(p, QRectF(box), pal, picture);
    }
    if (e.kind == QLatin1String("self")) return SelfNoteAvatar::paint(p, QRectF(box), pal, brightnessOf(pal), minimal_);
    UnifiedAvatarOptions options;
    options.name = e.title;
    options.agent = e.kind == QLatin1String("agent");
    options.size = kAvatar;
    options.avatarUrl = e.avatarUrl;
    AvatarPaintState state;
    state.palette = &pal;
    state.brightness = brightnessOf(pal);
    state.minimalPreference = minimal_;
    // A minimal avatar does without the photo, so none is looked up for it.
    if (!UnifiedAvatar::minimalFor(options, minimal_)) state.photo = cachedPhoto(p, Env::resolveFileUrl(e.avatarUrl));
    UnifiedAvatar::paint(p, QRectF(box), options, state);
}

void PickerRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const int row = index.row();
    const PickerEntry& e = model_.at(row);
    const bool selected = model_.selectedAt(row);
    const AppPalette& pal = palette_();
    const PickerFonts& fonts = pickerFonts();
    QPainter& p = *painter;
    p.save();
    const QRect r(option.rect.left(), option.rect.top(), option.rect.width(), kRowBody);
    p.fillRect(r, selected ? KitRoles::selectedRowFill(pal) : KitRoles::surface(pal));
    if (row == hovered_ && !selected) p.fillRect(r, KitRoles::rowHighlight(pal));
    // The keyboard's row while the list holds the focus: the arrows move it, Space taps it.
    if (option.state & QStyle::State_HasFocus) DesktopRowHighlight::paintBackdrop(p, QRectF(r), false, true, pal);
    if (row + 1 < model_.rowCount())
        p.fillRect(QRect(r.left() + kTitleLeft, r.bottom() + 1, r.width() - kTitleLeft, 1), KitRoles::divider(pal));
    paintAvatar(p, QRect(r.left() + kPadX, r.top() + kPadY, kAvatar, kAvatar), e, pal);

    const QRect check = checkBox(r);
    const PickerCheck::Look look = PickerCheck::lookFor(selected, model_.singlePick(), false);
    if (look != PickerCheck::Look::empty) p.drawPixmap(check.topLeft(), pickerCheckPixmap(look, pal, p.device() ? p.device()->devicePixelRatioF() : 1.0));
    int titleRight = check.left() - 12;
    if (!e.subtitle.isEmpty()) {
        const int w = fonts.subtitleMetrics.horizontalAdvance(e.subtitle) + 1;
        const QRect sub(titleRight - w, r.top(), w, r.height());
        p.setFont(fonts.subtitle);
        p.setPen(KitRoles::textSecondary(pal));
        p.drawText(sub, Qt::AlignVCenter | Qt::AlignLeft, e.subtitle);
        titleRight = sub.left() - 12;
    }
    const QRect title(r.left() + kTitleLeft, r.top(), std::max(0, titleRight - (r.left() + kTitleLeft)), r.height());
    p.setFont(fonts.title);
    p.setPen(KitRoles::textPrimary(pal));
    p.drawText(title, Qt::AlignVCenter | Qt::AlignLeft, fonts.titleMetrics.elidedText(e.title, Qt::ElideRight, title.width()));
    p.restore();
}

// ---- view

PickerListView::PickerListView(QWidget* parent) : TapRowListView(parent)
{
    setFrameShape(QFrame::NoFrame);
    // The selection is the model's set of ids, so the view's own is switched off.
    setSelectionMode(QAbstractItemView::NoSelection);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The rows share one height, so the view need not measure each of them.
    setUniformItemSizes(true);
    setFocusPolicy(Qt::StrongFocus);
    // Without tracking, mouse moves arrive only while a button is held, and a hover could not
    // follow the pointer.
    setMouseTracking(true);
    viewport()->setMouseTracking(true);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    viewport()->setCursor(Qt::PointingHandCursor);
}

// The range check also covers -1, the row of an invalid index, which keyPressEvent() passes on
// when there is no current row.
void PickerListView::tap(int row)
{
    if (!onTap || !model() || row < 0 || row >= model()->rowCount()) return;
    onTap(model()->index(row, 0).data(PickerListModel::IdRole).toString());
}

// Notes the pressed row without tapping it; another button or a press beside the rows notes -1.
// The base handler is not called, so Qt's own press handling does not run.
void PickerListView::mousePressEvent(QMouseEvent* event)
{
    const QModelIndex index = indexAt(event->position().toPoint());
    setPressedRow(event->button() == Qt::LeftButton && index.isValid() ? index.row() : -1);
    // The arrow keys then go on from the row that was pressed.
    if (index.isValid()) setCurrentIndex(index);
    event->accept();
}

void PickerListView::keyPressEvent(QKeyEvent* event)
{
    const int key = event->key();
    if ((key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter) && event->modifiers() == Qt::NoModifier) {
        tap(currentIndex().row());
        event->accept();
        return;
    }
    // Other keys, the arrows among them, keep the list view's own handling.
    QListView::keyPressEvent(event);
}
