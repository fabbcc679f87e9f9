/*
 * Assembles a chat room from header to composer and keeps it in step with its providers. Friend,
 * presence and gone changes lead to refreshAvailability, which shows either the composer or a bar
 * that says why there is none. Scrolling and new messages update the near-bottom state, the follow
 * anchor and the seen rows, from which the new-message count and the floating pill or arrow
 * follow. Locating a message has the pager load history, then moves the view until the row is
 * built. Deferred and awaited work holds the page by QPointer and checks it again before use.
 */
#include "app/features/chat/presentation/room/chat_room_page.h"
#include "app/core/widgets/shared/accessible_control.h"
#include "app/core/providers/known_user_profile.h"
#include "app/features/chat/presentation/selection/room_selection.h"

#include "app/core/db/caches/chat_cursor_repository.h"
#include "app/core/l10n_values/localized_values.h"
#include "app/core/models/user_profile.h"
#include "app/core/providers/auth_provider.h"
#include "app/core/providers/preferences/active_chat_provider.h"
#include "app/core/providers/preferences/recently_paired_agents.h"
#include "app/core/providers/presence_provider.h"
#include "app/core/providers/user_cache.h"
#include "app/core/router/app_router.h"
#include "app/core/services/zandel/zandel_entries_controller.h"
#include "app/core/services/zandel/zandel_identity_fetch.h"
#include "app/core/text/zandel_identity.h"
#include "app/core/text/zandel_link.h"
#include "app/core/shell/app_palette_context.h"
#include "app/core/shell/profile_doors.h"
#include "app/core/widgets/desktop/desktop_context_menu.h"
#include "app/core/widgets/desktop/frosted_app_bar.h"
#include "app/core/widgets/shared/app_dialog.h"
#include "app/core/widgets/shared/app_snack.h"
#include "app/features/chat/data/providers/chat_data_providers.h"
#include "app/features/chat/logic/chat_list/chat_list_provider.h"
#include "app/features/chat/logic/chat_list/chat_room_state_providers.h"
#include "app/features/chat/logic/conversation_details_providers.h"
#include "app/features/chat/logic/messages/message_notifier.h"
#include "app/features/chat/logic/messages/message_provider.h"
#include "app/core/providers/preferences/dismissal_prefs.h"
#include "app/features/chat/logic/transcript/transcript_position.h"
#include "app/features/chat/logic/transcript/transcript_rows.h"
#include "app/features/chat/presentation/conversation_tools/chat_encryption_panel.h"
#include "app/features/chat/presentation/conversation_tools/chat_encryption_visuals.h"
#include "app/features/chat/presentation/conversation_tools/conversation_launcher.h"
#include "app/features/chat/presentation/room/chat_room_header.h"
#include "app/features/chat/presentation/room/conversation_apps_mark.h"
#include "app/features/chat/presentation/room/group_announcement_banner.h"
#include "app/features/chat/presentation/room/room_wallpaper_backdrop.h"
#include "app/features/chat/presentation/transcript/transcript_pane.h"
#include "app/features/chat/logic/room/room_permission_cards.h"
#include "app/features/contacts/logic/friends_provider.h"
#include "app/l10n/app_localizations.h"
#include "platform/async/fire_and_forget.h"
#include "platform/log/logger.h"

#include "app/core/router/desktop_layout.h"
#include "app/core/widgets/desktop/resize_handle.h"
#include "app/features/agents_cloud/logic/agent_lookup_providers.h"
#include "app/features/chat/logic/conversation_tools/conversation_tool_ports.h"
#include "app/features/chat/presentation/composer/desktop_composer.h"
#include "app/features/chat/presentation/media/pending_voice_bubble.h"

#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

constexpr int kFloatingCueMs = 150;
constexpr double kComposerHeightWithStaged = 124;

QString chatRoomPeerGoneText(PeerGone gone)
{
    const AppLocalizations& l10n = appL10n();
    switch (gone) {
    case PeerGone::friendship: return l10n.chatPeerDeletedBanner();
    case PeerGone::account: return l10n.chatPeerAccountGoneBanner();
    case PeerGone::agent: return l10n.chatAgentDeregisteredBanner();
    }
    // There is no default case, so a compiler can warn when PeerGone gains a value; the empty text
    // is for a value that matches none of them.
    return QString();
}

} // namespace

// Widgets are created in the order they stand on screen. The calls at the end use the banner, the
// bar, the slot and the transcript without null checks, so they must stay behind all of those.
// Both tweens get placeFloatingCues as their callback, which is how an animation moves its widget.
ChatRoomPage::ChatRoomPage(ProviderContainer& scope, AppRouter* router, ChatRoomArgs args, QWidget* parent)
    : QWidget(parent), scope_(scope), router_(router), args_(std::move(args)),
      pillCue_([this] { placeFloatingCues(); }), buttonCue_([this] { placeFloatingCues(); })
{
    setObjectName(QStringLiteral("chat-room-page"));
    // Opening a chat (by Space on its row too) puts the keyboard in its composer.
    takeFocusWhenShown(this, [this]() -> QWidget* { return composer_ ? composer_->findChild<QWidget*>(QStringLiteral("composer-field")) : nullptr; });
    // Opening: the watermark is read before the read mark moves it.
    fireAndForget("chat_room.watermark", [](ProviderContainer* scope, QString chatId, Completer<std::optional<int64_t>> done) -> Task<void> {
        // Everything the coroutine needs comes in as parameters, which are copied into its frame.
        // Captures would live in the temporary lambda and be gone after the first suspension.
        std::optional<int64_t> mark;
        try {
            if (auto repo = scope->read(chatCursorRepositoryProvider)) mark = co_await repo->readWatermark(chatId);
        } catch (const std::exception& e) {
            debugPrint(std::string("[chat_room] watermark unreadable: ") + e.what());
        }
        // Completed after a failure too, with nothing in it, or locateFirstUnreadOnEntry would
        // wait on this future for good.
        done.complete(mark);
    }(&scope_, args_.sessionId, entryWatermark_));

    auto chat = scope_.read(messageProvider(args_.sessionId).notifier);
    // The pager's callbacks hold the notifier weakly, so the pager does not keep it alive. Once it
    // is gone, loading does nothing and the list is empty.
    std::weak_ptr<MessageNotifier> weakChat = chat;
    pager_ = RoomHistoryPager::create(
        [weakChat]() -> Task<void> {
            // The locked pointer stays in the coroutine's frame and keeps the notifier alive until
            // its load is done.
            if (auto c = weakChat.lock()) co_await c->loadOlder();
        },
        [weakChat] { auto c = weakChat.lock(); return c ? c->state().items : QList<Message>(); });

    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(0);
    layout_->addWidget(buildHeader());
    if (args_.isGroup) {
        QPointer<ChatRoomPage> self(this);
        banner_ = new GroupAnnouncementBanner(
            scope_, args_.sessionId,
            [self] {
                if (self) fireAndForget("chat_room.announcements", self->openAnnouncementPage());
            },
            [self] {
                if (self) self->dismissAnnouncement();
            },
            this);
        layout_->addWidget(banner_);
    }

    transcriptArea_ = new QWidget(this);
    auto* areaLayout = new QVBoxLayout(transcriptArea_);
    areaLayout->setContentsMargins(0, 0, 0, 0);
    areaLayout->setSpacing(0);
    transcriptColumn_ = areaLayout;
    transcript_ = new TranscriptPane(scope_, args_.sessionId, args_.isGroup,
                                     args_.peerId.isEmpty() ? std::nullopt : std::optional<QString>(args_.peerId), transcriptArea_);
    // Older history is loaded by onScrolled through pager_, so the pane is given a loader that
    // does nothing.
    transcript_->setOlderLoader([] {});
    transcript_->onJumpToQuoted = [self = QPointer<ChatRoomPage>(this)](const QString& messageId) {
        if (self) fireAndForget("chat_room.jumpToQuoted", self->scrollToOriginal(messageId));
    };
    // A sender's avatar shows who that is, with the way to their profile.
    transcript_->onAvatarTapped = [self = QPointer<ChatRoomPage>(this), scope = &scope_](const QString& userId, const QPoint& at) {
        const ProfileDoors doors = scope->read(profileDoorsProvider);
        if (self && doors.showAvatarCard)
            fireAndForget("chat_room.avatar_card", doors.showAvatarCard(self.data(), at, userId, AvatarCardDoor::viewProfile));
    };
    new RoomWallpaperBackdrop(scope_, args_.sessionId, transcript_->view());
    areaLayout->addWidget(transcript_);
    if (args_.isSelfChat(ownUserId())) {
        // Exists only in the chat with oneself and is in no layout: refreshSelfChatHint sizes it
        // to the area by hand.
        selfHint_ = new QWidget(transcriptArea_);
        selfHint_->setObjectName(QStringLiteral("chat-self-hint"));
        // The hint lies over the transcript, so the mouse has to reach through it.
        selfHint_->setAttribute(Qt::WA_TransparentForMouseEvents);
        auto* hintColumn = new QVBoxLayout(selfHint_);
        hintColumn->setAlignment(Qt::AlignCenter);
        auto* lock = new EncryptionGlyph(EncryptionGlyphVariant::locked, 40, AppPaletteContext::palette(this).textTertiary(), selfHint_);
        auto* hint = new QLabel(appL10n().chatSelfChatEmptyHint(), selfHint_);
        hint->setObjectName(QStringLiteral("chat-self-hint-text"));
        hint->setWordWrap(true);
        hint->setAlignment(Qt::AlignCenter);
        hint->setMaximumWidth(320);
        hintColumn->addWidget(lock, 0, Qt::AlignHCenter);
        hintColumn->addWidget(hint, 0, Qt::AlignHCenter);
        hint->setStyleSheet(QStringLiteral("color: %1;").arg(AppPaletteContext::palette(this).textSecondary().name()));
    }
    // The pill, the arrow and the hint are in no layout; the area's resize event is what places
    // them again.
    transcriptArea_->installEventFilter(this);
    pill_ = new QPushButton(transcriptArea_);
    pill_->setObjectName(QStringLiteral("new-messages-pill"));
    pill_->setCursor(Qt::PointingHandCursor);
    pill_->hide();
    connect(pill_, &QPushButton::clicked, this, &ChatRoomPage::jumpToBottomFromPill);
    bottomButton_ = new QToolButton(transcriptArea_);
    bottomButton_->setObjectName(QStringLiteral("scroll-to-bottom-btn"));
    bottomButton_->setText(QStringLiteral("↓"));
    bottomButton_->setFixedSize(40, 40);
    bottomButton_->setCursor(Qt::PointingHandCursor);
    bottomButton_->hide();
    connect(bottomButton_, &QToolButton::clicked, this, &ChatRoomPage::jumpToBottomFromPill);
    layout_->addWidget(transcriptArea_, 1);
    // The provider may return no widget, and then nothing is added. A group passes an empty peer
    // id.
    if (QWidget* cards = scope_.read(roomPermissionCardsProvider)(scope_, args_.sessionId, args_.isGroup ? QString() : args_.peerId, this))
        layout_->addWidget(cards);

    goneBanner_ = new QWidget(this);
    goneBanner_->setObjectName(QStringLiteral("chat-room-gone-banner"));
    auto* goneRow = new QHBoxLayout(goneBanner_);
    goneRow->setContentsMargins(12, 8, 12, 8);
    goneRow->addWidget(new QLabel(QStringLiteral("ⓘ"), goneBanner_));
    goneText_ = new QLabel(goneBanner_);
    goneText_->setWordWrap(true);
    goneRow->addWidget(goneText_, 1);
    clearButton_ = new QPushButton(appL10n().chatClearHistory(), goneBanner_);
    clearButton_->setFlat(true);
    connect(clearButton_, &QPushButton::clicked, this, [this] { fireAndForget("chat_room.clearHistory", clearHistory()); });
    goneRow->addWidget(clearButton_);
    // This banner and the bar below start hidden; refreshAvailability alone decides when they
    // show.
    goneBanner_->hide();
    layout_->addWidget(goneBanner_);

    unavailableBar_ = new QWidget(this);
    unavailableBar_->setObjectName(QStringLiteral("chat-room-unavailable"));
    auto* barRow = new QHBoxLayout(unavailableBar_);
    barRow->setContentsMargins(16, 14, 16, 14);
    unavailableText_ = new QLabel(unavailableBar_);
    unavailableText_->setAlignment(Qt::AlignCenter);
    barRow->addWidget(unavailableText_);
    unavailableBar_->hide();
    layout_->addWidget(unavailableBar_);

    composerSlot_ = new QWidget(this);
    composerSlot_->setObjectName(QStringLiteral("chat-room-composer-slot"));
    auto* slotLayout = new QVBoxLayout(composerSlot_);
    slotLayout->setContentsMargins(0, 0, 0, 0);
    layout_->addWidget(composerSlot_);
    if (args_.inDetailPane) {
        // Dragging the bar up makes the composer taller; the height is remembered.
        heightHandle_ = new HorizontalResizeHandle(
            [this](double dy) {
                // Moves count only once the callback below has started a drag.
                if (!heightDrag_) return;
                heightDrag_->move(dy);
                auto height = scope_.read(desktopInputBarHeightProvider.notifier);
                // A drag that yields no height resets the stored one. Nothing is resized here: the
                // listener on the height provider applies the change.
                if (const std::optional<double> h = heightDrag_->height()) height->set(*h);
                else height->reset();
            },
            [this] {
                const std::optional<double> measured = composer_ ? std::optional<double>(composer_->height()) : std::nullopt;
                heightDrag_ = ComposerHeightDrag::start(scope_.read(desktopInputBarHeightProvider), measured);
            },
            composerSlot_);
        heightHandle_->setObjectName(QStringLiteral("composer-height-handle"));
        heightHandle_->setCursor(Qt::SizeVerCursor);
        slotLayout->addWidget(heightHandle_);
        subs_.push_back(scope_.listen(desktopInputBarHeightProvider, [this](const std::optional<double>&) { applyComposerHeight(); }));
        // Staged files raise the least height, so adding or removing one applies the height again.
        subs_.push_back(scope_.listen(chatComposerAttachmentDraftProvider(args_.sessionId), [this](const QList<PickedFile>&) { applyComposerHeight(); }));
    }
    // Takes the transcript and the composer slot, so both must exist by now.
    selection_ = new RoomSelection(scope_, this, transcript_, composerSlot_, args_);

    const AppPalette& palette = AppPaletteContext::palette(this);
    goneBanner_->setStyleSheet(QStringLiteral("#chat-room-gone-banner { background: %1; }").arg(palette.warningSoft().name()));
    unavailableBar_->setStyleSheet(QStringLiteral("#chat-room-unavailable { border-top: 1px solid %1; }").arg(palette.border().name()));
    pill_->setStyleSheet(QStringLiteral("QPushButton { border: 1px solid %1; border-radius: 16px; padding: 8px 12px; background: %2; "
                                        "color: %3; font-weight: 600; }")
                             .arg(palette.border().name(), palette.surface().name(), palette.textPrimary().name()));
    bottomButton_->setStyleSheet(QStringLiteral("QToolButton { border: 1px solid %1; border-radius: 20px; background: %2; color: %3; font-size: 18px; }")
                                     .arg(palette.border().name(), palette.surface().name(), palette.textPrimary().name()));

    connect(view(), &TranscriptView::scrolled, this, &ChatRoomPage::onScrolled);
    subs_.push_back(scope_.listen(messageProvider(args_.sessionId), [this](const MessageState&) { onMessages(); }));
    auto again = [this](const auto&) { refreshAvailability(); };
    // Each subscription is made under the condition with which refreshAvailability reads that
    // provider; a new read there needs a matching one here.
    subs_.push_back(scope_.listen(friendsProvider, again));
    if (args_.isGroup) subs_.push_back(scope_.listen(conversationGoneProvider(args_.sessionId), again));
    if (!args_.peerId.isEmpty()) subs_.push_back(scope_.listen(userGoneProvider(args_.peerId), again));
    if (!args_.isGroup && args_.isAgent && !args_.peerId.isEmpty()) {
        subs_.push_back(scope_.listen(presenceProvider(args_.peerId), again));
        subs_.push_back(scope_.listen(recentlyPairedAgentsProvider, again));
    }

    // A route draft becomes the conversation's kept draft.
    if (!args_.draft.isEmpty()) {
        QPointer<ChatRoomPage> self(this);
        // A zero timer fires once control is back in the event loop, so the draft provider is not
        // written from inside the constructor.
        QTimer::singleShot(0, this, [self] {
            if (self) self->scope_.read(chatComposerTextDraftProvider(self->args_.sessionId).notifier)->setState(self->args_.draft);
        });
    }
    // After the first frame: the active-chat marker, the peer standing, the opening message.
    QTimer::singleShot(0, this, [this] {
        // The timer has the page as its context object, so Qt drops the shot if the page dies
        // first and the plain `this` is enough.
        scope_.read(activeChatProvider.notifier)->setState(args_.sessionId);
        if (!args_.msg.isEmpty()) fireAndForget("chat_room.jumpToInitial", scrollToOriginal(args_.msg));
    });
    // For a group or a room without a peer this sets standingKnown_ at once, so the refresh on the
    // next line already sees it. Otherwise the answer comes later, with a refresh of its own.
    resyncPeerStanding();
    refreshAvailability();
    // Called once by hand: if the messages were seeded before the subscription, no change would
    // come to report it.
    onMessages();
    refreshSelfChatHint();
}

void ChatRoomPage::updateArgs(ChatRoomArgs next)
{
    // Every hand-off with a message or a draft asks again, the same one included.
    const bool locate = !next.msg.isEmpty();
    // Only the message and the draft are taken over. Session, peer and kind stay as built, since
    // the widgets and subscriptions are bound to them.
    const bool fill = !next.draft.isEmpty();
    args_.msg = next.msg;
    args_.draft = next.draft;
    QPointer<ChatRoomPage> self(this);
    // The two flags are copied, while the texts are read from args_ when the timer fires: of two
    // hand-offs with a message in the same turn, both go to the later message.
    QTimer::singleShot(0, this, [self, locate, fill] {
        if (!self) return;
        if (locate) fireAndForget("chat_room.jumpToUpdated", self->scrollToOriginal(self->args_.msg));
        // The composer's one-shot request: its listener fills, focuses and resets it.
        if (fill) self->scope_.read(chatComposerDraftProvider(self->args_.sessionId).notifier)->setState(self->args_.draft);
    });
}

// The alive flag goes down first, because a QPointer to the page is cleared only in the base class
// destructors, after this body has run.
ChatRoomPage::~ChatRoomPage()
{
    *alive_ = false;
    // Needs scope_ and args_, which still exist while the destructor's body runs.
    clearActiveChat();
}

void ChatRoomPage::clearActiveChat()
{
    auto marker = scope_.read(activeChatProvider.notifier);
    // A marker that names another conversation meanwhile is left alone.
    if (marker && marker->state() == args_.sessionId) marker->setState(std::nullopt);
}

TranscriptView* ChatRoomPage::view() const { return transcript_->view(); }

QString ChatRoomPage::ownUserId() const { return scope_.read(authUserIdProvider); }

// Returns a QList by value. Its data is implicitly shared, so the copy is cheap and stays as it is
// when the provider's list changes.
QList<Message> ChatRoomPage::messages() const { return scope_.read(messageProvider(args_.sessionId)).items; }

QWidget* ChatRoomPage::buildHeader()
{
    title_ = new ChatRoomTitle(scope_, args_, this);
    // False only for a direct room without a peer, the same case that openMoreInfo answers with a
    // notice. appsMark_ is set only when this is true, so its other users check it for null.
    const bool hasApps = args_.isGroup || !args_.peerId.isEmpty();
    if (hasApps) {
        appsMark_ = new ConversationAppsMark(this);
        menuButton_ = appsMark_;
        if (!args_.isGroup && args_.isAgent)
            if (const std::optional<UserProfile> peer = knownUserProfile(scope_, args_.peerId))
                appsMark_->setHasApps(conversationHasZandel(*peer, false));
    } else {
        menuButton_ = new QToolButton(this);
        menuButton_->setText(QStringLiteral("⋯"));
        menuButton_->setAutoRaise(true);
        menuButton_->setFixedSize(32, 32);
    }
    menuButton_->setObjectName(QStringLiteral("chat-room-menu-button"));
    menuButton_->setToolTip(hasApps ? appL10n().agentLauncherEntry() : appL10n().plusMenuMore());
    menuButton_->setAccessibleName(menuButton_->toolTip());
    connect(menuButton_, &QToolButton::clicked, this, &ChatRoomPage::openMoreInfo);
    QWidget* leading = nullptr;
    if (!args_.inDetailPane) {
        auto* back = new QToolButton(this);
        back->setObjectName(QStringLiteral("chat-room-back"));
        back->setText(QStringLiteral("‹"));
        back->setAutoRaise(true);
        connect(back, &QToolButton::clicked, this, [this] {
            if (!router_) return;
            // A pop that reports false had nothing to go back to, and the chat list is then the
            // way out.
            if (!router_->pop()) router_->go(QStringLiteral("/chat"));
        });
        leading = back;
    }
    auto* lock = new ChatEncryptionIcon(scope_, args_.sessionId, args_.peerId, args_.isGroup, args_.isAgent, this);
    auto* bar = new FrostedAppBar({.title = title_, .leading = leading, .actions = {lock, menuButton_}, .centerTitle = true}, this);
    if (args_.inDetailPane)
        bar->setStyleSheet(QStringLiteral("border-bottom: 0.5px solid %1;").arg(AppPaletteContext::palette(this).divider().name()));
    return bar;
}

// Puts a composer in the slot in place of the former one; null leaves the slot empty. The old one
// goes through deleteLater, so a call made from its own event handling does not destroy it on the
// spot. The height is applied again because the new widget has not been given it yet.
void ChatRoomPage::setComposer(QWidget* composer)
{
    if (composer_) composer_->deleteLater();
    composer_ = composer;
    if (composer) composerSlot_->layout()->addWidget(composer);
    refreshAvailability();
    applyComposerHeight();
}

void ChatRoomPage::applyComposerHeight()
{
    // The slot takes any widget, so the cast gives null for an empty slot and for a composer of
    // another type; both leave the height alone.
    auto* composer = qobject_cast<DesktopComposer*>(composer_.data());
    if (!composer || !args_.inDetailPane) return;
    // Works on a copy: the height raised for staged files is not stored, so the custom one returns
    // when the files are gone. A stored 100 becomes 124 with a file staged, and no stored height
    // stays none.
    std::optional<double> height = scope_.read(desktopInputBarHeightProvider);
    // Staged files need room for their tray: a custom height grows to at least 124.
    if (height && !scope_.read(chatComposerAttachmentDraftProvider(args_.sessionId)).isEmpty())
        height = std::max(*height, kComposerHeightWithStaged);
    // Rounded to whole pixels, 180.6 to 181. Without a stored height nullopt is passed on, which
    // also takes back a height fixed earlier.
    composer->bar()->setFixedComposerHeight(height ? std::optional<int>(static_cast<int>(std::lround(*height))) : std::nullopt);
}

bool ChatRoomPage::selfChatHintShown() const { return selfHint_ && !selfHint_->isHidden(); }

void ChatRoomPage::refreshSelfChatHint()
{
    if (!selfHint_) return;
    // The hint belongs to an empty conversation, so this runs on message changes as well as on
    // resizes of the area.
    selfHint_->setVisible(messages().isEmpty());
    selfHint_->setGeometry(transcriptArea_->rect());
    selfHint_->raise();
}

// ---- availability ----

void ChatRoomPage::resyncPeerStanding()
{
    // There is no peer to look up, so the standing counts as known at once.
    if (args_.isGroup || args_.peerId.isEmpty()) {
        standingKnown_ = true;
        return;
    }
    QPointer<ChatRoomPage> self(this);
    QTimer::singleShot(0, this, [self] {
        if (!self) return;
        fireAndForget("chat_room.peerStanding", [](QPointer<ChatRoomPage> page) -> Task<void> {
            const AsyncValue<FriendList> friends = page->scope_.read(friendsProvider);
            bool isFriend = false;
            // With no list loaded yet the peer does not count as a friend, which leads to the load
            // below.
            if (const FriendList* list = friends.valueOrNull())
                for (const Friendship& f : *list) isFriend = isFriend || f.id == page->args_.peerId;
            // A peer that is already a friend is not reloaded.
            if (!isFriend) co_await page->scope_.read(friendsProvider.notifier)->load();
            // The page can be closed while the list loads, so it is checked before its members are
            // touched.
            if (!page) co_return;
            // Set whether or not the load found the peer: the flag says that the lookup is over,
            // not that the two are friends.
            page->standingKnown_ = true;
            page->refreshAvailability();
        }(self));
    });
}

void ChatRoomPage::refreshAvailability()
{
    // The facts are gathered anew on each call and nothing is carried over from the last one, so
    // the listeners can call this in whatever order their changes come.
    PeerStandingFacts facts;
    facts.isGroup = args_.isGroup;
    facts.isAgent = args_.isAgent;
    facts.isSelfChat = args_.isSelfChat(ownUserId());
    facts.peerId = args_.peerId;
    facts.standingKnown = standingKnown_;
    const AsyncValue<FriendList> friends = scope_.read(friendsProvider);
    // Filled in only from a list that has a value. Until then the field keeps its default, and
    // standingKnown tells peerGoneFor whether the lookup is over.
    if (const FriendList* list = friends.valueOrNull()) {
        QList<QString> ids;
        for (const Friendship& f : *list) ids << f.id;
        facts.friendIds = ids;
    }
    if (!args_.peerId.isEmpty()) facts.peerAccountGone = scope_.read(userGoneProvider(args_.peerId));
    const std::optional<PeerGone> gone = peerGoneFor(facts);
    const bool groupGone = args_.isGroup && scope_.read(conversationGoneProvider(args_.sessionId));
    const bool unavailable = isConversationUnavailable(args_.isGroup, groupGone, gone);

    // A gone group takes precedence in the text and gets no clear button; a gone peer leaves the
    // history here with the offer to clear it.
    goneBanner_->setVisible(groupGone || gone.has_value());
    goneText_->setText(groupGone ? appL10n().chatGroupGoneBanner() : gone ? chatRoomPeerGoneText(*gone) : QString());
    clearButton_->setVisible(!groupGone && gone.has_value());

    QString barText;
    if (unavailable) {
        barText = appL10n().chatCannotSendMessages();
    } else if (!args_.isGroup && args_.isAgent && !args_.peerId.isEmpty()) {
        // Reached only while the conversation is available, so an agent's state never replaces the
        // text that messages cannot be sent.
        const AgentReach reach = agentReachFor(args_.isGroup, args_.isAgent, args_.peerId, scope_.read(presenceProvider(args_.peerId)),
                                               scope_.read(recentlyPairedAgentsProvider).contains(args_.peerId));
        // A reach other than these two leaves barText empty, and the composer stays.
        if (reach == AgentReach::connecting) barText = appL10n().chatAgentConnecting();
        if (reach == AgentReach::offline) barText = appL10n().chatAgentOffline();
    }
    unavailableText_->setText(barText);
    unavailableBar_->setVisible(!barText.isEmpty());
    // The bar and the slot go by the same text, so one of them is shown and the other hidden. The
    // composer is only hidden, not destroyed.
    composerSlot_->setVisible(barText.isEmpty());
}

// Uses isHidden, the banner's own flag, so the answer does not depend on whether the window is on
// screen.
QString ChatRoomPage::availabilityBannerText() const { return goneBanner_->isHidden() ? QString() : goneText_->text(); }

QString ChatRoomPage::unavailableText() const { return unavailableBar_->isHidden() ? QString() : unavailableText_->text(); }

// Asks, clears the messages, hides the chat in the list and then leaves the room. hideChat is
// reached only after clearAll has succeeded, so a failure keeps the chat listed.
Task<void> ChatRoomPage::clearHistory()
{
    QPointer<ChatRoomPage> self(this);
    const AppLocalizations& l10n = appL10n();
    const AppConfirmOptions destructive{.destructive = true};
    // When confirmClear is set it is asked in place of the dialog.
    const bool confirmed = confirmClear ? co_await confirmClear(this)
                                        : co_await showAppConfirmDialog(this, l10n.chatClearHistoryConfirmTitle(), l10n.chatClearHistoryConfirmBody(),
                                                                        l10n.chatClearHistory(), destructive);
    // The page can go away during each await here, so `self` is checked after every one before the
    // page is used again.
    if (!confirmed || !self) co_return;
    const QString chatId = args_.sessionId;
    try {
        co_await scope_.read(messageProvider(chatId).notifier)->clearAll();
    } catch (const std::exception& e) {
        // The chat and the screen stay as they were.
        debugPrint(std::string("[chat_room] clearing the history failed: ") + e.what());
        if (self) showAppSnack(self, humanError(std::current_exception()), AppSnackType::error);
        co_return;
    }
    if (!self) co_return;
    co_await scope_.read(chatListProvider.notifier)->hideChat(chatId);
    if (!self) co_return;
    showAppSnack(self, l10n.chatHistoryCleared(), AppSnackType::success);
    // In the detail pane, leaving means giving up the selection. As a page of its own the room
    // goes back, or to the chat list when there is nothing behind it.
    if (args_.inDetailPane) {
        scope_.read(selectedChatProvider.notifier)->setState(std::nullopt);
    } else if (router_ && !router_->pop()) {
        router_->go(QStringLiteral("/chat"));
    }
}

// ---- header menu ----

void ChatRoomPage::refreshAgentZandel()
{
    // The launcher shows the agent's mini apps: their names and icons and the list itself are
    // fetched again before it opens.
    const std::optional<UserProfile> peer = knownUserProfile(scope_, args_.peerId);
    // A profile that is not known yet, or one without an agent id, means there is nothing to
    // fetch.
    const QString agentId = peer ? peer->agentId : QString();
    if (agentId.isEmpty()) return;
    const AsyncValue<QList<Zandel>> listed = scope_.read(agentZandelProvider(agentId));
    // Walks the list held so far, so it has to come before that list is itself invalidated below.
    if (const QList<Zandel>* apps = listed.valueOrNull())
        for (const Zandel& app : *apps)
            if (const QString origin = zandelOriginUrl(app.url); !origin.isEmpty()) scope_.invalidate(zandelIdentityFetchProvider(origin));
    scope_.invalidate(agentZandelProvider(agentId));
    if (!peer->isMyAgent(ownUserId())) return;
    // The user's own agent: once the fresh list is in, its stored entries of apps it no longer
    // lists go. A failed refresh changes nothing.
    const QString agentUserId = args_.peerId;
    // Lets only the first finished answer act; later changes of the same provider pass by. It is
    // shared, so copies of the callback see the same flag.
    auto done = std::make_shared<bool>(false);
    // Listens after the invalidation above. The subscription goes into one member, so the next
    // opening puts its own in this place.
    zandelRefresh_ = scope_.listen(agentZandelProvider(agentId), [this, done, agentUserId](const AsyncValue<QList<Zandel>>& apps) {
        // Loading states return without using up the flag.
        if (*done || apps.isLoading()) return;
        *done = true;
        // The error is tested first, so a list that is still held beside an error is not taken for
        // the fresh one.
        const QList<Zandel>* list = apps.hasError() ? nullptr : apps.valueOrNull();
        if (!list) return;
        // Apps whose URL yields no host key are left out. A list that arrived but is empty still
        // goes on, with no hosts in the set.
        QSet<QString> hosts;
        for (const Zandel& app : *list)
            if (const std::optional<QString> host = zandelHostKey(app.url)) hosts.insert(*host);
        scope_.read(zandelEntriesControllerProvider.notifier)->reconcileOwnedAgentZandel(agentUserId, hosts);
        debugPrint(QStringLiteral("[chat_room] agent apps reconciled: %1 listed").arg(hosts.size()));
    });
}

void ChatRoomPage::openMoreInfo()
{
    if (!args_.isGroup && args_.peerId.isEmpty()) {
        showAppSnack(this, appL10n().chatNoPeerInfo(), AppSnackType::info);
        return;
    }
    // One launcher at a time: the flag goes up before the launcher is opened and comes down in the
    // `closed` callback.
    if (launcherOpen_) return;
    if (!args_.isGroup && args_.isAgent) refreshAgentZandel();
    // Marks the group's settings stale, so the next read does not use what was held from an
    // earlier opening.
    if (args_.isGroup) scope_.invalidate(agentGroupSettingsProvider(args_.sessionId));
    launcherOpen_ = true;
    if (appsMark_) appsMark_->setActive(true);
    debugPrint(QStringLiteral("[chat_room] menu opened"));
    QPointer<ChatRoomPage> self(this);
    // The anchor is the menu button's lower right corner in global coordinates, since the
    // launcher's popover does not belong to this widget.
    ConversationLauncherRequest request{
        .view = this,
        .anchor = menuButton_->mapToGlobal(QPoint(menuButton_->width(), menuButton_->height())),
        .chatId = args_.sessionId,
        .isGroup = args_.isGroup,
        .isSelf = args_.isSelfChat(ownUserId()),
        .name = args_.name,
        .peerId = args_.peerId,
        // The launcher can close while the room is being destroyed (its popover is a child of
        // the window): the alive flag is cleared before the room's own widgets go.
        .locate = [self, alive = alive_](QString messageId) {
            if (self && *alive) fireAndForget("chat_room.locate", self->scrollToOriginal(messageId));
        },
        .closed = [self, alive = alive_] {
            if (!self || !*alive) return;
            self->launcherOpen_ = false;
            if (self->appsMark_) self->appsMark_->setActive(false);
        }};
    fireAndForget("chat_room.launcher", openConversationLauncher(scope_, std::move(request)));
}

Task<void> ChatRoomPage::openAnnouncementPage()
{
    // Opening counts as dismissing: the banner goes even when no port is there to open the page.
    dismissAnnouncement();
    const ConversationToolPorts ports = scope_.read(conversationToolPortsProvider);
    if (!ports.openAnnouncements) co_return;
    auto open = ports.openAnnouncements(QPointer<QWidget>(this), args_.sessionId);
    co_await std::move(open);
}

void ChatRoomPage::dismissAnnouncement()
{
    const AsyncValue<ConversationDetails> details = scope_.read(conversationDetailsProvider(args_.sessionId));
    // The dismissal names the revision on hand, or 0 when the details are not loaded.
    const int64_t revision = details.valueOrNull() ? details.valueOrNull()->announcementRevision : 0;
    scope_.read(groupAnnouncementPrefsProvider.notifier)->dismiss(args_.sessionId, revision);
}

// ---- following ----

TranscriptScrollMetrics ChatRoomPage::metrics() const
{
    const TranscriptView* v = view();
    // The second value is the minimum, fixed at 0; parkRow clamps between it and the maximum.
    return {v->scrollPixels(), 0, v->scrollMax(), v->viewportHeight()};
}

QList<TranscriptBuiltRow> ChatRoomPage::builtRows() const
{
    // Only realised rows have a measured place, and these are what the locate search works from.
    // Rows whose message has no id are left out.
    QList<TranscriptBuiltRow> out;
    const QList<Message>& list = view()->rows().messages;
    for (const auto& [index, rect] : view()->realisedRowsByIndex())
        if (!list.at(index).id.isEmpty()) out.append({index, static_cast<double>(rect.top()), static_cast<double>(rect.height())});
    return out;
}

// Nothing means that the row is not built, not that the message is missing; ensureVisible tells
// the two apart. The top is measured from the viewport's upper edge, so a negative one lies above
// it.
std::optional<TranscriptBuiltRow> ChatRoomPage::builtRow(const QString& key) const
{
    const QList<Message>& list = view()->rows().messages;
    for (const auto& [index, rect] : view()->realisedRowsByIndex())
        if (list.at(index).id == key) return TranscriptBuiltRow{index, static_cast<double>(rect.top()), static_cast<double>(rect.height())};
    return std::nullopt;
}

void ChatRoomPage::onScrolled()
{
    // Comes first, because leaving the bottom sets the anchor that the next line asks for.
    updateNearBottom();
    if (!nearBottom_ && followAnchor_) noteSeenRows();
    placeFloatingCues();
    // Scrolling brings many of these calls, and the loading check keeps them from each starting a
    // load. An empty list has no older end to go on from.
    if (!shouldLoadOlder(metrics()) || pager_->loading() || messages().isEmpty()) return;
    // The whole history is here: nothing more to ask for.
    if (scope_.read(messageProvider(args_.sessionId).notifier)->reachedStart()) {
        debugPrint(QStringLiteral("[chat_room] start of history, %1 messages").arg(messages().size()));
        return;
    }
    // The coroutine shares ownership of the pager, so a load can finish after the page is gone;
    // the page is needed only for the log line.
    fireAndForget("chat_room.loadOlder", [](QPointer<ChatRoomPage> self, std::shared_ptr<RoomHistoryPager> pager) -> Task<void> {
        co_await pager->loadOlderNow();
        if (self) debugPrint(QStringLiteral("[chat_room] older history, %1 messages").arg(self->messages().size()));
    }(this, pager_));
}

void ChatRoomPage::updateNearBottom()
{
    const bool near = isNearBottom(metrics());
    // Only a crossing goes further; scrolling about on one side of the limit changes nothing here.
    if (near == nearBottom_) return;
    nearBottom_ = near;
    // Leaving the bottom fixes the anchor from the messages present at that moment, and what comes
    // later is counted against it. Coming back drops the anchor and the seen rows, so the next
    // departure starts afresh.
    followAnchor_ = near ? std::nullopt : followAnchorFor(messages());
    if (near) seenRows_.clear();
    recomputeNewCount();
}

void ChatRoomPage::onMessages()
{
    const MessageState& state = scope_.read(messageProvider(args_.sessionId));
    // At the bottom the count is zero anyway.
    if (!nearBottom_) recomputeNewCount();
    refreshSelfChatHint();
    if (state.seeded && !seededHandled_) {
        // Set before the timer is started, so further message changes in the same turn do not
        // queue a second afterSeeded.
        seededHandled_ = true;
        QPointer<ChatRoomPage> self(this);
        QTimer::singleShot(0, this, [self] {
            if (self) self->afterSeeded();
        });
    }
}

void ChatRoomPage::afterSeeded()
{
    const int count = static_cast<int>(messages().size());
    debugPrint(QStringLiteral("[chat_room] shown %1 title \"%2\" messages %3").arg(args_.sessionId, title_->titleText()).arg(count));
    // Neither task waits for the other. The search for the first unread message uses the mark in
    // entryWatermark_, asked for in the constructor, and not one that marking as read has moved.
    fireAndForget("chat_room.markRead", scope_.read(chatListProvider.notifier)->markChatRead(args_.sessionId));
    fireAndForget("chat_room.firstUnread", locateFirstUnreadOnEntry());
}

void ChatRoomPage::noteSeenRows()
{
    bool added = false;
    for (const auto& [index, rect] : view()->realisedRowsByIndex()) {
        // A row counts as seen once part of it is in the viewport. With a viewport 600 high, a row
        // whose top is at 599 counts and one at 600 does not.
        if (rect.bottom() < 0 || rect.top() >= view()->viewportHeight()) continue;
        const QString key = msgRowKeyId(view()->rows().messages.at(index));
        if (!seenRows_.contains(key)) {
            seenRows_.insert(key);
            added = true;
        }
    }
    // Rows already known leave the count as it is, which saves most scroll steps the recount.
    if (added) recomputeNewCount();
}

void ChatRoomPage::recomputeNewCount()
{
    // Zero at the bottom without a look at the messages. Elsewhere newUnreadBelow works it out
    // from the anchor, the user's own id and the rows seen since.
    newCount_ = nearBottom_ ? 0 : newUnreadBelow(messages(), followAnchor_, ownUserId(), seenRows_);
    placeFloatingCues();
}

// Both answers come from the tween's target and not its present value, so they already hold while
// the cue is still fading.
bool ChatRoomPage::pillShown() const { return pillCue_.target() > 0.5; }
bool ChatRoomPage::scrollButtonShown() const { return buttonCue_.target() > 0.5; }

void ChatRoomPage::placeFloatingCues()
{
    // The two cues exclude each other: a count of one or more shows the pill, none while away from
    // the bottom shows the arrow, and at the bottom neither is wanted.
    const double pillTarget = newCount_ >= 1 ? 1.0 : 0.0;
    const double buttonTarget = newCount_ == 0 && !nearBottom_ ? 1.0 : 0.0;
    // Started only when the target differs. This method is also the tweens' callback, and an
    // animation restarted on each of its own steps would not reach its end.
    if (pillCue_.target() != pillTarget) pillCue_.animateTo(pillTarget, kFloatingCueMs, KitCurve::easeOutCubic);
    if (buttonCue_.target() != buttonTarget) buttonCue_.animateTo(buttonTarget, kFloatingCueMs, KitCurve::easeOutCubic);
    if (newCount_ >= 1) {
        pill_->setText(appL10n().chatNewMessagesCount(newCount_) + QStringLiteral("  ↓"));
        pill_->adjustSize();
    }
    const QRect area = transcriptArea_->rect();
    const QSize pillSize = pill_->sizeHint();
    // The pill stands in the middle with 12 pixels below it: in an area of 400 by 600, a pill 32
    // high is centred at (200, 572).
    applyCue(pill_, pillCue_, QPoint(area.width() / 2, area.height() - 12 - pillSize.height() / 2));
    applyCue(bottomButton_, buttonCue_,
             QPoint(area.width() - 16 - bottomButton_->width() / 2, area.height() - 12 - bottomButton_->height() / 2));
}

void ChatRoomPage::applyCue(QWidget* cue, const KitTween& tween, QPoint centre)
{
    // Fades and scales about its centre with the same value, like a switcher's transition.
    const double t = tween.value();
    // The target is checked too, so a cue that is just starting to appear, with its value still at
    // 0, is not hidden again.
    if (t <= 0.001 && tween.target() < 0.5) {
        cue->hide();
        return;
    }
    // The effect is made on first use and kept by the widget, so later steps only change its
    // opacity.
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(cue->graphicsEffect());
    if (!effect) {
        effect = new QGraphicsOpacityEffect(cue);
        cue->setGraphicsEffect(effect);
    }
    effect->setOpacity(std::clamp(t, 0.0, 1.0));
    // The full size cannot be read from the widget, because setFixedSize below shrinks it during
    // the animation.
    const QSize full = cue == pill_ ? pill_->sizeHint() : QSize(40, 40);
    // At 0.5 the 40 by 40 button becomes 20 by 20. The floor of 1 keeps the size valid at the very
    // start.
    const QSize size(std::max(1, int(std::lround(full.width() * t))), std::max(1, int(std::lround(full.height() * t))));
    cue->setFixedSize(size);
    cue->move(centre.x() - size.width() / 2, centre.y() - size.height() / 2);
    cue->show();
    cue->raise();
}

bool ChatRoomPage::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == transcriptArea_ && event->type() == QEvent::Resize) {
        placeFloatingCues();
        refreshSelfChatHint();
    }
    // The event is only observed: the base class's answer is returned, so the area still handles
    // its own resize.
    return QWidget::eventFilter(watched, event);
}

void ChatRoomPage::scrollToBottom()
{
    QPointer<ChatRoomPage> self(this);
    QTimer::singleShot(0, this, [self] {
        if (!self) return;
        // Measured when the timer fires and not at the call, so the end of the list includes what
        // has been laid out in between.
        const TranscriptScrollMetrics m = self->metrics();
        if (m.pixels >= m.max) return;
        self->view()->animateToPixels(m.max, TranscriptFollow::kScrollToBottomMs);
        // Rows measured on the way change the extent: the end of the move settles at the newest row.
        QTimer::singleShot(TranscriptFollow::kScrollToBottomMs + 16, self, [self] {
            if (self && self->metrics().pixels < self->metrics().max) self->view()->scrollToBottom();
        });
    });
}

void ChatRoomPage::voiceRecordingStarted()
{
    recordingStart_ = Clock::current().nowMs();
    // A second start without an end in between replaces the bubble; deleting null does nothing.
    delete pendingVoice_;
    // Below the transcript view, so the rows keep their own scrolling and the bubble stays in
    // sight after the last row.
    pendingVoice_ = new PendingVoiceBubble(scope_, *recordingStart_, false, ownUserId(), transcriptArea_);
    transcriptColumn_->insertWidget(transcriptColumn_->indexOf(transcript_) + 1, pendingVoice_);
    pendingVoice_->show();
    // The view is shorter now: scroll against its new extent.
    transcriptColumn_->activate();
    scrollToBottom();
}

// Takes the bubble away at once. The pointer is set to null, as the next start deletes whatever it
// finds there.
void ChatRoomPage::voiceRecordingEnded()
{
    recordingStart_.reset();
    delete pendingVoice_;
    pendingVoice_ = nullptr;
}

// Records the arrival at once and does not wait for the animated scroll, so the pill or the arrow
// begins to fade on the click itself.
void ChatRoomPage::jumpToBottomFromPill()
{
    scrollToBottom();
    nearBottom_ = true;
    followAnchor_.reset();
    seenRows_.clear();
    newCount_ = 0;
    placeFloatingCues();
}

// ---- locating ----

void ChatRoomPage::flashRow(const QString& key)
{
    highlighted_ = key;
    view()->setHighlightedRow(key);
    QPointer<ChatRoomPage> self(this);
    // The page's own copy of the key and the view's highlight are set together and cleared
    // together when the time is up.
    highlightTimer_ = Clock::current().schedule(TranscriptFollow::kFlashMs, [self] {
        if (!self) return;
        self->highlighted_.clear();
        self->view()->setHighlightedRow(QString());
    });
}

void ChatRoomPage::parkRow(const TranscriptBuiltRow& row, std::optional<double> alignment, int durationMs)
{
    const TranscriptScrollMetrics m = metrics();
    // Without an alignment from the caller, one is chosen from the row and the present scroll
    // position.
    const double a = alignment.value_or(transcriptJumpAlignment(m, row));
    const std::optional<double> offset = transcriptParkOffset(m, row, a);
    // No offset means that there is nothing to move, and the view stays where it is.
    if (!offset) return;
    // A row near either end can ask for a place outside the range: with a maximum of 500, an
    // offset of 620 becomes 500.
    view()->animateToPixels(std::clamp(*offset, m.min, m.max), durationMs);
}

Task<void> ChatRoomPage::scrollToOriginal(QString messageId)
{
    QPointer<ChatRoomPage> self(this);
    // A shared copy of its own keeps the pager alive through the await, even if the page goes.
    auto pager = pager_;
    const std::optional<qsizetype> at = co_await pager->findLoading(messageId);
    if (!self) co_return;
    // Loading older history did not bring the message up; the user is told and the view does not
    // move.
    if (!at) {
        showAppSnack(self, appL10n().chatOriginalTooOld(), AppSnackType::info);
        co_return;
    }
    // The message is loaded by now, but its row need not be built; finding it is left to
    // ensureVisible. The user asked for this jump, so the row flashes and a miss is announced.
    co_await ensureVisible(messageId, false, true, 0, true);
}

// A row that is already built is parked directly. Otherwise the view jumps to an estimated place,
// and TranscriptLocateSearch corrects the guess from the rows each jump has built, until the row
// turns up or the passes run out.
Task<void> ChatRoomPage::ensureVisible(QString key, bool alignTop, bool flash, int parkMs, bool announceMiss)
{
    QPointer<ChatRoomPage> self(this);
    const std::optional<double> alignment = alignTop ? std::optional<double>(0.0) : std::nullopt;
    if (const auto row = builtRow(key)) {
        // The condition reads as (parkMs > 0 || alignTop). A jump to a quoted message passes 0 and
        // gets kBuiltParkMs, while the unread divider passes 0 with alignTop and keeps the 0.
        parkRow(*row, alignment, parkMs > 0 || alignTop ? parkMs : TranscriptFollow::kBuiltParkMs);
        if (flash) flashRow(key);
        co_return;
    }
    const QList<Message> list = view()->rows().messages;
    qsizetype index = -1;
    for (qsizetype i = 0; i < list.size(); ++i)
        if (list.at(i).id == key) index = i;
    // A message that is not among the view's rows ends the search here, without a notice.
    if (index < 0) co_return;
    // The position is guessed from the message's place among all rows, since the height of rows
    // not yet built is unknown.
    view()->jumpToPixels(transcriptFirstGuess(metrics(), index, list.size()));
    TranscriptLocateSearch search;
    // The view realises rows as it moves, so each pass sees the rows the last jump built.
    for (int pass = 0; pass < TranscriptFollow::kMaxLocatePasses && self; ++pass) {
        if (const auto row = builtRow(key)) {
            parkRow(*row, alignment, alignTop ? parkMs : TranscriptFollow::kEstimatedParkMs);
            if (flash) flashRow(key);
            co_return;
        }
        // The index is looked up again on each pass, so it belongs to the same list as the size
        // handed to the search.
        const QList<Message>& now = view()->rows().messages;
        qsizetype j = -1;
        for (qsizetype i = 0; i < now.size(); ++i)
            if (now.at(i).id == key) j = i;
        const std::optional<double> next = j < 0 ? std::nullopt : search.step(metrics(), builtRows(), j, now.size());
        // Ends the search when the message has left the rows or no further step is offered.
        if (!next) break;
        view()->jumpToPixels(*next);
    }
    // Reached only on a miss, as both places that find the row return before it. The view stays
    // where the last jump left it.
    if (self && announceMiss) showAppSnack(self, appL10n().chatJumpedNearOriginal(), AppSnackType::info);
}

Task<void> ChatRoomPage::locateFirstUnreadOnEntry()
{
    // Raised before the first await, so a second call returns even while the first is still
    // waiting.
    if (entryLocateDone_) co_return;
    entryLocateDone_ = true;
    // An opening message has its own jump, started in the constructor, and the two would compete
    // for the scroll position.
    if (!args_.msg.isEmpty()) co_return;
    const QString me = ownUserId();
    if (me.isEmpty()) co_return;
    QPointer<ChatRoomPage> self(this);
    auto pager = pager_;
    // Waits for the read begun in the constructor. Nothing comes back when the read failed or
    // found no mark, and then nothing is located.
    const std::optional<int64_t> watermark = co_await entryWatermark_.future();
    if (!self || !watermark) co_return;
    // A first look at the messages already here: with no unread one among them, no older history
    // is loaded.
    if (!firstUnreadMsgId(messages(), me, *watermark)) co_return;
    co_await pager->loadBackTo(*watermark);
    if (!self) co_return;
    // Asked again, because the history just loaded can hold an earlier unread message. With a mark
    // of 100 and messages from 150 on, loading back may bring an unread one at 110, which is then
    // the first.
    const std::optional<QString> target = firstUnreadMsgId(messages(), me, *watermark);
    if (!target) co_return;
    // Every unread message already in view: no divider, no scroll.
    if (const auto row = builtRow(*target); row && row->top >= 0 && row->top < view()->viewportHeight()) co_return;
    unreadDivider_ = target;
    // The view knows its rows by msgRowKeyId and not by the message id, so the message is looked
    // up to get that key.
    for (const Message& m : messages())
        if (m.id == *target) view()->setUnreadDividerRow(msgRowKeyId(m));
    // The row goes to the top, with no flash and no notice on a miss, since the user did not ask
    // for this move.
    co_await ensureVisible(*target, true, false, 0, false);
}
