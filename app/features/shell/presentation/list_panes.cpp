/*
 * Builds the list side and the detail side of the two-pane tabs. ResizableListPane positions its
 * children by hand; a drag on its handle only writes the stored width, and the pane moves when its
 * owner passes a width to setListWidth. ContactDetailPane follows the selected contact and the
 * friends list, and shows either a ContactCard or a placeholder. The card's button resolves a
 * conversation asynchronously, then selects it and switches tab.
 */
#include "app/features/shell/presentation/list_panes.h"

#include "app/core/router/app_router.h"
#include "app/core/router/chat_selection.h"
#include "app/core/router/desktop_layout.h"
#include "app/core/shell/app_palette_context.h"
#include "app/core/widgets/desktop/desktop_headers.h"
#include "app/core/widgets/desktop/resize_handle.h"
#include "app/core/widgets/shared/app_button.h"
#include "app/features/contacts/logic/friends_provider.h"
#include "app/features/shell/logic/shell_ports.h"
#include "app/features/shell/presentation/shell_stand_ins.h"
#include "app/l10n/app_localizations.h"
#include "platform/async/fire_and_forget.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <cmath>

ListColumn::ListColumn(const QString& title, QWidget* body, QWidget* actions, QWidget* parent)
    : QWidget(parent), body_(body)
{
    setObjectName(QStringLiteral("list-column"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    header_ = new DesktopColumnHeader(title, actions, this);
    column->addWidget(header_);
    // The body may be null, which leaves the header alone; otherwise the stretch gives it the
    // height below the header.
    if (body_) column->addWidget(body_, 1);
}

// Takes both widgets as children and needs them non-null, since they are reparented and laid out
// without a check.
ResizableListPane::ResizableListPane(ProviderContainer& scope, double width, QWidget* list, QWidget* detail, QWidget* parent)
    : QWidget(parent), list_(list), detail_(detail), width_(width)
{
    setObjectName(QStringLiteral("resizable-list-pane"));
    list_->setParent(this);
    detail_->setParent(this);
    ProviderContainer* s = &scope;
    handle_ = new VerticalResizeHandle(
        [this, s](double delta) {
            // Movement adds up from the width at the start of the drag, not from width_, which may
            // change meanwhile through setListWidth. From 300, deltas of 10 and -4 ask for 310 and
            // then 306.
            dragged_ += delta;
            s->read(desktopChatListWidthProvider.notifier)->set(dragStartWidth_ + dragged_);
        },
        [this] {
            // Runs at the start of a drag; without the reset, the previous drag's movement would
            // be added again.
            dragStartWidth_ = width_;
            dragged_ = 0;
        },
        this);
    handle_->setObjectName(QStringLiteral("list-width-handle"));
    handle_->setFixedWidth(kHandleWidth);
    handle_->raise();
}

void ResizableListPane::setListWidth(double width)
{
    width_ = width;
    place();
}

int ResizableListPane::listWidth() const
{
    return list_->width();
}

void ResizableListPane::resizeEvent(QResizeEvent*)
{
    place();
}

// Rounds once and uses the same edge for all three widgets, so no gap opens between them. In a
// pane 1000 wide, a width of 280.6 gives a list of 281, a detail of 719 starting at 281, and a
// handle over the detail's first 14 pixels. The clamp keeps the detail's width from going negative
// when the pane is narrower than the list.
void ResizableListPane::place()
{
    const int w = static_cast<int>(std::lround(width_));
    list_->setGeometry(0, 0, w, height());
    detail_->setGeometry(w, 0, std::max(0, width() - w), height());
    handle_->setGeometry(w, 0, kHandleWidth, height());
    // The handle overlaps the detail, so it must be on top to receive the mouse there.
    handle_->raise();
}

QWidget* makeShellPlaceholder(const QString& text, QWidget* parent)
{
    auto* panel = new QWidget(parent);
    panel->setObjectName(QStringLiteral("shell-placeholder"));
    auto* layout = new QVBoxLayout(panel);
    auto* label = new QLabel(text, panel);
    label->setObjectName(QStringLiteral("shell-placeholder-text"));
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, AppPaletteContext::palette(parent).textTertiary());
    label->setPalette(p);
    layout->addWidget(label);
    return panel;
}

ContactCard::ContactCard(ProviderContainer& scope, AppRouter& router, Friendship friendship, QWidget* parent)
    : QWidget(parent), scope_(scope), router_(router), friend_(std::move(friendship))
{
    setObjectName(QStringLiteral("contact-card"));
    const QString display = friend_.displayName();
    const bool agent = friend_.type == QStringLiteral("agent");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 48, 24, 24);
    column->setSpacing(12);
    auto* avatar = new ShellAvatar(scope_,
                                   {.size = 96, .displayName = display, .toneKey = friend_.id, .avatarUrl = friend_.avatarUrl,
                                    .agent = agent, .ring = false, .minimalAllowed = false},
                                   this);
    column->addWidget(avatar, 0, Qt::AlignHCenter);
    auto* nameRow = new QHBoxLayout;
    nameRow->addStretch(1);
    name_ = new QLabel(display, this);
    name_->setObjectName(QStringLiteral("contact-card-name"));
    QFont f = name_->font();
    f.setPixelSize(22);
    f.setWeight(QFont::DemiBold);
    name_->setFont(f);
    nameRow->addWidget(name_);
    // The badge pointer stays null for other friends, and showsAgentBadge reads exactly that.
    if (agent) {
        agentBadge_ = makeShellAgentBadge(appL10n().agentKindGeneric(), this);
        nameRow->addWidget(agentBadge_);
    }
    nameRow->addStretch(1);
    column->addLayout(nameRow);
    // An empty bio creates no label, so it takes no row and showsBio reports false.
    if (!friend_.bio.isEmpty()) {
        bio_ = new QLabel(friend_.bio, this);
        bio_->setObjectName(QStringLiteral("contact-card-bio"));
        bio_->setAlignment(Qt::AlignCenter);
        bio_->setWordWrap(true);
        QPalette p = bio_->palette();
        p.setColor(QPalette::WindowText, AppPaletteContext::palette(this).textTertiary());
        bio_->setPalette(p);
        column->addWidget(bio_);
    }
    column->addSpacing(12);
    start_ = AppButton::primary(appL10n().contactSendMessage(), [this] { startChat(); }, {.size = AppButtonSize::medium});
    start_->setParent(this);
    start_->setObjectName(QStringLiteral("contact-card-start"));
    column->addWidget(start_, 0, Qt::AlignHCenter);
    column->addStretch(1);
}

QString ContactCard::shownName() const
{
    return name_->text();
}

void ContactCard::startChat()
{
    const ShellChatPort port = scope_.read(shellChatPortProvider);
    if (!port.openDirect) return;
    // The card can be deleted while the conversation is being resolved, for instance when another
    // contact is selected; the QPointer lets the coroutine notice.
    QPointer<ContactCard> self(this);
    ProviderContainer* scope = &scope_;
    AppRouter* router = &router_;
    const Friendship f = friend_;
    // The lambda captures nothing and gets its state as parameters, because parameters are copied
    // into the coroutine frame. Captures would stay in the temporary lambda object, which is gone
    // by the time the coroutine resumes.
    fireAndForget("shell.contact.start_chat", [](QPointer<ContactCard> self, ProviderContainer* scope, AppRouter* router,
                                                 ShellChatPort port, Friendship f) -> Task<void> {
        const bool agent = f.type == QStringLiteral("agent");
        QString chatId;
        try {
            chatId = co_await port.openDirect(f.id, f.displayName(), agent);
        } catch (...) {
            co_return; // the user may press again
        }
        // If the card has gone, the selection and the tab are left alone. The raw scope and router
        // pointers are not used before this test.
        if (!self || chatId.isEmpty()) co_return;
        ChatSelection selection;
        selection.sessionId = chatId;
        selection.name = f.displayName();
        selection.isAgent = agent;
        selection.peerId = f.id;
        // Written before the switch, so the selection is already in place when the conversation
        // tab comes up.
        scope->read(selectedChatProvider.notifier)->setState(selection);
        switchPrimaryTab(*router, 0);
    }(self, scope, router, port, f));
}

ContactDetailPane::ContactDetailPane(ProviderContainer& scope, AppRouter& router, QWidget* parent)
    : QWidget(parent), scope_(scope), router_(router)
{
    setObjectName(QStringLiteral("contact-detail-pane"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    subs_.push_back(scope_.listen(selectedContactProvider, [this](const std::optional<QString>&) { rebuild(); }));
    subs_.push_back(scope_.listen(friendsProvider, [this](const AsyncValue<FriendList>&) { rebuild(); }));
    rebuild();
}

QString ContactDetailPane::placeholderText() const
{
    return card_ ? QString() : placeholder_;
}

// Works out what should show, compares it with what does show, and swaps the widget only on a
// difference. No selection and a selection without a match lead to different texts.
void ContactDetailPane::rebuild()
{
    const std::optional<QString> selected = scope_.read(selectedContactProvider);
    std::optional<Friendship> match;
    QString text;
    if (!selected) {
        text = appL10n().contactDetailEmptyPlaceholder();
    } else {
        const AsyncValue<FriendList> friends = scope_.read(friendsProvider);
        // A list that is loading or has failed counts as having no match, so the unavailable text
        // shows for a selected contact in those states too.
        if (!friends.isLoading() && !friends.hasError() && friends.hasValue()) {
            for (const Friendship& f : *friends.valueOrNull()) {
                if (f.id == *selected) {
                    match = f;
                    break;
                }
            }
        }
        if (!match) text = appL10n().contactInfoUnavailable();
    }
    // An update that leaves this friend equal keeps the existing card. The flag forces the first
    // build, when there is nothing to compare with.
    if (shownOnce_ && match == shownFriend_ && text == placeholder_) return;
    shownOnce_ = true;
    shownFriend_ = match;
    placeholder_ = text;
    // Deletion waits for the event loop, so a rebuild triggered from within the old widget does
    // not destroy it in mid-call. For the same reason card_ is cleared by hand: its QPointer would
    // still point at the old card.
    if (shown_) shown_->deleteLater();
    card_ = nullptr;
    if (match) {
        card_ = new ContactCard(scope_, router_, *match, this);
        shown_ = card_;
    } else {
        shown_ = makeShellPlaceholder(text, this);
    }
    layout()->addWidget(shown_);
}
