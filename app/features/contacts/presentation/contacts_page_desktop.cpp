#include "app/features/contacts/presentation/contacts_page_desktop.h"

#include "app/core/providers/auth_provider.h"
#include "app/core/providers/tab_double_tap_provider.h"
#include "app/core/router/app_router.h"
#include "app/core/router/app_routes.h"
#include "app/core/router/desktop_layout.h"
#include "app/core/shell/app_palette_context.h"
#include "app/core/shell/profile_doors.h"
#include "app/core/theme/app_theme.h"
#include "app/core/widgets/desktop/settings_panel_kit.h"
#include "app/core/widgets/desktop/desktop_context_menu.h"
#include "app/core/widgets/desktop/desktop_search_field.h"
#include "app/core/widgets/desktop/modal_navigation.h"
#include "app/core/widgets/desktop/refresh_flash_indicator.h"
#include "app/core/widgets/shared/agent_badge.h"
#include "app/core/widgets/shared/app_snack.h"
#include "app/core/widgets/shared/kit_icons.h"
#include "app/core/widgets/shared/kit_look.h"
#include "app/core/widgets/shared/one_line_label.h"
#include "app/core/widgets/shared/resilient_copy.h"
#include "app/core/widgets/shared/status_views.h"
#include "app/core/widgets/shared/unified_avatar.h"
#include "app/core/widgets/shared/unread_badge.h"
#include "app/features/chat/logic/chat_list/chat_list_derived.h"
#include "app/features/contacts/logic/block_filtered_providers.h"
#include "app/features/contacts/logic/contact_letters.h"
#include "app/features/contacts/logic/friends_provider.h"
#include "app/features/contacts/presentation/contacts_page_parts.h"
#include "app/features/contacts/presentation/friend_requests_desktop.h"
#include "app/l10n/app_localizations.h"
#include "platform/async/fire_and_forget.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace {

constexpr int kAvatar = 44;
constexpr int kRowScrollMs = 150;
constexpr int kTopScrollMs = 320;
const QString kContactsPath = QStringLiteral("/contacts");

// Letters and "Tools": one style on their own background, coloured when painted so the header
// follows the theme it is shown in.
class SectionHeader : public QLabel {
public:
    SectionHeader(const QString& text, QWidget* parent) : QLabel(text, parent)
    {
        setObjectName(QStringLiteral("contacts-section-header"));
        setFont(AppTextStyles::bodySmall().font());
        setContentsMargins(16, 4, 16, 4);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        const AppPalette& colours = AppPaletteContext::palette(this);
        QPainter painter(this);
        painter.fillRect(rect(), KitRoles::mutedFill(colours));
        painter.setPen(KitRoles::textSecondary(colours));
        painter.setFont(font());
        painter.drawText(contentsRect(), Qt::AlignLeft | Qt::AlignVCenter, text());
    }
};

QLabel* sectionHeader(const QString& text, QWidget* parent)
{
    return new SectionHeader(text, parent);
}

// A shortcut row: leading widget, title, optional trailing widget; a click anywhere runs it.
QWidget* shortcutRow(QWidget* leading, const QString& title, QWidget* trailing, const QString& objectName,
                     std::function<void()> onTap)
{
    auto* content = new QWidget;
    auto* row = new QHBoxLayout(content);
    row->setContentsMargins(16, 8, 16, 8);
    row->setSpacing(12);
    row->addWidget(leading);
    auto* label = new OneLineLabel(title, content);
    label->setFont(AppTextStyles::bodyLarge().font());
    row->addWidget(label, 1);
    if (trailing) row->addWidget(trailing);
    auto* ink = new DesktopRowInk(content, {.onTap = std::move(onTap)});
    ink->setObjectName(objectName);
    ink->setAccessibleName(title);
    ink->setCursor(Qt::PointingHandCursor);
    return ink;
}

// A symbol in the avatar's place; no icon theme is assumed on the desktop.
QLabel* glyph(const QString& symbol, QWidget* context)
{
    auto* label = new QLabel(symbol);
    label->setFixedSize(kAvatar, kAvatar);
    label->setAlignment(Qt::AlignCenter);
    QFont font = AppTextStyles::bodyLarge().font();
    if (font.pixelSize() > 0) font.setPixelSize(qRound(font.pixelSize() * 1.4));
    else font.setPointSizeF(font.pointSizeF() * 1.4);
    label->setFont(font);
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, KitRoles::accent(AppPaletteContext::palette(context)));
    label->setPalette(p);
    return label;
}

} // namespace

ContactSelection readContactSelection(ProviderContainer& scope)
{
    return {.open = scope.read(selectedContactProvider),
            .selected = scope.read(selectedContactsProvider),
            .anchor = scope.read(selectedContactAnchorProvider),
            .focused = scope.read(focusedContactRowProvider)};
}

void writeContactSelection(ProviderContainer& scope, const ContactSelection& next)
{
    const ContactSelection now = readContactSelection(scope);
    if (now.selected != next.selected) scope.read(selectedContactsProvider.notifier)->setState(next.selected);
    if (now.anchor != next.anchor) scope.read(selectedContactAnchorProvider.notifier)->setState(next.anchor);
    if (now.focused != next.focused) scope.read(focusedContactRowProvider.notifier)->setState(next.focused);
    if (now.open != next.open) scope.read(selectedContactProvider.notifier)->setState(next.open);
}

// ---- page

ContactsPageDesktop::ContactsPageDesktop(ProviderContainer& scope, AppRouter& router, ContactsPageOpeners openers, QWidget* parent)
    : QWidget(parent), scope_(scope), router_(router), openers_(std::move(openers)), scrollTween_([this] {
          if (scroll_) scroll_->verticalScrollBar()->setValue(qRound(scrollTween_.value()));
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
    connect(search_->field(), &QLineEdit::textChanged, this, [this](const QString& text) { setQuery(text); });

    // The list's focus holder: the page's keys act while it (or the search field) has the focus.
    listFocus_ = new QWidget(body);
    listFocus_->setObjectName(QStringLiteral("contacts-list"));
    listFocus_->setFocusPolicy(Qt::StrongFocus);
    auto* focusColumn = new QVBoxLayout(listFocus_);
    focusColumn->setContentsMargins(0, 0, 0, 0);
    view_ = new AsyncValueView<QList<Friendship>>(
        scope_.read(visibleFriendsProvider), {.data = [this](const QList<Friendship>& f) { return buildList(f); }, .fillViewport = true},
        listFocus_);
    focusColumn->addWidget(view_);
    column->addWidget(listFocus_, 1);
    outer->addWidget(new RefreshFlashIndicator(scope_, body, this));

    subs_.push_back(scope_.listen(visibleFriendsProvider, [this](const AsyncValue<QList<Friendship>>& next) { view_->setValue(next); }));
    subs_.push_back(scope_.listen(
        visibleFriendRequestsProvider,
        [this](const AsyncValue<FriendRequestList>& next) {
            setRequestCount(next.hasValue() ? static_cast<int>(next.valueOrNull()->size()) : 0);
        },
        true));
    doubleTaps_ = scope_.read(tabDoubleTapProvider).value(kContactsPath, 0);
    subs_.push_back(scope_.listen(tabDoubleTapProvider, [this](const QHash<QString, int>& taps) {
        const int now = taps.value(kContactsPath, 0);
        if (now == doubleTaps_) return;
        doubleTaps_ = now;
        scrollToTop();
    }));
}

ContactsPageDesktop::~ContactsPageDesktop() = default;

void ContactsPageDesktop::setQuery(const QString& text)
{
    search_->setShowClear(!text.isEmpty());
    const QString trimmed = text.trimmed();
    if (trimmed == query_) return;
    query_ = trimmed;
    view_->setValue(scope_.read(visibleFriendsProvider));
}

void ContactsPageDesktop::setRequestCount(int count)
{
    requestCount_ = count;
    if (!badge_) return;
    badge_->setCount(count);
    badge_->setVisible(count > 0);
}

QWidget* ContactsPageDesktop::buildFirstLine(QWidget* parent)
{
    auto* block = new QWidget(parent);
    block->setObjectName(QStringLiteral("contacts-first-line"));
    auto* column = new QVBoxLayout(block);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* badge = new UnreadBadge({.count = requestCount_});
    badge->setObjectName(QStringLiteral("contacts-new-friends-badge"));
    badge->setVisible(requestCount_ > 0);
    badge_ = badge;
    column->addWidget(shortcutRow(glyph(QStringLiteral("+"), block), appL10n().contactsNewFriends(), badge,
                                  QStringLiteral("contacts-new-friends"), [this] { openNewFriends(); }));
    column->addWidget(new PanelRowDivider(16, block));
    column->addWidget(shortcutRow(glyph(QStringLiteral("✦"), block), appL10n().agentRegister(), nullptr,
                                  QStringLiteral("contacts-register-agent"), [this] { openRegisterAgent(); }));
    column->addWidget(sectionHeader(appL10n().contactsToolsSection(), block));
    column->addWidget(shortcutRow(new SelfNoteAvatar(scope_, kAvatar), appL10n().chatSelfChatTitle(), nullptr,
                                  QStringLiteral("contacts-self-note"), [this] { openSelfNote(); }));
    return block;
}

QWidget* ContactsPageDesktop::buildList(const QList<Friendship>& friends)
{
    auto* scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("contacts-scroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* list = new QWidget(scroll);
    auto* column = new QVBoxLayout(list);
    column->setContentsMargins(0, 0, 0, 4);
    column->setSpacing(0);
    shownIds_.clear();
    const auto addTile = [&](const Friendship& f) {
        column->addWidget(new ContactTile(scope_, this, f, list));
        shownIds_.append(f.id);
    };
    if (query_.isEmpty()) {
        column->addWidget(buildFirstLine(list));
        for (const ContactGroup& g : groupContacts(friends)) {
            column->addWidget(sectionHeader(g.letter, list));
            for (const Friendship& f : g.friends) addTile(f);
        }
    } else {
        badge_ = nullptr;
        const QList<Friendship> hits = searchContacts(friends, query_);
        if (hits.isEmpty()) {
            column->addWidget(contactsHint(appL10n().contactsNoMatch(), list), 1);
            scroll->setWidget(list);
            scroll_ = scroll;
            return scroll;
        }
        for (const Friendship& f : hits) addTile(f);
    }
    column->addStretch();
    scroll->setWidget(list);
    scroll_ = scroll;
    return scroll;
}

ContactTile* ContactsPageDesktop::tileFor(const QString& id) const
{
    if (!scroll_) return nullptr;
    for (ContactTile* t : scroll_->findChildren<ContactTile*>())
        if (t->friendship().id == id) return t;
    return nullptr;
}

void ContactsPageDesktop::openNewFriends()
{
    fireAndForget("contacts.new_friends", [](Task<QVariant> t) -> Task<void> { co_await std::move(t); }(pushAsModal(
                                             this, new FriendRequestsPageDesktop(scope_), {.title = appL10n().contactsNewFriends()})));
}

void ContactsPageDesktop::openRegisterAgent()
{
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
        if (!self) co_return;
        self->router_.go(chatRoomLocation(chatId, false, false, appL10n().chatSelfChatTitle(), own));
    }(self, own));
}

void ContactsPageDesktop::runBulkCopyNames()
{
    const ContactSelection now = readContactSelection(scope_);
    const AsyncValue<FriendList> all = scope_.read(friendsProvider);
    const QStringList names = namesToCopy(now, all.hasValue() ? *all.valueOrNull() : FriendList());
    // Picked ids whose friends left the list copy nothing and earn no notice.
    if (names.isEmpty()) return;
    writeContactSelection(scope_, afterBulkCopy(now));
    QPointer<ContactsPageDesktop> self(this);
    fireAndForget("contacts.copy_names", [](QPointer<ContactsPageDesktop> self, QStringList names) -> Task<void> {
        const bool copied = co_await copyTextResiliently(self, names.join(QLatin1Char('\n')));
        if (!self || !copied) co_return;
        showAppSnack(self, appL10n().contactsCopiedNames(static_cast<int>(names.size())), AppSnackType::success);
    }(self, names));
}

void ContactsPageDesktop::clickTile(const QString& id, Qt::KeyboardModifiers modifiers)
{
    listFocus_->setFocus(Qt::MouseFocusReason);
    // Shift first; Ctrl stands beside Meta for the toggle, as the desktops keep Meta for themselves.
    const ContactClick kind = modifiers & Qt::ShiftModifier                              ? ContactClick::extend
                              : modifiers & (Qt::ControlModifier | Qt::MetaModifier) ? ContactClick::toggle
                                                                                       : ContactClick::plain;
    writeContactSelection(scope_, clickContact(readContactSelection(scope_), id, kind, shownIds_));
}

QList<ContextMenuItem> ContactsPageDesktop::menuFor(const Friendship& f, ContactTile* tile)
{
    QList<ContextMenuItem> items;
    const ContactSelection now = readContactSelection(scope_);
    const AsyncValue<FriendList> all = scope_.read(friendsProvider);
    const int copyable = copyableNameCount(now, all.hasValue() ? *all.valueOrNull() : FriendList());
    const QIcon copyIcon = kitIcon(KitIcon::copy);
    QPointer<ContactsPageDesktop> self(this);
    if (now.selected.contains(f.id) && copyable > 0) {
        items.append({.label = appL10n().contactsCopySelectedNames(copyable), .icon = copyIcon, .onTap = [self] {
                          if (self) self->runBulkCopyNames();
                      }});
        items.append(ContextMenuItem::divider());
    }
    QPointer<ContactTile> row(tile);
    const auto copy = [row](QString text) {
        fireAndForget("contacts.copy", [](QPointer<ContactTile> row, QString text) -> Task<void> {
            if (!row) co_return;
            const bool copied = co_await copyTextResiliently(row, text);
            if (row && copied) showInAnchorCheck(row);
        }(row, std::move(text)));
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

void ContactsPageDesktop::ensureRowVisible(const QString& id, int delta)
{
    ContactTile* tile = tileFor(id);
    if (!tile || !scroll_ || !scroll_->widget()) return;
    const int top = tile->mapTo(scroll_->widget(), QPoint(0, 0)).y();
    const int bottom = top + tile->height();
    const int viewTop = scroll_->verticalScrollBar()->value();
    const int viewHeight = scroll_->viewport()->height();
    if (delta < 1 && top < viewTop) animateScroll(top, kRowScrollMs, KitCurve::linear);
    else if (delta >= 1 && bottom > viewTop + viewHeight) animateScroll(bottom - viewHeight, kRowScrollMs, KitCurve::linear);
    else if (top < viewTop || bottom > viewTop + viewHeight) animateScroll(top, kRowScrollMs, KitCurve::linear);
}

// On the application clock, so the scroll follows the same time as every other motion.
void ContactsPageDesktop::animateScroll(int to, int ms, KitCurve curve)
{
    if (!scroll_) return;
    QScrollBar* bar = scroll_->verticalScrollBar();
    if (bar->value() == to) return;
    scrollTween_.set(bar->value());
    scrollTween_.animateTo(to, ms, curve);
}

void ContactsPageDesktop::scrollToTop()
{
    // Before the list is laid out there is nothing to scroll.
    if (!scroll_ || !scroll_->widget()) return;
    animateScroll(0, kTopScrollMs, KitCurve::easeOutCubic);
}

void ContactsPageDesktop::keyPressEvent(QKeyEvent* event)
{
    const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
    const bool searchHasFocus = search_->field()->hasFocus();
    const ContactSelection now = readContactSelection(scope_);
    switch (event->key()) {
    case Qt::Key_Up:
    case Qt::Key_Down: {
        if (mods != Qt::NoModifier && mods != Qt::ShiftModifier) break;
        const int delta = event->key() == Qt::Key_Up ? -1 : 1;
        const ContactSelection next = arrowContact(now, delta, mods == Qt::ShiftModifier, shownIds_);
        writeContactSelection(scope_, next);
        if (next.focused && next != now) ensureRowVisible(*next.focused, delta);
        return;
    }
    case Qt::Key_A:
        if ((mods == Qt::ControlModifier || mods == Qt::MetaModifier) && !searchHasFocus) {
            writeContactSelection(scope_, selectAllContacts(now, shownIds_));
            return;
        }
        break;
    case Qt::Key_Escape:
        if (mods == Qt::NoModifier) {
            writeContactSelection(scope_, clearContactSelection(now));
            return;
        }
        break;
    case Qt::Key_Delete:
    case Qt::Key_Backspace:
        if (mods == Qt::NoModifier && !searchHasFocus) {
            runBulkCopyNames();
            return;
        }
        break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (mods == Qt::NoModifier && !searchHasFocus) return; // bound, and does nothing yet
        break;
    default:
        break;
    }
    QWidget::keyPressEvent(event);
}

// ---- tile

ContactTile::ContactTile(ProviderContainer& scope, ContactsPageDesktop* page, Friendship f, QWidget* parent)
    : DesktopRowHighlight(nullptr, parent), scope_(scope), page_(page), friend_(std::move(f))
{
    setObjectName(QStringLiteral("contact-row-") + friend_.id);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    const QString shown = friend_.displayName();
    const bool agent = friend_.type == QLatin1String("agent");
    const bool online = friend_.status == QLatin1String("online");
    auto* content = new QWidget;
    auto* row = new QHBoxLayout(content);
    row->setContentsMargins(16, 6, 16, 6);
    row->setSpacing(12);
    row->addWidget(new UnifiedAvatar(scope_, {.name = shown, .agent = agent, .size = kAvatar,
                                              .presenceUserId = agent ? friend_.id : QString(),
                                              .avatarUrl = friend_.avatarUrl, .toneKey = friend_.id},
                                     content));
    auto* text = new QVBoxLayout;
    text->setSpacing(2);
    auto* nameLine = new QHBoxLayout;
    nameLine->setSpacing(6);
    auto* name = new OneLineLabel(shown, content);
    name->setObjectName(QStringLiteral("contact-name"));
    name->setFont(AppTextStyles::bodyLarge().font());
    nameLine->addWidget(name, 1);
    if (agent) nameLine->addWidget(new AgentBadge(QStringLiteral("Agent"), content));
    text->addLayout(nameLine);
    if (!friend_.bio.isEmpty()) {
        auto* bio = new OneLineLabel(friend_.bio, content);
        bio->setObjectName(QStringLiteral("contact-bio"));
        bio->setFont(AppTextStyles::bodySmall().font());
        QPalette p = bio->palette();
        p.setColor(QPalette::WindowText, KitRoles::textSecondary(AppPaletteContext::palette(content)));
        bio->setPalette(p);
        text->addWidget(bio);
    }
    row->addLayout(text, 1);
    setChild(content);
    const AppLocalizations& l10n = appL10n();
    setAccessibleName(shown + (agent ? l10n.contactsRowAgentSuffix() : QString()) + (online ? l10n.contactsRowOnlineSuffix() : QString()));
    setAccessibleDescription(l10n.contactsViewProfile());
    const auto resync = [this](const auto&) { sync(); };
    subs_.push_back(scope_.listen(selectedContactProvider, resync));
    subs_.push_back(scope_.listen(selectedContactsProvider, resync));
    subs_.push_back(scope_.listen(focusedContactRowProvider, resync));
    sync();
}

void ContactTile::sync()
{
    const bool open = scope_.read(selectedContactProvider) == friend_.id;
    const bool selected = scope_.read(selectedContactsProvider).contains(friend_.id);
    const bool focused = scope_.read(focusedContactRowProvider) == friend_.id;
    setHighlighted(open || selected || hovered_);
    setOutlined(focused && selected);
}

void ContactTile::enterEvent(QEnterEvent* event)
{
    hovered_ = true;
    sync();
    DesktopRowHighlight::enterEvent(event);
}

void ContactTile::leaveEvent(QEvent* event)
{
    hovered_ = false;
    pressed_ = false;
    sync();
    DesktopRowHighlight::leaveEvent(event);
}

void ContactTile::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::RightButton) {
        // A right-click leaves the selection and the open contact as they are.
        if (!page_) return;
        fireAndForget("contacts.menu", showDesktopContextMenu(this, event->globalPosition(), page_->menuFor(friend_, this)));
        event->accept();
        return;
    }
    pressed_ = event->button() == Qt::LeftButton;
    event->accept();
}

void ContactTile::mouseReleaseEvent(QMouseEvent* event)
{
    const bool tap = pressed_ && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    pressed_ = false;
    if (tap && page_) page_->clickTile(friend_.id, event->modifiers());
    event->accept();
}
