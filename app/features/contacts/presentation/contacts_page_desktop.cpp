/*
 * Runs the contacts page on the desktop: friends from a provider become rows through the index, go
 * into the model and are painted by the delegate from the shared look_. Clicks and keys compute a
 * new selection, write it to the providers, and return through their listeners to
 * selectionChanged, which refreshes look_ and repaints. A friends update edits the rows in place
 * when it can and lists them anew otherwise. Whoever changes the rows must also reset
 * shownIdsKnown_, since the arrows, ranges and select-all work on that cached order. Work that
 * outlives a call runs as a coroutine holding a QPointer to the page.
 */
#include "app/features/contacts/presentation/contacts_page_desktop.h"

#include "app/core/image/network_image_cache.h"
#include "app/core/providers/auth_provider.h"
#include "app/core/providers/preferences/avatar_style_notifiers.h"
#include "app/core/providers/presence_provider.h"
#include "app/core/providers/tab_double_tap_provider.h"
#include "app/core/router/app_router.h"
#include "app/core/router/app_routes.h"
#include "app/core/router/desktop_layout.h"
#include "app/core/shell/app_palette_context.h"
#include "app/core/shell/profile_doors.h"
#include "app/core/widgets/desktop/desktop_context_menu.h"
#include "app/core/widgets/desktop/desktop_search_field.h"
#include "app/core/widgets/desktop/modal_navigation.h"
#include "app/core/widgets/desktop/refresh_flash_indicator.h"
#include "app/core/widgets/shared/app_snack.h"
#include "app/core/widgets/shared/kit_icons.h"
#include "app/core/widgets/shared/resilient_copy.h"
#include "app/core/widgets/shared/status_views.h"
#include "app/core/widgets/shared/unread_badge.h"
#include "app/features/chat/logic/chat_list/chat_list_derived.h"
#include "app/features/contacts/logic/block_filtered_providers.h"
#include "app/features/contacts/logic/friends_provider.h"
#include "app/features/contacts/presentation/contacts_list_accessible.h"
#include "app/features/contacts/presentation/friend_requests_desktop.h"
#include "app/l10n/app_localizations.h"
#include "platform/async/fire_and_forget.h"
#include "platform/async/worker.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPointer>
#include <QScrollBar>
#include <QSet>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace {

constexpr int kRowScrollMs = 150;
constexpr int kTopScrollMs = 320;
const QString kContactsPath = QStringLiteral("/contacts");

using Kind = ContactRow::Kind;

} // namespace

// Joins the four selection providers into one value, so that the selection functions can take a
// state and return the next one without touching providers. It is a snapshot: read it again after
// a write or an await.
ContactSelection readContactSelection(ProviderContainer& scope)
{
    return {.open = scope.read(selectedContactProvider),
            .selected = scope.read(selectedContactsProvider),
            .anchor = scope.read(selectedContactAnchorProvider),
            .focused = scope.read(focusedContactRowProvider)};
}

// Writes back only the parts that differ, so a provider whose part stays the same is not set and a
// click that moves just the focus sets one provider, not four. The opened contact goes last, after
// the selected ids, the anchor and the focus have been written.
void writeContactSelection(ProviderContainer& scope, const ContactSelection& next)
{
    const ContactSelection now = readContactSelection(scope);
    if (now.selected != next.selected) scope.read(selectedContactsProvider.notifier)->setState(next.selected);
    if (now.anchor != next.anchor) scope.read(selectedContactAnchorProvider.notifier)->setState(next.anchor);
    if (now.focused != next.focused) scope.read(focusedContactRowProvider.notifier)->setState(next.focused);
    if (now.open != next.open) scope.read(selectedContactProvider.notifier)->setState(next.open);
}

// The tween's callback uses list_, which is made in the body, so nothing may start a scroll before
// the list exists. The listeners are added after the widgets for the same reason: their callbacks
// reach into the list, the model and the stack.
ContactsPageDesktop::ContactsPageDesktop(ProviderContainer& scope, AppRouter& router, ContactsPageOpeners openers, QWidget* parent)
    : QWidget(parent), scope_(scope), router_(router), openers_(std::move(openers)), scrollTween_([this] {
          list_->verticalScrollBar()->setValue(qRound(scrollTween_.value()));
      })
{
    setObjectName(QStringLiteral("contacts-page"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 8, 0, 0);
    column->setSpacing(8);
    search_ = new DesktopSearchField({.hint = appL10n().contactsListSearchHint()}, body);
    search_->setObjectName(QStringLiteral("contacts-search"));
    auto* searchRow = new QHBoxLayout;
    searchRow->setContentsMargins(12, 0, 12, 0);
    searchRow->addWidget(search_);
    column->addLayout(searchRow);
    // The raw text goes in, spaces included; setQuery does the trimming.
    connect(search_->field(), &QLineEdit::textChanged, this, [this](const QString& text) { setQuery(text); });

    auto* holder = new QWidget(body);
    stack_ = new QStackedLayout(holder);
    list_ = new ContactsListView(holder);
    list_->setObjectName(QStringLiteral("contacts-list"));
    list_->setAccessibleName(appL10n().contactsSectionHeader());
    // The accessibility layer and the delegate both look at this one look_, so a change to it
    // needs no hand-over, only a repaint.
    installContactsListAccessibility(list_, &look_);
    // Model and delegate are children of the list and are deleted with it.
    model_ = new ContactsListModel(list_);
    list_->setModel(model_);
    look_.minimal = scope_.read(minimalAvatarProvider);
    delegate_ = new ContactsRowDelegate(*model_, look_, [this]() -> const AppPalette& { return AppPaletteContext::palette(this); }, list_);
    delegate_->setAvatarSource(scope_.read(networkImageCacheProvider), list_->viewport());
    // Presence is read at the moment a row is painted. The subscriptions made in followAgents
    // carry no state into the delegate; they only ask for the repaint.
    delegate_->setPresence([this](const QString& id) { return scope_.read(presenceProvider(id)).online; });
    list_->setItemDelegate(delegate_);
    list_->onClick = [this](int row, Qt::KeyboardModifiers m) { clickRow(row, m); };
    list_->onMenu = [this](int row, QPoint at) { showMenu(row, at); };
    list_->onKey = [this](QKeyEvent* e) { return handleKey(e); };
    list_->onHover = [this](int row) { look_.hoveredRow = row; };
    stack_->addWidget(list_);
    // The data builder gives an empty widget because the stack shows the list instead as soon as
    // there are friends; this view is on top only when there is no list to show.
    status_ = new AsyncValueView<QList<Friendship>>(
        scope_.read(visibleFriendsProvider), {.data = [](const QList<Friendship>&) { return new QWidget; }, .fillViewport = true}, holder);
    stack_->addWidget(status_);
    column->addWidget(holder, 1);
    outer->addWidget(new RefreshFlashIndicator(scope_, body, this));

    const auto resync = [this](const auto&) { selectionChanged(); };
    subs_.push_back(scope_.listen(selectedContactProvider, resync));
    subs_.push_back(scope_.listen(selectedContactsProvider, resync));
    subs_.push_back(scope_.listen(selectedContactAnchorProvider, resync));
    subs_.push_back(scope_.listen(focusedContactRowProvider, resync));
    subs_.push_back(scope_.listen(minimalAvatarProvider, [this](const bool& minimal) {
        look_.minimal = minimal;
        list_->viewport()->update();
    }));
    subs_.push_back(scope_.listen(visibleFriendsProvider, [this](const AsyncValue<QList<Friendship>>& next) { setFriends(next); }));
    subs_.push_back(scope_.listen(
        visibleFriendRequestsProvider,
        [this](const AsyncValue<FriendRequestList>& next) {
            model_->setRequestCount(next.hasValue() ? static_cast<int>(next.valueOrNull()->size()) : 0);
        },
        true));
    // The count so far is the baseline, so taps made before the page existed do not scroll it. The
    // listener hears of taps on other tabs too: with a baseline of 2, a map that still says 2 for
    // this path does nothing, and 3 scrolls to the top.
    doubleTaps_ = scope_.read(tabDoubleTapProvider).value(kContactsPath, 0);
    subs_.push_back(scope_.listen(tabDoubleTapProvider, [this](const QHash<QString, int>& taps) {
        const int now = taps.value(kContactsPath, 0);
        if (now == doubleTaps_) return;
        doubleTaps_ = now;
        scrollToTop();
    }));
    // setFriends reaches selectionChanged only when there is a friends list, so while the friends
    // are still loading this is the read that fills the look.
    look_.selection = readContactSelection(scope_);
    setFriends(scope_.read(visibleFriendsProvider));
}

ContactsPageDesktop::~ContactsPageDesktop() = default;

// Takes each new state of the friends. With a list it updates the rows, the presence subscriptions
// and the pinyin, then shows the list; without one it shows the status view and leaves the model's
// rows as they are.
void ContactsPageDesktop::setFriends(const AsyncValue<QList<Friendship>>& value)
{
    status_->setValue(value);
    if (const QList<Friendship>* friends = value.valueOrNull()) {
        // A few friends more, fewer or changed edit their rows; a reload lists them again.
        const std::optional<FriendsChange> change = grouped_ ? friendsChangeBetween(friends_, *friends) : std::nullopt;
        // The comparison above needs the old list, so friends_ is replaced only now. Both branches
        // below rely on the new one: rebuildRows lists from it and applyChange prunes the index by
        // it.
        friends_ = *friends;
        if (change) applyChange(*change);
        else rebuildRows();
        followAgents();
        fillPinyin();
        stack_->setCurrentWidget(list_);
    } else {
        // The rows wait behind the loading view for the list to come back; none is shown meanwhile.
        shownIds_.clear();
        // Marking the emptied list as known keeps shownIds() from filling it again out of the rows
        // the model still holds, so the arrows and select-all find no contacts behind the loading
        // view.
        shownIdsKnown_ = true;
        stack_->setCurrentWidget(status_);
    }
}

void ContactsPageDesktop::setQuery(const QString& text)
{
    // The clear button follows the raw text and the query the trimmed one. A field holding two
    // spaces offers the button while the query stays empty, and typing a space after "an" leaves
    // the rows untouched.
    search_->setShowClear(!text.isEmpty());
    const QString trimmed = text.trimmed();
    if (trimmed == query_) return;
    const bool wasSearching = !query_.isEmpty();
    query_ = trimmed;
    // A new result list starts at its top; the whole list comes back where it was left.
    if (!wasSearching || query_.isEmpty()) list_->verticalScrollBar()->setValue(0);
    // A row names its friend by position in the list, so the rows and the very list they were made
    // from must be handed over together.
    model_->setRows(index_.rows(friends_, query_), friends_);
    // Only the rows of an empty query have the grouping that the model's applyChange edits. While
    // a search is on, this being false makes setFriends list the rows again instead.
    grouped_ = query_.isEmpty();
    shownIdsKnown_ = false;
    selectionChanged();
}

// Lists all rows anew for the current query, searching or not, and holds the top row in place,
// since this runs on a friends update and not on the user's own action.
void ContactsPageDesktop::rebuildRows()
{
    list_->keepingTopRow([this] { model_->setRows(index_.rows(friends_, query_), friends_); });
    grouped_ = query_.isEmpty();
    shownIdsKnown_ = false;
    selectionChanged();
}

// Needs grouped rows made from change.before; setFriends ensures this by comparing lists only
// while grouped_ is set.
void ContactsPageDesktop::applyChange(const FriendsChange& change)
{
    list_->keepingTopRow([&] { model_->applyChange(index_, change); });
    // Pruning waits until the model is done, because the model is handed the index to find the
    // rows of friends who are leaving.
    index_.prune(friends_);
    shownIdsKnown_ = false;
    selectionChanged();
}

// The ids of the contact rows in the order on screen, made on the first call after the rows
// change. Shortcuts and letters drop out: a shortcut, the letter A, u1, the letter B, u2 gives u1,
// u2, so a range or an arrow step passes over the letters. The reference is to the cache itself,
// so do not keep it across a change of rows.
const QList<QString>& ContactsPageDesktop::shownIds() const
{
    if (!shownIdsKnown_) {
        shownIds_.clear();
        shownIds_.reserve(model_->rowCount());
        for (const ContactRow& row : model_->rows())
            if (row.kind == Kind::contact) shownIds_.append(model_->friends().at(row.friendAt).id);
        shownIdsKnown_ = true;
    }
    return shownIds_;
}

// The pinyin of the names, worked out on a worker so a first search finds it ready; a search
// before it is in works out what it needs itself.
void ContactsPageDesktop::fillPinyin()
{
    // One run at a time, tested before any names are taken. Names that arrive during a run stay in
    // the index until the run ends and calls this method again.
    if (pinyinRunning_) return;
    const QStringList names = index_.takeNewNamesWithoutPinyin();
    if (names.isEmpty()) return;
    pinyinRunning_ = true;
    QPointer<ContactsPageDesktop> self(this);
    // The page pointer and the names are passed as arguments, not captured: parameters are copied
    // into the coroutine's frame, while captures live in the lambda object, which is gone by the
    // time the coroutine resumes.
    fireAndForget("contacts.pinyin", [](QPointer<ContactsPageDesktop> self, QStringList names) -> Task<void> {
        auto spell = [names] { return pinyinFor(names); };
        const QHash<QString, PinyinKeys> keys = co_await runOnWorker(std::move(spell));
        if (!self) co_return;
        // The flag has to be cleared before the call below, or that call would return at once. The
        // chain of runs ends when the index has no new names to give.
        self->pinyinRunning_ = false;
        self->index_.addPinyin(keys);
        self->fillPinyin();
    }(self, names));
}

// Agents show their presence on the avatar; only they are followed.
void ContactsPageDesktop::followAgents()
{
    QSet<QString> agents;
    // Read through a const view: a plain loop detached friends_ from the provider's list and
    // copied every friend.
    for (const Friendship& f : std::as_const(friends_))
        if (f.type == QLatin1String("agent")) agents.insert(f.id);
    // Only the difference is touched. When the agents go from a, b to b, c, the entry of a is
    // erased, b keeps its subscription and c gets a new one.
    std::erase_if(agentPresence_, [&](const auto& entry) { return !agents.contains(entry.first); });
    for (const QString& id : agents)
        if (!agentPresence_.contains(id))
            agentPresence_.emplace(id, scope_.listen(presenceProvider(id), [this](const Presence&) { list_->viewport()->update(); }));
}

void ContactsPageDesktop::selectionChanged()
{
    look_.selection = readContactSelection(scope_);
    // The view's current row follows the keyboard's, so assistive technology hears of it. It
    // moves with rows coming and going above it, so after a friends change it mostly stands right.
    const std::optional<QString>& focused = look_.selection.focused;
    const QModelIndex current = list_->currentIndex();
    const bool onFocused = focused && current.isValid() && model_->at(current.row()).kind == Kind::contact &&
                           model_->keyOf(current.row()) == *focused;
    // The look-up is skipped when nothing is focused or the current row already stands on the
    // focused friend. A focused friend whom the search hides has no row and also gives -1; the
    // view's current row then stays where it is.
    const int row = focused && !onFocused ? model_->rowOfContact(*focused) : -1;
    if (row >= 0) list_->setCurrentIndex(model_->index(row));
    list_->viewport()->update();
}

// In viewport coordinates, so the rectangle moves as the list scrolls; ensureRowVisible adds the
// scroll value to get a position in the whole list.
QRect ContactsPageDesktop::contactRect(const QString& id) const { return list_->rowRect(model_->rowOfContact(id)); }

QRect ContactsPageDesktop::shortcutRect(ContactRow::Kind kind) const { return list_->rowRect(model_->rowOf(kind)); }

// Empty when the row is not among the current rows or nothing is waiting, so no badge is reported
// for a row that is not listed.
QString ContactsPageDesktop::newFriendsBadgeText() const
{
    if (model_->rowOf(Kind::newFriends) < 0 || model_->requestCount() <= 0) return QString();
    return UnreadBadge::textFor(model_->requestCount(), std::nullopt);
}

// Focus alone is not enough: the friend must also be among the selected. With no focus the
// comparison is false for every id, the empty string included.
bool ContactsPageDesktop::focusRingOn(const QString& id) const
{
    return look_.selection.focused == id && look_.selection.selected.contains(id);
}

// Letters, and other kinds without an action here, fall to the default and leave the selection
// alone.
void ContactsPageDesktop::clickRow(int row, Qt::KeyboardModifiers modifiers)
{
    switch (model_->at(row).kind) {
    case Kind::contact: clickContact(model_->keyOf(row), modifiers); break;
    case Kind::newFriends: openNewFriends(); break;
    case Kind::registerAgent: openRegisterAgent(); break;
    case Kind::selfNote: openSelfNote(); break;
    default: break;
    }
}

void ContactsPageDesktop::openNewFriends()
{
    // The small coroutine awaits the modal and drops its result, turning a Task<QVariant> into the
    // Task<void> passed on. The task comes in as a parameter so that the coroutine's frame owns
    // it.
    fireAndForget("contacts.new_friends", [](Task<QVariant> t) -> Task<void> { co_await std::move(t); }(pushAsModal(
                                             this, new FriendRequestsPageDesktop(scope_), {.title = appL10n().contactsNewFriends()})));
}

void ContactsPageDesktop::openRegisterAgent()
{
    // The opener is optional; without it a click on the row does nothing.
    if (!openers_.createAgentPage) return;
    fireAndForget("contacts.register_agent",
                  [](Task<QVariant> t) -> Task<void> { co_await std::move(t); }(pushAsModal(this, openers_.createAgentPage())));
}

void ContactsPageDesktop::openSelfNote()
{
    const QString own = scope_.read(authUserIdProvider);
    if (own.isEmpty()) return;
    QPointer<ContactsPageDesktop> self(this);
    fireAndForget("contacts.self_note", [](QPointer<ContactsPageDesktop> self, QString own) -> Task<void> {
        const QString chatId = co_await resolveSelfChatId(self->scope_);
        // The page may be closed while the chat id is being resolved, so it is tested again before
        // the router is used.
        if (!self) co_return;
        self->router_.go(chatRoomLocation(chatId, false, false, appL10n().chatSelfChatTitle(), own));
    }(self, own));
}

// Copies the selected friends' names, one per line. They are looked up in the friends provider's
// list, not in the rows on show, so the current search does not narrow what the look-up is given.
void ContactsPageDesktop::runBulkCopyNames()
{
    const ContactSelection now = readContactSelection(scope_);
    const AsyncValue<FriendList> all = scope_.read(friendsProvider);
    const QStringList names = namesToCopy(now, all.hasValue() ? *all.valueOrNull() : FriendList());
    // Picked ids whose friends left the list copy nothing and earn no notice.
    if (names.isEmpty()) return;
    // The names were gathered above from the same snapshot, so changing the selection here cannot
    // alter what is copied. It happens before the copy is awaited, whatever the copy's outcome.
    writeContactSelection(scope_, afterBulkCopy(now));
    QPointer<ContactsPageDesktop> self(this);
    fireAndForget("contacts.copy_names", [](QPointer<ContactsPageDesktop> self, QStringList names) -> Task<void> {
        const bool copied = co_await copyTextResiliently(self, names.join(QLatin1Char('\n')));
        if (!self || !copied) co_return;
        showAppSnack(self, appL10n().contactsCopiedNames(static_cast<int>(names.size())), AppSnackType::success);
    }(self, names));
}

void ContactsPageDesktop::clickContact(const QString& id, Qt::KeyboardModifiers modifiers)
{
    // Taking the focus from the search field matters for the keys that follow: handleKey leaves
    // Delete, Enter and select-all alone as long as the field has it.
    list_->setFocus(Qt::MouseFocusReason);
    // Shift first; Ctrl stands beside Meta for the toggle, as the desktops keep Meta for themselves.
    const ContactClick kind = modifiers & Qt::ShiftModifier                              ? ContactClick::extend
                              : modifiers & (Qt::ControlModifier | Qt::MetaModifier) ? ContactClick::toggle
                                                                                       : ContactClick::plain;
    // The leading :: picks the free function that computes the next selection; without it the name
    // would find this method. With Shift and Ctrl both held, the kind is extend, as Shift is
    // tested first.
    writeContactSelection(scope_, ::clickContact(readContactSelection(scope_), id, kind, shownIds()));
}

void ContactsPageDesktop::showMenu(int row, QPoint globalPos)
{
    if (row < 0) {
        // The menu key: the keyboard's row, else the view's current one.
        const std::optional<QString> focused = readContactSelection(scope_).focused;
        // A focused friend who has no row gives -1 and no menu opens; the view's current row is
        // the fallback only when nothing is focused.
        row = focused ? model_->rowOfContact(*focused) : list_->currentIndex().row();
        if (row < 0) return;
        const QRect r = list_->rowRect(row);
        // A keyboard menu has no pointer position, so it opens at the middle of the row's height,
        // or at the centre of the viewport when the row has no valid rectangle.
        globalPos = list_->viewport()->mapToGlobal(r.isValid() ? QPoint(r.left() + 72, r.center().y()) : list_->viewport()->rect().center());
    }
    if (model_->at(row).kind != Kind::contact) return;
    fireAndForget("contacts.menu", showDesktopContextMenu(list_, QPointF(globalPos), menuFor(model_->friendOf(row))));
}

// The actions copy the id and the name out of f, which refers into the model's list and may be
// replaced while the menu is open. The entry for the selected names keeps no names:
// runBulkCopyNames reads the selection afresh when it is tapped.
QList<ContextMenuItem> ContactsPageDesktop::menuFor(const Friendship& f)
{
    QList<ContextMenuItem> items;
    const ContactSelection now = readContactSelection(scope_);
    const AsyncValue<FriendList> all = scope_.read(friendsProvider);
    const int copyable = copyableNameCount(now, all.hasValue() ? *all.valueOrNull() : FriendList());
    const QIcon copyIcon = kitIcon(KitIcon::copy);
    QPointer<ContactsPageDesktop> self(this);
    // Offered only when the menu was opened on one of the selected friends and at least one name
    // can be copied.
    if (now.selected.contains(f.id) && copyable > 0) {
        items.append({.label = appL10n().contactsCopySelectedNames(copyable), .icon = copyIcon, .onTap = [self] {
                          if (self) self->runBulkCopyNames();
                      }});
        items.append(ContextMenuItem::divider());
    }
    QPointer<QWidget> anchor(list_);
    const auto copy = [anchor](QString text) {
        fireAndForget("contacts.copy", [](QPointer<QWidget> anchor, QString text) -> Task<void> {
            if (!anchor) co_return;
            const bool copied = co_await copyTextResiliently(anchor, text);
            if (anchor && copied) showInAnchorCheck(anchor);
        }(anchor, std::move(text)));
    };
    items.append({.label = appL10n().contactsViewProfile(), .icon = kitIcon(KitIcon::person), .onTap = [self, id = f.id] {
                      if (!self) return;
                      const ProfileDoors doors = self->scope_.read(profileDoorsProvider);
                      if (doors.openProfile)
                          fireAndForget("contacts.view_profile", doors.openProfile(self.data(), id, ProfileOpening::modal));
                  }});
    items.append({.label = appL10n().contactsCopyName(), .icon = copyIcon, .onTap = [copy, name = f.displayName()] { copy(name); }});
    items.append({.label = appL10n().contactsCopyId(), .icon = kitIcon(KitIcon::tag),
                  .onTap = [copy, id = f.id] { copy(id); }});
    return items;
}

// Scrolls just far enough in the direction of travel. With the view at 100, 400 high, and a row 56
// high at 380 in the viewport, the row spans 480 to 536; going down, the target is 536 - 400 =
// 136. Going up to a row at -30 gives 70, its own top. A row outside on the other side is brought
// to the top edge, and a fully visible one moves nothing. Scroll values must be in pixels for
// these sums to hold.
void ContactsPageDesktop::ensureRowVisible(const QString& id, int delta)
{
    const QRect r = contactRect(id);
    if (!r.isValid()) return;
    QScrollBar* bar = list_->verticalScrollBar();
    const int viewTop = bar->value();
    const int top = viewTop + r.top();
    const int bottom = top + r.height();
    const int viewHeight = list_->viewport()->height();
    if (delta < 1 && top < viewTop) animateScroll(top, kRowScrollMs, KitCurve::linear);
    else if (delta >= 1 && bottom > viewTop + viewHeight) animateScroll(bottom - viewHeight, kRowScrollMs, KitCurve::linear);
    else if (top < viewTop || bottom > viewTop + viewHeight) animateScroll(top, kRowScrollMs, KitCurve::linear);
}

// On the application clock, so the scroll follows the same time as every other motion.
void ContactsPageDesktop::animateScroll(int to, int ms, KitCurve curve)
{
    QScrollBar* bar = list_->verticalScrollBar();
    if (bar->value() == to) return;
    // The tween starts from where the list stands now, not from where its last run ended. If that
    // run ended at 300 and the user has since wheeled to 900, the motion begins at 900 without a
    // jump.
    scrollTween_.set(bar->value());
    scrollTween_.animateTo(to, ms, curve);
}

void ContactsPageDesktop::scrollToTop()
{
    // Before the list is laid out there is nothing to scroll.
    if (stack_->currentWidget() != list_) return;
    animateScroll(0, kTopScrollMs, KitCurve::easeOutCubic);
}

// Shared by the list and the page. True means the key is used up, even when it changed nothing,
// such as an arrow at the end of the list; false leaves it to the default handling.
bool ContactsPageDesktop::handleKey(QKeyEvent* event)
{
    // Keypad Enter, and the arrows on macOS, arrive with the keypad modifier set; left in, it
    // would fail the exact comparisons below.
    const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
    const bool searchHasFocus = search_->field()->hasFocus();
    const ContactSelection now = readContactSelection(scope_);
    switch (event->key()) {
    case Qt::Key_Up:
    case Qt::Key_Down: {
        if (mods != Qt::NoModifier && mods != Qt::ShiftModifier) return false;
        const int delta = event->key() == Qt::Key_Up ? -1 : 1;
        const ContactSelection next = arrowContact(now, delta, mods == Qt::ShiftModifier, shownIds());
        writeContactSelection(scope_, next);
        // Scrolls only when the step changed the selection, so an arrow that moves nothing does
        // not pull the list back to the focused row.
        if (next.focused && next != now) ensureRowVisible(*next.focused, delta);
        return true;
    }
    case Qt::Key_A:
        if ((mods == Qt::ControlModifier || mods == Qt::MetaModifier) && !searchHasFocus) {
            writeContactSelection(scope_, selectAllContacts(now, shownIds()));
            return true;
        }
        return false;
    case Qt::Key_Escape:
        if (mods != Qt::NoModifier) return false;
        writeContactSelection(scope_, clearContactSelection(now));
        return true;
    case Qt::Key_Delete:
    case Qt::Key_Backspace:
        if (mods != Qt::NoModifier || searchHasFocus) return false;
        runBulkCopyNames();
        return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (mods != Qt::NoModifier || searchHasFocus) return false;
        // The keyboard's friend opens in the pane, as a plain click opens it.
        if (now.focused && shownIds().contains(*now.focused)) clickContact(*now.focused, Qt::NoModifier);
        return true;
    case Qt::Key_Menu:
        if (mods != Qt::NoModifier || searchHasFocus) return false;
        showMenu(-1, QPoint());
        return true;
    case Qt::Key_F10:
        if (mods != Qt::ShiftModifier || searchHasFocus) return false;
        showMenu(-1, QPoint());
        return true;
    default: return false;
    }
}

void ContactsPageDesktop::keyPressEvent(QKeyEvent* event)
{
    // Keys the search field leaves (the arrows, Escape) act on the list too.
    if (handleKey(event)) return;
    QWidget::keyPressEvent(event);
}
