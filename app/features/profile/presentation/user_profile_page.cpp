/*
 * Draws the profile of a person or an agent and runs the actions offered on it. The subscriptions
 * lead to render(), which picks one of four views (content, loading, error or gone), and
 * showView() swaps it in for the old one. For content, factsFor() first gathers what is known
 * about the account, and the header lines and tiles are chosen from those facts. The actions are
 * mostly coroutines that can outlast the page, so those that continue after a wait hold a guarded
 * pointer and copies of what they need. Closing takes the whole sheet away.
 */
#include "app/features/profile/presentation/user_profile_page.h"

#include "app/core/l10n_values/localized_values.h"
#include "app/core/network/api_exception.h"
#include "app/core/network/env.h"
#include "app/core/providers/auth_provider.h"
#include "app/core/providers/user_block_prefs_provider.h"
#include "app/core/providers/user_cache.h"
#include "app/core/router/app_router.h"
#include "app/core/router/app_routes.h"
#include "app/core/utils/legal_doc.h"
#include "app/core/widgets/desktop/desktop_modal_sheet.h"
#include "app/core/widgets/desktop/modal_navigation.h"
#include "app/core/widgets/desktop/settings_panel_kit.h"
#include "app/core/widgets/shared/agent_badge.h"
#include "app/core/widgets/shared/app_button.h"
#include "app/core/widgets/shared/app_dialog.h"
#include "app/core/widgets/shared/app_loading_view.h"
#include "app/core/widgets/shared/app_snack.h"
#include "app/core/widgets/shared/kit_icons.h"
#include "app/core/widgets/shared/link_launcher.h"
#include "app/core/widgets/shared/moderation_actions.h"
#include "app/core/widgets/shared/status_views.h"
#include "app/core/widgets/shared/tap_tolerant_region.h"
#include "app/core/widgets/shared/unified_avatar.h"
#include "app/features/agents_cloud/logic/agent_manage_opener.h"
#include "app/features/chat/logic/chat_list/chat_list_derived.h"
#include "app/features/chat/logic/chat_list/chat_list_provider.h"
#include "app/features/contacts/data/friends_repository.h"
#include "app/features/contacts/logic/friend_display_providers.h"
#include "app/features/contacts/logic/friend_requests_provider.h"
#include "app/features/contacts/logic/friends_provider.h"
#include "app/features/moments/logic/moment_author_prefs_notifier.h"
#include "app/features/profile/logic/profile_page_ports.h"
#include "app/features/profile/presentation/peer_dnd_page.h"
#include "app/features/profile/presentation/profile_label.h"
#include "app/l10n/app_locale.h"
#include "app/l10n/app_localizations.h"
#include "platform/async/fire_and_forget.h"

#include <QHBoxLayout>
#include <QTimer>
#include <QVBoxLayout>

namespace {

constexpr int kHeroAvatar = 88;

// Supplies the fixed, untranslated ending of a tile's object name: startChat gives
// "profile-tile-startChat". A new tile needs a case here, or its name ends after the hyphen.
const char* tileName(ProfileTile tile)
{
    switch (tile) {
    case ProfileTile::startChat: return "startChat";
    case ProfileTile::friendRequest: return "friendRequest";
    case ProfileTile::doNotDisturb: return "doNotDisturb";
    case ProfileTile::agentManage: return "agentManage";
    case ProfileTile::reportOrBlock: return "reportOrBlock";
    case ProfileTile::deleteFriend: return "deleteFriend";
    }
    return "";
}

// The cached record of an account the service no longer knows: its profile, else its peer.
std::optional<UserProfile> cachedProfile(ProviderContainer& scope, const QString& id)
{
    std::shared_ptr<UserCache> cache = scope.read(userCacheProvider);
    if (const std::optional<TimedProfile> timed = cache->peekProfile(id)) return timed->profile;
    // A peer record knows only name, type and avatar, so the other fields of the profile built
    // here keep their defaults.
    if (const std::optional<SessionPeer> peer = cache->peek(id))
        return UserProfile{.id = id, .name = peer->name, .type = peer->type, .avatarUrl = peer->avatarUrl};
    return std::nullopt;
}


} // namespace

UserProfilePage::UserProfilePage(ProviderContainer& scope, QString peerId, QWidget* parent)
    : QWidget(parent), scope_(scope), peerId_(std::move(peerId))
{
    setObjectName(QStringLiteral("user-profile-page"));
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(0, 0, 0, 0);
    // Each source leads to the same full redraw. Whatever factsFor() or buildTile() reads from a
    // provider has to be listened to here, or a tile keeps its old state until something else
    // causes a redraw.
    const auto again = [this](const auto&...) { render(); };
    subs_.push_back(scope_.listen(userProfileProvider(peerId_), again));
    subs_.push_back(scope_.listen(friendsProvider, again));
    subs_.push_back(scope_.listen(friendRemarkProvider, again));
    subs_.push_back(scope_.listen(chatListProvider, again));
    subs_.push_back(scope_.listen(sentFriendRequestsProvider, again));
    subs_.push_back(scope_.listen(momentIgnoredIdsProvider, again));
    subs_.push_back(scope_.listen(authUserIdProvider, again));
    render();
}

// An error is handled first, then a profile from the provider or the cache, and the spinner comes
// last.
void UserProfilePage::render()
{
    const AsyncValue<UserProfile> value = scope_.read(userProfileProvider(peerId_));
    if (value.hasError()) {
        // A failed load has nothing to share, so the button is withdrawn for both kinds of
        // failure.
        putShareAction(std::nullopt);
        // A not-found answer means the account no longer exists, so the page shows what the cache
        // remembers of it. Other errors get a view with a retry.
        if (isNotFoundAnswer(value.error())) showView(buildGone(cachedProfile(scope_, peerId_)), Shown::gone);
        else showView(buildError(value.error()), Shown::error);
        return;
    }
    std::optional<UserProfile> profile = value.value();
    // With neither a value nor an error, the last known profile is shown until the load delivers,
    // and the subscription then redraws the page.
    if (!profile)
        if (const std::optional<TimedProfile> timed = scope_.read(userCacheProvider)->peekProfile(peerId_)) profile = timed->profile;
    // Also called without a profile, which takes the share button away while the spinner is shown.
    putShareAction(profile);
    if (!profile) {
        showView(new AppLoadingView(24), Shown::loading);
        return;
    }
    showView(buildContent(*profile), Shown::content);
}

void UserProfilePage::showView(QWidget* view, Shown shown)
{
    // The old view can contain the control whose handler led to this redraw, so it is deleted
    // later. Hiding it at once keeps the two views from showing together.
    if (view_) view_->deleteLater();
    if (view_) view_->hide();
    view_ = view;
    shown_ = shown;
    column_->addWidget(view);
    view->show();
}

// Collects in one place what the tiles and header lines depend on, so they all judge by the same
// moment.
ProfileFacts UserProfilePage::factsFor(const UserProfile& profile) const
{
    const QString me = scope_.read(authUserIdProvider);
    ProfileFacts facts;
    // Without an own id no page counts as one's own, not even one whose peer id is empty too.
    facts.self = !me.isEmpty() && peerId_ == me;
    facts.myAgent = profile.isMyAgent(me);
    const AsyncValue<FriendList> friends = scope_.read(friendsProvider);
    // The friend list decides whenever there is one. With no list but an error the answer is a
    // plain no, while a list still loading leaves the field at its initial value.
    if (const FriendList* list = friends.valueOrNull())
        facts.friendship = std::any_of(list->begin(), list->end(), [&](const Friendship& f) { return f.id == peerId_; });
    else if (friends.hasError())
        facts.friendship = false;
    facts.directChatListed = directChatId().has_value();
    facts.momentsHidden = scope_.read(momentIgnoredIdsProvider).contains(peerId_);
    return facts;
}

// Finds the first listed chat whose peer is this account; chats without a peer are passed over. No
// result means that no such chat is in the list, not that none could be opened.
std::optional<QString> UserProfilePage::directChatId() const
{
    for (const Chat& chat : scope_.read(chatListProvider).items)
        if (chat.peer && chat.peer->id == peerId_) return chat.id;
    return std::nullopt;
}

QWidget* UserProfilePage::buildContent(const UserProfile& profile)
{
    // Stored before any part is built, because the header and the tiles read facts_ instead of
    // working the facts out again.
    facts_ = factsFor(profile);
    const QString remark = scope_.read(friendRemarkProvider).value(peerId_);
    // The user's remark takes precedence over the account's own name: name "A" with remark "B" is
    // shown as "B".
    const QString displayName = remark.isEmpty() ? profile.name : remark;
    // Only another person's agent has a line naming its owner, so only then is the owner's record
    // followed.
    if (profile.isAgent() && !facts_.myAgent) followOwner(profile.ownerId);

    QList<QWidget*> children{buildHeader(profile, displayName, remark), buildInfoCard(profile)};
    // The tiles keep the order profileTilesFor() returns, each in a card of its own.
    for (ProfileTile tile : profileTilesFor(facts_)) {
        auto* card = new PanelCard({buildTile(tile, profile, displayName)});
        card->setObjectName(QStringLiteral("profile-tile-") + QLatin1String(tileName(tile)));
        children << card;
    }
    return new PanelScaffold(nullptr, children);
}

QWidget* UserProfilePage::buildHeader(const UserProfile& profile, const QString& displayName, const QString& remark)
{
    const AppLocalizations& l = appL10n();
    auto* header = new QWidget;
    auto* column = new QVBoxLayout(header);
    column->setContentsMargins(0, 8, 0, 8);
    column->setSpacing(8);

    auto* avatar = new UnifiedAvatar(scope_, {.name = displayName.isEmpty() ? QStringLiteral("?") : displayName,
                                              .agent = profile.isAgent(), .size = kHeroAvatar, .avatarUrl = profile.avatarUrl,
                                              .toneKey = peerId_});
    avatar->setObjectName(QStringLiteral("profile-avatar"));
    QWidget* hero = avatar;
    // Only an actual picture can be opened at full size; an avatar drawn without one gets no tap
    // region and no hand cursor.
    if (!profile.avatarUrl.isEmpty()) {
        const QString url = Env::resolveFileUrl(profile.avatarUrl);
        QPointer<UserProfilePage> self(this);
        ProviderContainer* scope = &scope_;
        // The ports are read at the moment of the press, and the page is checked there as well
        // because the opener needs it as its parent.
        hero = new TapTolerantRegion(avatar, [self, scope, url] {
            if (const ProfilePagePorts ports = scope->read(profilePagePortsProvider); self && ports.openImage)
                ports.openImage(self.data(), url, QStringLiteral("avatar.jpg"));
        });
        hero->setObjectName(QStringLiteral("profile-avatar-tap"));
        hero->setCursor(Qt::PointingHandCursor);
    }
    column->addWidget(centredInRow(hero));

    auto* nameRow = new QWidget;
    auto* nameLayout = new QHBoxLayout(nameRow);
    nameLayout->setContentsMargins(0, 0, 0, 0);
    nameLayout->setSpacing(6);
    nameLayout->addStretch(1);
    auto* name = new ProfileLabel(displayName, AppTextStyles::titleLarge(), PaletteRole::textPrimary);
    name->setObjectName(QStringLiteral("profile-name"));
    nameLayout->addWidget(name);
    if (profile.isAgent()) {
        auto* badge = new AgentBadge(facts_.myAgent ? l.profileMyAgent() : l.agentKindGeneric());
        badge->setObjectName(QStringLiteral("profile-badge"));
        nameLayout->addWidget(badge, 0, Qt::AlignVCenter);
    }
    nameLayout->addStretch(1);
    column->addWidget(nameRow);

    if (profileShowsRemarkLine(facts_)) {
        // Once a remark is set it fills the title above, so this line shows the account's own name
        // instead. Without a remark it invites the user to set one.
        const QString text = remark.isEmpty() ? l.profileRemarkSetEntry() : l.profileRemarkNicknameLine(profile.name);
        QPointer<UserProfilePage> self(this);
        auto* pill = AppButton::ghost(text, [self, remark] {
            if (self) fireAndForget("profile.remark", self->editRemark(remark));
        }, {.leading = kitIcon(KitIcon::edit), .size = AppButtonSize::small});
        pill->setObjectName(QStringLiteral("profile-remark-line"));
        column->addWidget(centredInRow(pill));
    }
    if (!profile.bio.isEmpty()) {
        auto* bio = new ProfileLabel(profile.bio, AppTextStyles::bodyMedium(), PaletteRole::textSecondary);
        bio->setObjectName(QStringLiteral("profile-bio"));
        bio->setWordWrap(true);
        bio->setAlignment(Qt::AlignCenter);
        column->addWidget(bio);
    }
    if (profile.isAgent() && !facts_.myAgent) {
        // The name may still be empty on the first draw; the subscription made by followOwner()
        // redraws the page once it arrives.
        const QString owner = profile.ownerId.isEmpty() ? QString() : scope_.read(profileDisplayProvider(profile.ownerId)).name;
        auto* shared = new ProfileLabel(agentSharedByLine(owner), AppTextStyles::bodySmall(), PaletteRole::textTertiary);
        shared->setObjectName(QStringLiteral("profile-shared-by"));
        shared->setAlignment(Qt::AlignCenter);
        shared->setWordWrap(true);
        column->addWidget(shared);
    }
    return header;
}

QWidget* UserProfilePage::buildInfoCard(const UserProfile& profile)
{
    const AppLocalizations& l = appL10n();
    QList<QWidget*> rows;
    // Shows and copies the id the page was opened with, not the one in the record, so the row does
    // not depend on what was loaded.
    auto* id = new PanelInfoRow({.label = QStringLiteral("IM ID"), .value = peerId_, .copyText = peerId_});
    id->setObjectName(QStringLiteral("profile-id-row"));
    rows << id;
    // The divider is added along with the optional row. A person's card thus has three entries
    // (id, divider, type), and an agent's with a known platform has five.
    if (profile.isAgent() && !profile.platform.isEmpty()) {
        rows << new PanelRowDivider();
        rows << new PanelInfoRow({.label = l.profileSourcePlatform(), .value = profile.platform});
    }
    rows << new PanelRowDivider();
    auto* type = new PanelInfoRow({.label = l.storageCleanupCategory(), .value = profile.isAgent() ? l.profileTypeAgent() : l.profileTypeFriend()});
    type->setObjectName(QStringLiteral("profile-type-row"));
    rows << type;
    return new PanelCard(rows);
}

// Makes the row for one tile. Callbacks take what they need by value, because the page may redraw
// or go away before the row is pressed.
QWidget* UserProfilePage::buildTile(ProfileTile tile, const UserProfile& profile, const QString& displayName)
{
    const AppLocalizations& l = appL10n();
    QPointer<UserProfilePage> self(this);
    // Turns an action into a tap callback: it checks that the page is alive, passes it to make and
    // starts the returned task under the given tag. The plain pointer is fine for make, since the
    // check comes directly before it.
    const auto run = [self](const char* tag, auto make) {
        return [self, tag, make] {
            if (self) fireAndForget(tag, make(self.data()));
        };
    };
    switch (tile) {
    case ProfileTile::startChat: {
        const bool agent = profile.isAgent();
        return new PanelActionRow({.icon = kitIcon(KitIcon::message), .title = l.contactSendMessage(),
                                   .onTap = run("profile.start_chat", [displayName, agent](UserProfilePage* p) {
                                       return p->startChat(displayName, agent);
                                   })});
    }
    case ProfileTile::friendRequest:
        // A request already sent turns the tile into a disabled confirmation. The page listens to
        // the sent requests, so this change shows without reopening it.
        if (scope_.read(sentFriendRequestsProvider).contains(peerId_)) {
            auto* sent = new PanelActionRow({.icon = kitIcon(KitIcon::check), .title = l.profileFriendRequestSent(), .showChevron = false});
            sent->setEnabled(false);
            return sent;
        }
        // Does not go through run(), because openAddContact() returns no task to start.
        return new PanelActionRow({.icon = kitIcon(KitIcon::addUser), .title = l.profileAddFriend(), .onTap = [self] {
                                       if (self) self->openAddContact();
                                   }});
    case ProfileTile::doNotDisturb: {
        const std::optional<QString> chatId = directChatId();
        // Without a direct chat there is nothing to mute, so muted is false and the summary rests
        // on the hidden moments alone.
        const bool muted = chatId && scope_.read(chatListProvider).mutedIds.contains(*chatId);
        return new PanelActionRow({.icon = kitIcon(KitIcon::bellOff), .title = l.profileDnd(),
                                   .subtitle = peerDndSummary(muted, facts_.momentsHidden).value_or(QString()),
                                   .onTap = run("profile.dnd", [](UserProfilePage* p) { return p->openDnd(); })});
    }
    case ProfileTile::agentManage:
        return new PanelActionRow({.icon = kitIcon(KitIcon::settings), .title = l.profileAgentManage(),
                                   .subtitle = l.profileAgentManageSubtitle(),
                                   .onTap = run("profile.agent_manage", [profile](UserProfilePage* p) { return p->manageAgent(profile); })});
    case ProfileTile::reportOrBlock:
        // Passes on the account's own name and not the user's private remark, which displayName
        // may contain.
        return new PanelActionRow({.icon = kitIcon(KitIcon::flag), .title = l.profileReportOrBlock(),
                                   .onTap = run("profile.moderation", [name = profile.name](UserProfilePage* p) {
                                       return p->openModeration(name);
                                   })});
    case ProfileTile::deleteFriend:
        // Here the name shown on the page is used, so the question before deleting names the
        // friend as the user sees them.
        return new PanelActionRow({.icon = kitIcon(KitIcon::removeUser, KitRoles::danger), .title = l.profileDeleteFriend(),
                                   .onTap = run("profile.delete_friend", [displayName](UserProfilePage* p) {
                                       return p->deleteFriend(displayName);
                                   }),
                                   .danger = true});
    }
    // Reached only by a value outside the listed cases. An empty widget keeps the caller, which
    // puts the result straight into a card, from receiving null.
    return new QWidget;
}

// Offers no tiles, since nothing can be done with the account any more; the id row remains so that
// the id can still be copied.
QWidget* UserProfilePage::buildGone(const std::optional<UserProfile>& cached)
{
    const AppLocalizations& l = appL10n();
    // Falls back to the wording for a deleted user both when nothing is cached and when the cached
    // name is empty.
    const QString name = cached && !cached->name.isEmpty() ? cached->name : l.userDeletedDisplayName();
    auto* avatar = new UnifiedAvatar(scope_, {.name = name, .size = kHeroAvatar, .avatarUrl = cached ? cached->avatarUrl : QString(),
                                              .gone = true, .toneKey = peerId_});
    avatar->setObjectName(QStringLiteral("profile-avatar"));
    auto* title = new ProfileLabel(name, AppTextStyles::titleLarge(), PaletteRole::textPrimary);
    title->setObjectName(QStringLiteral("profile-name"));
    title->setAlignment(Qt::AlignCenter);
    auto* note = new ProfileLabel(l.profileAccountGoneNote(), AppTextStyles::bodyMedium(), PaletteRole::textSecondary);
    note->setObjectName(QStringLiteral("profile-gone-note"));
    note->setAlignment(Qt::AlignCenter);
    note->setWordWrap(true);
    auto* id = new PanelInfoRow({.label = QStringLiteral("IM ID"), .value = peerId_, .copyText = peerId_});
    id->setObjectName(QStringLiteral("profile-id-row"));
    return new PanelScaffold(nullptr, {centredInRow(avatar), title, note, new PanelCard({id})});
}

QWidget* UserProfilePage::buildError(const std::exception_ptr& error)
{
    ProviderContainer* scope = &scope_;
    const QString id = peerId_;
    // Retrying only invalidates the provider; the page's subscription to it then brings the
    // redraw. The callback therefore needs the container and the id, not the page.
    auto* view = new ErrorState([scope, id] { scope->invalidate(userProfileProvider(id)); },
                                appL10n().profileLoadFailedWithError(humanError(error)), kitIcon(KitIcon::error, KitRoles::danger));
    view->setObjectName(QStringLiteral("profile-error"));
    return view;
}

void UserProfilePage::followOwner(const QString& ownerId)
{
    // buildContent() calls this on each redraw, so an unchanged owner returns here and keeps its
    // subscription.
    if (ownerId == ownerFollowed_) return;
    ownerFollowed_ = ownerId;
    // The former owner is let go before the empty-id check, so an agent without an owner leaves no
    // old subscription behind.
    ownerSub_.reset();
    if (ownerId.isEmpty()) return;
    QPointer<UserProfilePage> self(this);
    // The owner's name arrives later than the page: draw again once it does.
    ownerSub_ = scope_.listen(profileDisplayProvider(ownerId), [self](const ProfileDisplay&) {
        // The redraw waits until the notification has finished, because render() can come back to
        // followOwner() and replace the very subscription that is calling.
        if (self) QTimer::singleShot(0, self, [self] { if (self) self->render(); });
    });
}

void UserProfilePage::putShareAction(std::optional<UserProfile> profile)
{
    // The delayed step reads this member and not a copy. If several redraws queue up in one turn,
    // they all use the latest profile.
    shareProfile_ = std::move(profile);
    QPointer<UserProfilePage> self(this);
    // After the frame, and only while this page is the sheet's top page: a sub-page keeps its own bar.
    QTimer::singleShot(0, this, [self] {
        if (!self) return;
        DesktopModalSheet* sheet = DesktopModalScope::of(self);
        // A sheet without a stack has no top page to compare with, so the actions are set there as
        // well.
        if (!sheet || (sheet->stack() && sheet->stack()->top() != self.data())) return;
        if (!self->shareProfile_) {
            sheet->controller()->setActions(std::nullopt);
            return;
        }
        // One button for the page's life; it shares the profile shown when it is pressed.
        if (!self->share_) {
            self->share_ = new ModalChromeActionButton(kitIcon(KitIcon::share), appL10n().profileShareCard(), [self] {
                if (self && self->shareProfile_) fireAndForget("profile.share", self->shareCard(*self->shareProfile_));
            });
            self->share_->setObjectName(QStringLiteral("profile-share"));
        }
        // The bar is touched only when it does not already hold exactly this button, so frequent
        // redraws leave it alone.
        const std::optional<QList<QWidget*>>& shown = sheet->controller()->actions();
        if (!shown || shown->size() != 1 || shown->front() != self->share_.data())
            sheet->controller()->setActions(QList<QWidget*>{self->share_.data()});
    });
}

// Finds or opens the direct chat, closes the sheet and then moves to the chat room. The page stays
// open if the chat cannot be resolved.
Task<void> UserProfilePage::startChat(QString displayName, bool agent)
{
    QPointer<UserProfilePage> self(this);
    ProviderContainer* scope = &scope_;
    const QString peerId = peerId_;
    QString chatId;
    try {
        chatId = co_await resolveDirectChatId(*scope, peerId);
    } catch (...) {
        if (self) showAppSnack(self, appL10n().profileOpenChatFailed(), AppSnackType::error);
        co_return;
    }
    // If the user has closed the page during the wait, the app does not jump to the chat
    // afterwards.
    if (!self) co_return;
    // The router is fetched before the sheet closes; from then on only locals are used, since the
    // page may go with the sheet.
    std::shared_ptr<AppRouter> router = scope->read(appRouterProvider);
    self->dismiss();
    if (router) router->go(chatRoomLocation(chatId, agent, false, displayName, peerId, QString(), QString()));
}

// Asks for a new remark, saves it and reloads the friends, from which the page is redrawn.
Task<void> UserProfilePage::editRemark(QString current)
{
    const AppLocalizations& l = appL10n();
    QPointer<UserProfilePage> self(this);
    ProviderContainer* scope = &scope_;
    const QString peerId = peerId_;
    // An empty entry is allowed because it is how a remark is removed.
    const AppInputOptions options{.allowEmpty = true, .maxLength = 30};
    const std::optional<QString> typed = co_await showAppInputDialog(this, l.profileRemarkLabel(), l.profileRemarkHint(), current, options);
    // Ends without a request when the dialog gives no answer or the text is unchanged. Clearing an
    // existing remark differs from current, so the empty text is sent.
    if (!typed || *typed == current) co_return;
    try {
        // Saving goes on even if the page closes meanwhile, as it uses only the container and the
        // copied id; just the notices need the page.
        co_await scope->read(friendsRepositoryProvider)->setRemark(peerId, *typed);
    } catch (const ApiException& e) {
        // An error from the service is shown in its own words, other failures with a general text.
        if (self) showAppSnack(self, humanError(e), AppSnackType::error);
        co_return;
    } catch (...) {
        if (self) showAppSnack(self, l.profileRemarkFailed(), AppSnackType::error);
        co_return;
    }
    try {
        // Awaited, so the reload has been tried before success is announced. Its failure is
        // swallowed because the remark itself has been saved.
        co_await scope->read(friendsProvider.notifier)->load();
    } catch (...) {
        // The saved remark shows with the next reload.
    }
    if (self) showAppSnack(self, appL10n().profileRemarkSaved(), AppSnackType::success);
}

Task<void> UserProfilePage::deleteFriend(QString displayName)
{
    const AppLocalizations& l = appL10n();
    QPointer<UserProfilePage> self(this);
    ProviderContainer* scope = &scope_;
    const QString peerId = peerId_;
    const AppConfirmOptions destructive{.destructive = true};
    const bool confirmed = co_await showAppConfirmDialog(this, l.profileDeleteFriend(), l.profileDeleteFriendConfirm(displayName),
                                                         l.commonDelete(), destructive);
    // Nothing has been changed up to this point, so declining leaves the friendship as it was.
    if (!confirmed) co_return;
    try {
        co_await scope->read(friendsRepositoryProvider)->deleteFriend(peerId);
    } catch (...) {
        if (self) showAppSnack(self, appL10n().profileDeleteFriendFailed(), AppSnackType::error);
        co_return;
    }
    // Started without waiting, so the sheet can close at once. It comes before the check on the
    // page, because the list has to be refreshed even when the page is gone.
    fireAndForget("profile.friends.reload", scope->read(friendsProvider.notifier)->load());
    if (!self) co_return;
    // The notice outlives the sheet: it is shown on the screen under it.
    showAppSnack(self->opener_ ? self->opener_.data() : self->window(), appL10n().profileFriendDeleted(), AppSnackType::success);
    self->dismiss();
}

Task<void> UserProfilePage::manageAgent(UserProfile profile)
{
    // Kept in the coroutine's frame, so the function it holds stays alive during the wait. If it
    // is unset, the tile does nothing.
    const AgentManageOpener opener = scope_.read(agentManageOpenerProvider);
    if (!opener.openForProfile) co_return;
    QPointer<UserProfilePage> self(this);
    const std::optional<bool> closed = co_await opener.openForProfile(self.data(), std::move(profile));
    // Only a true answer closes this sheet too, and true is handed on as its result. A false or
    // missing answer leaves the profile open.
    if (self && closed.value_or(false)) self->dismiss(true);
}

Task<void> UserProfilePage::shareCard(UserProfile profile)
{
    const ProfilePagePorts ports = scope_.read(profilePagePortsProvider);
    if (!ports.forwardText) co_return;
    co_await ports.forwardText(QPointer<QWidget>(this), shareCardText(profile));
}

Task<void> UserProfilePage::openDnd()
{
    // The chat is looked up at the moment of opening. If there is none, the sub-page leaves out
    // its mute row.
    auto* page = new PeerDndSubPage(scope_, peerId_, directChatId());
    co_await pushModalSubPage(this, page, appL10n().profileDnd());
}

Task<void> UserProfilePage::openModeration(QString nickname)
{
    ProviderContainer* scope = &scope_;
    QPointer<UserProfilePage> self(this);
    UserModerationPorts ports;
    // Reads the block state when called, so the sheet sees changes made while it is open.
    ports.isBlocked = [scope](const QString& id) { return scope->read(userBlockPrefsProvider).isBlocked(id); };
    // Uses the container and not the page, so blocking does not depend on the page still being
    // there. Opening a link does need a widget, hence the guarded pointer in openLink.
    ports.setBlocked = [scope](QString id, bool blocked) { return scope->read(userBlockPrefsProvider.notifier)->setBlocked(std::move(id), blocked); };
    ports.openLink = [self](const QUrl& url) {
        if (self) fireAndForget("profile.report", openLinkExternally(self, url.toString()));
    };
    ports.webOrigin = legalWebOrigin();
    // Without an own id the field stays unset instead of holding an empty text.
    if (const QString me = scope->read(authUserIdProvider); !me.isEmpty()) ports.reporterId = me;
    ports.lang = activeAppLocale().languageCode;
    co_await showUserModerationSheet(this, std::move(ports), nickname, peerId_);
}

void UserProfilePage::openAddContact()
{
    const ProfilePagePorts ports = scope_.read(profilePagePortsProvider);
    if (!ports.addContactPage) return;
    // The push returns a task with a value, and this small coroutine awaits it and drops the
    // value. The task is passed as a parameter because the coroutine's frame owns its parameters;
    // a capture would vanish with the temporary lambda while the coroutine is still waiting.
    fireAndForget("profile.add_contact", [](Task<QVariant> pushed) -> Task<void> { co_await std::move(pushed); }(
                                             pushModalSubPage(this, ports.addContactPage(peerId_), appL10n().contactsAddContactTitle())));
}

// Does nothing when the page is not inside a sheet. The page may be destroyed by closing, so
// callers use only locals afterwards.
void UserProfilePage::dismiss(QVariant result)
{
    // The whole sheet goes, also when this page sits on a sub-page of another one.
    if (DesktopModalSheet* sheet = DesktopModalSheet::of(this)) sheet->closeWith(std::move(result));
}
