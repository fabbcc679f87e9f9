/*
 * Holds, paints and handles input for the contacts list: friends under index letters, together
 * with shortcut rows. The model keeps rows that point by position into a friend list, so each
 * change must keep the rows and that list in step while it tells the view what moved. The delegate
 * reads the model directly for row kinds and friends, and takes hover and selection from a shared
 * look, not from Qt's selection. The view turns presses, keys and menu requests into callbacks and
 * can hold the scroll position while the rows change.
 */
#include "app/features/contacts/presentation/contacts_list_view.h"

#include "app/core/image/network_image_cache.h"
#include "app/core/network/env.h"
#include "app/core/theme/app_palette.h"
#include "app/core/theme/app_theme.h"
#include "app/core/widgets/desktop/desktop_row_ink.h"
#include "app/core/widgets/shared/agent_badge.h"
#include "app/core/widgets/shared/kit_look.h"
#include "app/core/widgets/shared/unified_avatar.h"
#include "app/core/widgets/shared/unread_badge.h"
#include "app/l10n/app_localizations.h"

#include <QContextMenuEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>
#include <optional>

namespace {

using Kind = ContactRow::Kind;

// The left edge of the row text: a 16 pixel margin, the avatar, then a 12 pixel gap.
constexpr int kTextLeft = 16 + ContactsRowDelegate::kAvatar + 12;
constexpr int kNoMatchHeight = 160;

bool isAgent(const Friendship& f) { return f.type == QLatin1String("agent"); }

QString shortcutTitle(Kind kind)
{
    const AppLocalizations& l10n = appL10n();
    switch (kind) {
    case Kind::newFriends: return l10n.contactsNewFriends();
    case Kind::registerAgent: return l10n.agentRegister();
    case Kind::toolsHeader: return l10n.contactsToolsSection();
    case Kind::selfNote: return l10n.chatSelfChatTitle();
    case Kind::noMatch: return l10n.contactsNoMatch();
    // These two take their text from the row itself, so they have no fixed title and fall through
    // to the empty string.
    case Kind::letter:
    case Kind::contact: break;
    }
    return QString();
}

QFont glyphFont(double scale)
{
    QFont font = AppTextStyles::bodyLarge().font(scale);
    // Scales the body size by 1.4 and rounds it: a 16 pixel font gives 22.4, so 22.
    font.setPixelSize(qRound(font.pixelSize() * 1.4));
    return font;
}

// The fonts of the rows, made again only when the text scale changes.
struct RowFonts {
    explicit RowFonts(double s) : scale(s) {}
    // Members are initialised in the order they are declared: the fonts need the scale, the
    // metrics need the fonts and the heights need the metrics. Moving one above what it reads
    // would use an uninitialised value.
    double scale;
    QFont name = AppTextStyles::bodyLarge().font(scale);
    QFont small = AppTextStyles::bodySmall().font(scale);
    QFont glyph = glyphFont(scale);
    QFont badge = kitFont(AppTextStyles::labelSmall(), 600);
    QFontMetrics nameMetrics{name};
    QFontMetrics smallMetrics{small};
    QFontMetrics badgeMetrics{badge};
    // The 8 extra pixels are the 4 above and 4 below the text that paintHeader insets.
    int headerHeight = smallMetrics.height() + 8;
    int nameHeight = nameMetrics.height();
    int smallHeight = smallMetrics.height();
};

// Painting and sizing ask for this per row, so the set is kept between calls. The reference refers
// to the one shared set, which a call after a scale change rebuilds in place.
const RowFonts& rowFonts()
{
    static std::optional<RowFonts> fonts;
    const double scale = AppTextScale::current();
    if (!fonts || fonts->scale != scale) fonts.emplace(scale);
    return *fonts;
}

} // namespace

// Builds the spoken text in a fixed order: name, agent suffix, online suffix, bio. A friend "Ann"
// with the bio "Hiking" who is neither an agent nor online reads "Ann, Hiking".
QString contactRowLabel(const ContactsListModel& model, int r)
{
    const AppLocalizations& l10n = appL10n();
    const ContactRow& row = model.at(r);
    switch (row.kind) {
    case Kind::contact: {
        const Friendship& f = model.friendOf(r);
        QString label = f.displayName();
        if (isAgent(f)) label += l10n.contactsRowAgentSuffix();
        if (f.status == QLatin1String("online")) label += l10n.contactsRowOnlineSuffix();
        if (!f.bio.isEmpty()) label += QStringLiteral(", ") + f.bio;
        return label;
    }
    case Kind::letter: return QString(QChar(row.letter));
    case Kind::newFriends:
        // Uses the same textFor as the painted badge, so the spoken count matches the drawn one;
        // at zero the title stands alone.
        return model.requestCount() > 0
                   ? shortcutTitle(row.kind) + QStringLiteral(", ") + UnreadBadge::textFor(model.requestCount(), std::nullopt)
                   : shortcutTitle(row.kind);
    default: return shortcutTitle(row.kind);
    }
}

// ---- model

QVariant ContactsListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rows_.size()) return {};
    const ContactRow& row = rows_.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
        return row.kind == Kind::contact ? friendOf(index.row()).displayName()
               : row.kind == Kind::letter ? keyOf(index.row())
                                          : shortcutTitle(row.kind);
    case Qt::AccessibleTextRole: return contactRowLabel(*this, index.row());
    case Qt::AccessibleDescriptionRole: return row.kind == Kind::contact ? appL10n().contactsViewProfile() : QString();
    case KindRole: return int(row.kind);
    case KeyRole: return keyOf(index.row());
    default: return {};
    }
}

Qt::ItemFlags ContactsListModel::flags(const QModelIndex& index) const
{
    if (!index.isValid()) return Qt::NoItemFlags;
    const Kind kind = rows_.at(index.row()).kind;
    // Headings and the "no match" line stay enabled but cannot be selected.
    if (kind == Kind::letter || kind == Kind::toolsHeader || kind == Kind::noMatch) return Qt::ItemIsEnabled;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

// The row must be in range. Shortcut rows give an empty key, since their kind alone identifies
// them.
QString ContactsListModel::keyOf(int row) const
{
    const ContactRow& r = rows_.at(row);
    if (r.kind == Kind::contact) return friends_.at(r.friendAt).id;
    if (r.kind == Kind::letter) return QString(QChar(r.letter));
    return QString();
}

// Finds a friend's row by binary search over byId_, row numbers ordered by friend id, which is
// built on the first lookup. If rows 5, 6 and 8 hold the ids b, c and a, byId_ is 8, 5, 6 and a
// search for b gives 5. It stores row numbers, so it holds only while the rows stay where they
// are.
int ContactsListModel::rowOfContact(const QString& id) const
{
    const auto idOf = [this](qint32 row) -> const QString& { return friends_.at(rows_.at(row).friendAt).id; };
    if (!byIdKnown_) {
        byId_.clear();
        for (qint32 i = 0; i < rows_.size(); ++i)
            if (rows_.at(i).kind == Kind::contact) byId_.push_back(i);
        std::sort(byId_.begin(), byId_.end(), [&](qint32 a, qint32 b) { return idOf(a) < idOf(b); });
        byId_.shrink_to_fit();
        byIdKnown_ = true;
    }
    const auto it = std::lower_bound(byId_.begin(), byId_.end(), id, [&](qint32 row, const QString& want) { return idOf(row) < want; });
    // lower_bound stops at the first id not less than the wanted one, which may be another friend,
    // so the id is compared again.
    return it != byId_.end() && idOf(*it) == id ? *it : -1;
}

// Gives the first row of the kind, which identifies a row only for kinds that appear once.
int ContactsListModel::rowOf(ContactRow::Kind kind) const
{
    for (int i = 0; i < rows_.size(); ++i)
        if (rows_.at(i).kind == kind) return i;
    return -1;
}

void ContactsListModel::setRequestCount(int count)
{
    if (count == requestCount_) return;
    // Stored even when no "New friends" row is present, so the row shows the right count if it
    // comes later.
    requestCount_ = count;
    if (const int row = rowOf(Kind::newFriends); row >= 0) emit dataChanged(index(row), index(row));
}

// Replaces the contents by touching just the middle that differs: it counts equal rows from the
// start (head) and from the end (tail), removes the old rows between them and inserts the new
// ones. From A, b, c, d to A, b, x, d, head is 2 and tail is 1, so row 2 is removed and a new row
// 2 inserted. The rows that stay keep their place in the view.
void ContactsListModel::setRows(QList<ContactRow> rows, FriendList friends)
{
    rowsMoved();
    // The same row: the same kind and key, whichever list each points into.
    const auto same = [&](const ContactRow& was, const ContactRow& now) {
        if (was.kind != now.kind) return false;
        if (was.kind == Kind::letter) return was.letter == now.letter;
        return was.kind != Kind::contact || friends_.at(was.friendAt).id == friends.at(now.friendAt).id;
    };
    const qsizetype oldSize = rows_.size();
    const qsizetype newSize = rows.size();
    qsizetype head = 0;
    while (head < oldSize && head < newSize && same(rows_[head], rows[head])) ++head;
    // The tail may not run into the head. Appending one row to an unchanged list of 3 gives head
    // 3, tail 0 and a single insert at row 3.
    qsizetype tail = 0;
    while (tail < oldSize - head && tail < newSize - head && same(rows_[oldSize - 1 - tail], rows[newSize - 1 - tail])) ++tail;
    const qsizetype oldEnd = oldSize - tail;
    const qsizetype newEnd = newSize - tail;
    // The kept rows repaint when their friend changed (a new name, bio or presence).
    std::vector<int> changed;
    for (qsizetype i = 0; i < newSize; ++i) {
        if (i >= head && i < newEnd) continue;
        // Tail rows line up from the end: with 10 old rows and 12 new ones, new row 11 is old row
        // 9. The comparison has to happen here, while both friend lists still exist.
        const ContactRow& was = rows_[i < head ? i : i - newSize + oldSize];
        if (was.kind == Kind::contact && !(friends_.at(was.friendAt) == friends.at(rows[i].friendAt))) changed.push_back(int(i));
    }
    if (oldEnd > head) {
        beginRemoveRows({}, int(head), int(oldEnd - 1));
        rows_.remove(head, oldEnd - head);
        endRemoveRows();
    }
    // What stays points into the new list from here on.
    for (qsizetype i = 0; i < head; ++i) rows_[i] = rows[i];
    // After the removal the kept tail begins at head in rows_, but at newEnd in the new list.
    for (qsizetype i = 0; i < tail; ++i) rows_[head + i] = rows[newEnd + i];
    // The kept rows already carry the new positions, so the list they point into has to change
    // before the next signal goes out.
    friends_ = std::move(friends);
    if (newEnd > head) {
        beginInsertRows({}, int(head), int(newEnd - 1));
        if (rows_.isEmpty()) {
            // Nothing kept (a first listing, a search's hits): the new list is taken as it is.
            // Inserting thousands of rows into an empty list left it with half as much again spare.
            rows_ = std::move(rows);
        } else {
            // Opens the gap with blank rows in one move, then fills it, so the tail is shifted
            // once.
            rows_.insert(head, newEnd - head, ContactRow());
            std::copy(rows.cbegin() + head, rows.cbegin() + newEnd, rows_.begin() + head);
            // Gives memory back when the spare exceeds a quarter of the rows plus 64; with 1000
            // rows that is more than 314 unused slots.
            if (rows_.capacity() - rows_.size() > rows_.size() / 4 + 64) rows_.squeeze();
        }
        endInsertRows();
    }
    // These are row numbers of the finished list, so they can be reported only after the removal
    // and the insert.
    for (int i : changed) emit dataChanged(index(i), index(i));
    rowsMoved();
}

// Asks the index where the friend's keys place him and accepts that row only if the id matches.
// The friend passed in must be in the state the rows are ordered by: the old one before a rename,
// the new one after.
int ContactsListModel::findContact(ContactIndex& index, const Friendship& f) const
{
    const qsizetype at = index.placeIn(rows_, friends_, f);
    if (at < rows_.size() && rows_.at(at).kind == Kind::contact && friends_.at(rows_.at(at).friendAt).id == f.id) return int(at);
    // Not where his keys say (rows set by hand): looked for by id.
    return rowOfContact(f.id);
}

// Does nothing for a friend without a row. With the letter B at row 4, its one friend at row 5 and
// the letter C at row 6, rows 4 and 5 go together, so no heading stays behind without friends.
void ContactsListModel::removeContact(ContactIndex& index, const Friendship& f)
{
    const int at = findContact(index, f);
    if (at < 0) return;
    // The last of a letter takes the letter with him.
    const bool lastOfLetter =
        at > 0 && rows_.at(at - 1).kind == Kind::letter && (at + 1 == rows_.size() || rows_.at(at + 1).kind == Kind::letter);
    const int first = lastOfLetter ? at - 1 : at;
    beginRemoveRows({}, first, at);
    rows_.remove(first, at - first + 1);
    // Comes before endRemoveRows, because listeners to that signal may query the model at once.
    rowsMoved();
    endRemoveRows();
}

// Adds a row for friends_.at(friendAt), so friends_ must already be the list after the change.
// When the row above belongs to another letter, or is no letter or contact at all, the friend's
// letter heading goes in with him.
void ContactsListModel::insertContact(ContactIndex& index, qsizetype friendAt)
{
    const Friendship& f = friends_.at(friendAt);
    const int at = int(index.placeIn(rows_, friends_, f));
    const char16_t letter = index.letterOf(f);
    const ContactRow* above = at > 0 ? &rows_.at(at - 1) : nullptr;
    // Settled before the insert, since inserting may move the rows in memory and leave the pointer
    // above dangling.
    const bool letterShown = above && ((above->kind == Kind::letter && above->letter == letter) ||
                                       (above->kind == Kind::contact && index.letterOf(friends_.at(above->friendAt)) == letter));
    ContactRow row;
    // The kind is left at the default of a new ContactRow, so that default has to be a contact.
    row.friendAt = qint32(friendAt);
    beginInsertRows({}, at, letterShown ? at : at + 1);
    if (letterShown) {
        rows_.insert(at, row);
    } else {
        ContactRow header;
        header.kind = Kind::letter;
        header.letter = letter;
        // Inserts two copies of the heading and overwrites the second with the friend, which
        // shifts the rows below once.
        rows_.insert(at, 2, header);
        rows_[at + 1] = row;
    }
    rowsMoved();
    endInsertRows();
}

// Carries single friend changes into the rows in a strict order: departures and renamed friends
// leave, the remaining rows are pointed into the new list, then renamed and new friends are
// placed. The rows must point into change.before on entry. A friend renamed from "Ann" to "Zoe"
// thus leaves his old place and is inserted again where the new name belongs.
void ContactsListModel::applyChange(ContactIndex& index, const FriendsChange& change)
{
    // Rows leave while they still point into the list before.
    for (qsizetype at : change.gone) removeContact(index, change.before.at(at));
    for (const auto& [before, after] : change.changed)
        if (change.before.at(before).displayName() != change.after.at(after).displayName()) removeContact(index, change.before.at(before));
    // A row whose friend left unseen (rows set by hand) goes; the rest then point into the list after.
    for (qsizetype i = rows_.size() - 1; i >= 0; --i) {
        // Walking from the end keeps the numbers of the rows still to be visited valid after a
        // removal.
        if (rows_[i].kind != Kind::contact || change.placeAfter(rows_[i].friendAt) >= 0) continue;
        beginRemoveRows({}, int(i), int(i));
        rows_.remove(i);
        endRemoveRows();
    }
    // Every contact left has a place in the new list, as the loop above removed the others. No
    // signal goes out between this step and the change of friends_, so no listener sees a row
    // paired with the wrong friend.
    for (ContactRow& row : rows_)
        if (row.kind == Kind::contact) row.friendAt = qint32(change.placeAfter(row.friendAt));
    friends_ = change.after;
    rowsMoved();
    for (const auto& [before, after] : change.changed) {
        if (change.before.at(before).displayName() != change.after.at(after).displayName()) {
            insertContact(index, after);
            continue;
        }
        const int at = findContact(index, change.after.at(after));
        // The parameter index hides the model's method of that name, hence this->index. With the
        // same display name the friend keeps his row and is just repainted.
        if (at >= 0) emit dataChanged(this->index(at), this->index(at));
    }
    // Friends go in one at a time, so each is placed among those inserted before him.
    for (qsizetype at : change.came) insertContact(index, at);
}

// ---- delegate

ContactsRowDelegate::ContactsRowDelegate(const ContactsListModel& model, const ContactsListLook& look,
                                         std::function<const AppPalette&()> palette, QObject* parent)
    : QStyledItemDelegate(parent), model_(model), look_(look), palette_(std::move(palette))
{
}

void ContactsRowDelegate::setAvatarSource(std::shared_ptr<NetworkImageCache> cache, QWidget* viewport)
{
    cache_ = std::move(cache);
    // Repaints when the cache reports a picture ready, so photos missing from an earlier paint
    // appear. With the viewport as context, the connection ends when the viewport is destroyed.
    if (cache_ && viewport) connect(cache_.get(), &NetworkImageCache::ready, viewport, [viewport] { viewport->update(); });
}

// Heights depend on the row's kind, and the paint methods lay out within them; change a height
// here together with its drawing.
QSize ContactsRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const int w = option.rect.width();
    switch (model_.at(index.row()).kind) {
    case Kind::contact: return {w, kContactRowHeight};
    // "New friends" carries the divider under it.
    case Kind::newFriends: return {w, kShortcutRowHeight + 1};
    case Kind::registerAgent:
    case Kind::selfNote: return {w, kShortcutRowHeight};
    case Kind::letter:
    case Kind::toolsHeader: return {w, rowFonts().headerHeight};
    case Kind::noMatch: return {w, kNoMatchHeight};
    }
    return {w, kContactRowHeight};
}

void ContactsRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const ContactRow& row = model_.at(index.row());
    const AppPalette& pal = palette_();
    QPainter& p = *painter;
    // Pens, fonts, brushes and the antialiasing hint set for one row must not carry over to the
    // next, so the state is saved here and restored at the end.
    p.save();
    const QRect r = option.rect;
    switch (row.kind) {
    case Kind::contact: paintContact(p, r, model_.friendOf(index.row()), index.row() == look_.hoveredRow, pal); break;
    case Kind::letter: paintHeader(p, r, QString(QChar(row.letter)), pal); break;
    case Kind::toolsHeader: paintHeader(p, r, shortcutTitle(row.kind), pal); break;
    case Kind::noMatch:
        p.setFont(rowFonts().small);
        p.setPen(KitRoles::textSecondary(pal));
        p.drawText(r, Qt::AlignCenter, shortcutTitle(row.kind));
        break;
    default: paintShortcut(p, r, row, index.row() == look_.hoveredRow, pal); break;
    }
    p.restore();
}

void ContactsRowDelegate::paintHeader(QPainter& p, const QRect& r, const QString& text, const AppPalette& pal) const
{
    p.fillRect(r, KitRoles::mutedFill(pal));
    p.setPen(KitRoles::textSecondary(pal));
    p.setFont(rowFonts().small);
    p.drawText(r.adjusted(16, 4, -16, -4), Qt::AlignLeft | Qt::AlignVCenter, text);
}

void ContactsRowDelegate::paintShortcut(QPainter& p, const QRect& full, const ContactRow& row, bool hovered, const AppPalette& pal) const
{
    const RowFonts& fonts = rowFonts();
    QRect r = full;
    if (row.kind == Kind::newFriends) {
        // Leaves the extra pixel at the bottom to the divider, so highlight, glyph and title sit
        // as in the other shortcut rows.
        r.setHeight(kShortcutRowHeight);
        p.setPen(QPen(KitRoles::divider(pal), 1));
        // The half pixel centres the 1 pixel pen on the row's last pixel line.
        p.drawLine(QPointF(16, full.bottom() + 0.5), QPointF(full.right() + 1, full.bottom() + 0.5));
    }
    DesktopRowHighlight::paintBackdrop(p, QRectF(r), hovered, false, pal);
    const QRect lead(r.left() + 16, r.top() + 8, kAvatar, kAvatar);
    if (row.kind == Kind::selfNote) {
        // Dark or light is judged from the background colour itself: a lightness below 128 counts
        // as dark.
        const Brightness brightness = pal.background().lightness() < 128 ? Brightness::dark : Brightness::light;
        SelfNoteAvatar::paint(p, QRectF(lead), pal, brightness, look_.minimal);
    } else {
        p.setFont(fonts.glyph);
        p.setPen(KitRoles::accent(pal));
        p.drawText(lead, Qt::AlignCenter, row.kind == Kind::newFriends ? QStringLiteral("+") : QStringLiteral("✦"));
    }
    int right = r.right() - 16;
    if (row.kind == Kind::newFriends && model_.requestCount() > 0) {
        const QString count = UnreadBadge::textFor(model_.requestCount(), std::nullopt);
        const QFontMetrics& fm = fonts.badgeMetrics;
        // The badge grows with its text but never below the ring minimum in either direction.
        const int h = std::max(KitLook::kBadgeRingMin, fm.height() + 2);
        const int w = std::max(KitLook::kBadgeRingMin, fm.horizontalAdvance(count) + 8);
        // QRect::right() is the last pixel inside, hence the + 1: with right 283 and width 20 the
        // badge starts at 264 and covers 264 to 283.
        const QRectF badge(right - w + 1, r.center().y() - h / 2.0, w, h);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(KitRoles::accent(pal));
        // Fully round ends up to a height of 20, then a fixed corner: a height of 18 gives 9 and a
        // height of 24 gives 10.
        const double radius = std::min(10.0, h / 2.0);
        p.drawRoundedRect(badge, radius, radius);
        p.setFont(fonts.badge);
        p.setPen(KitRoles::onAccent(pal));
        p.drawText(badge, Qt::AlignCenter, count);
        // The title ends clear of the badge, at least 12 pixels before it.
        right -= w + 12;
    }
    const QRect title(r.left() + kTextLeft, r.top(), right - (r.left() + kTextLeft), r.height());
    p.setFont(fonts.name);
    p.setPen(KitRoles::textPrimary(pal));
    p.drawText(title, Qt::AlignLeft | Qt::AlignVCenter, fonts.nameMetrics.elidedText(shortcutTitle(row.kind), Qt::ElideRight, title.width()));
}

// Asks for the photo at the pixel ratio of the device being painted on, so it suits a high-density
// screen. It is called during painting; the cache's ready signal brings the repaint.
QImage ContactsRowDelegate::cachedPhoto(QPainter& p, const QString& url) const
{
    const qreal dpr = p.device() ? p.device()->devicePixelRatioF() : 1.0;
    return UnifiedAvatar::warmOrPrefetch(cache_.get(), requested_, url, kAvatar, dpr);
}

void ContactsRowDelegate::paintContact(QPainter& p, const QRect& r, const Friendship& f, bool hovered, const AppPalette& pal) const
{
    const ContactSelection& s = look_.selection;
    const bool selected = s.selected.contains(f.id);
    const bool open = s.open == f.id;
    // Open, picked and hovered rows share the highlight; the focus mark needs a row that is picked
    // and also holds the selection's focus.
    DesktopRowHighlight::paintBackdrop(p, QRectF(r), open || selected || hovered, selected && s.focused == f.id, pal);

    const bool agent = isAgent(f);
    const QString shown = f.displayName();
    UnifiedAvatarOptions options;
    options.name = shown.isEmpty() ? QStringLiteral("?") : shown;
    options.agent = agent;
    options.size = kAvatar;
    // Presence is passed for agents alone; for a person the id stays empty and the online state is
    // not asked for.
    options.presenceUserId = agent ? f.id : QString();
    options.avatarUrl = f.avatarUrl;
    options.toneKey = f.id;
    AvatarPaintState state;
    state.palette = &pal;
    state.brightness = pal.background().lightness() < 128 ? Brightness::dark : Brightness::light;
    state.minimalPreference = look_.minimal;
    if (agent && online_) state.online = online_(f.id);
    // The minimal avatar shows no photo, so none is requested for it.
    if (!UnifiedAvatar::minimalFor(options, state.minimalPreference)) state.photo = cachedPhoto(p, Env::resolveFileUrl(f.avatarUrl));
    const QRect avatar(r.left() + 16, r.top() + (r.height() - kAvatar) / 2, kAvatar, kAvatar);
    UnifiedAvatar::paint(p, QRectF(avatar), options, state);

    const RowFonts& fonts = rowFonts();
    const int left = r.left() + kTextLeft;
    const int width = r.right() - 16 - left;
    // Name and bio are centred as one block. With a name of 20 pixels, a bio of 16 and a row of
    // 56, the block is 38 high and starts at 9; without a bio it is 20 high and starts at 18.
    const int block = fonts.nameHeight + (f.bio.isEmpty() ? 0 : 2 + fonts.smallHeight);
    const int top = r.top() + (r.height() - block) / 2;
    int nameWidth = width;
    QSize badge;
    if (agent) {
        badge = AgentBadge::sizeFor(appL10n().agentKindGeneric());
        // Keeps 6 pixels between name and badge; the floor of 0 covers a list too narrow for the
        // badge.
        nameWidth = std::max(0, width - badge.width() - 6);
    }
    const QFontMetrics& nameMetrics = fonts.nameMetrics;
    const QString name = nameMetrics.elidedText(shown, Qt::ElideRight, nameWidth);
    p.setFont(fonts.name);
    p.setPen(KitRoles::textPrimary(pal));
    p.drawText(QRect(left, top, nameWidth, fonts.nameHeight), Qt::AlignLeft | Qt::AlignVCenter, name);
    if (agent) {
        // At the line's end, the name taking what it leaves.
        const int x = left + width - badge.width();
        AgentBadge::paintBadge(p, QRectF(x, top + (fonts.nameHeight - badge.height()) / 2.0, badge.width(), badge.height()), appL10n().agentKindGeneric(), pal);
    }
    if (!f.bio.isEmpty()) {
        p.setFont(fonts.small);
        p.setPen(KitRoles::textSecondary(pal));
        // The bio runs the full width, since the agent badge stands on the name's line.
        const QRect line(left, top + fonts.nameHeight + 2, width, fonts.smallHeight);
        p.drawText(line, Qt::AlignLeft | Qt::AlignVCenter, fonts.smallMetrics.elidedText(f.bio, Qt::ElideRight, width));
    }
}

// ---- view

ContactsListView::ContactsListView(QWidget* parent) : TapRowListView(parent)
{
    setFrameShape(QFrame::NoFrame);
    // Picked and open contacts live in the look and are painted by the delegate, so Qt's own
    // selection is switched off.
    setSelectionMode(QAbstractItemView::NoSelection);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Headings, shortcuts and contacts differ in height; uniform sizes would measure one row and
    // apply it to the rest.
    setUniformItemSizes(false);
    setFocusPolicy(Qt::StrongFocus);
    // Without tracking, move events arrive only while a button is held, and hovering could not be
    // followed.
    setMouseTracking(true);
    viewport()->setMouseTracking(true);
    // The page scrolls to the keyboard's row itself, on its own clock.
    setAutoScroll(false);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    viewport()->setCursor(Qt::PointingHandCursor);
}

// Runs the change and then scrolls so that the row at the top stays at the same height on screen.
// If that row was at -12 and a 56 pixel row came in above it, it is now at 44 and the bar moves by
// 44 - (-12) = 56. The change must leave the model object alive, as it is used again afterwards.
void ContactsListView::keepingTopRow(const std::function<void()>& change)
{
    auto* contacts = qobject_cast<ContactsListModel*>(model());
    QScrollBar* bar = verticalScrollBar();
    // A list scrolled fully up has no anchor, so rows arriving at its top come into view.
    const QModelIndex top = contacts && bar->value() > 0 ? indexAt(QPoint(1, 1)) : QModelIndex();
    // The row by its kind and key: the rows may point into another list after the change.
    Kind anchorKind = Kind::contact;
    QString anchorKey;
    int offset = 0;
    if (top.isValid()) {
        anchorKind = contacts->at(top.row()).kind;
        anchorKey = contacts->keyOf(top.row());
        offset = visualRect(top).top();
    }
    change();
    if (!top.isValid()) return;
    int row = -1;
    // Looks within 8 rows of the old place first, which covers small changes cheaply. A contact
    // that moved further is found by id; a heading or shortcut that did leaves the scroll position
    // alone.
    for (int i = std::max(0, top.row() - 8); row < 0 && i < contacts->rowCount() && i <= top.row() + 8; ++i)
        if (contacts->at(i).kind == anchorKind && contacts->keyOf(i) == anchorKey) row = i;
    if (row < 0 && anchorKind == Kind::contact) row = contacts->rowOfContact(anchorKey);
    if (row < 0) return;
    const int now = rowRect(row).top();
    if (now != offset) bar->setValue(bar->value() + now - offset);
}

// The press is handled here without the base class, so Qt's current row does not follow the mouse.
// A left press just notes the row and opens nothing yet.
void ContactsListView::mousePressEvent(QMouseEvent* event)
{
    setFocus(Qt::MouseFocusReason);
    const QModelIndex index = indexAt(event->position().toPoint());
    setPressedRow(-1);
    menuFromPress_ = false;
    if (event->button() == Qt::RightButton) {
        // A right-click leaves the selection and the open contact as they are.
        menuFromPress_ = index.isValid();
        if (index.isValid() && onMenu) onMenu(index.row(), event->globalPosition().toPoint());
    } else if (event->button() == Qt::LeftButton && index.isValid()) {
        setPressedRow(index.row());
    }
    event->accept();
}

void ContactsListView::keyPressEvent(QKeyEvent* event)
{
    // The page's handler has first say; the list's own keys work only when it is unset or returns
    // false.
    if (onKey && onKey(event)) {
        event->accept();
        return;
    }
    QListView::keyPressEvent(event);
}

void ContactsListView::contextMenuEvent(QContextMenuEvent* event)
{
    // The right press opened the menu already; the window system's menu event that follows it
    // opens nothing more.
    if (event->reason() == QContextMenuEvent::Mouse) {
        const bool opened = menuFromPress_;
        // The flag covers one event, so a later mouse menu event is judged by itself.
        menuFromPress_ = false;
        const QModelIndex index = indexAt(event->pos());
        if (!opened && index.isValid() && onMenu) onMenu(index.row(), event->globalPos());
    } else if (onMenu) {
        // A menu asked for without the mouse has no row under a pointer, so -1 and a null point
        // leave the choice of row and place to the receiver.
        onMenu(-1, QPoint());
    }
    // Accepted in every case, so the request does not travel on to the parent widget.
    event->accept();
}
