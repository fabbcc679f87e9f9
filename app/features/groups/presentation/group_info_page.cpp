/*
 * Shows a group's information and settings in one scrolling column and starts the actions on it:
 * renaming, nickname, picture, members, announcements, management, leaving and dissolving. Content
 * is rebuilt as a whole from provider state whenever the details, the picture URL or the user's
 * agent settings change. Larger tools open as sub-pages, while smaller actions run as coroutines
 * that ask, call the group repository and then invalidate the details, so the result comes back
 * through the subscriptions. The user's role, taken from the details, decides which rows and
 * rights appear.
 */
#include "app/features/groups/presentation/group_info_page.h"

#include "app/core/providers/auth_provider.h"
#include "app/core/shell/profile_doors.h"
#include "app/core/viewer/image_viewer_controller.h"
#include "app/core/widgets/desktop/modal_navigation.h"
#include "app/core/widgets/desktop/settings_panel_kit.h"
#include "app/core/widgets/shared/app_dialog.h"
#include "app/core/widgets/shared/app_loading_view.h"
#include "app/core/widgets/shared/app_snack.h"
#include "app/core/network/env.h"
#include "app/core/widgets/shared/app_action_sheet.h"
#include "app/core/widgets/shared/avatar_upload_flow.h"
#include "app/core/widgets/shared/mute_switch_tile.h"
#include "app/core/widgets/shared/option_controls.h"
#include "app/core/widgets/shared/status_views.h"
#include "app/core/widgets/shared/unified_avatar.h"
#include "app/core/l10n_values/localized_values.h"
#include "app/features/chat/data/providers/chat_data_providers.h"
#include "app/features/chat/logic/chat_list/chat_encryption_providers.h"
#include "app/features/chat/logic/chat_list/chat_list_provider.h"
#include "app/features/chat/logic/conversation_details_providers.h"
#include "app/core/providers/preferences/dismissal_prefs.h"
#include "app/features/groups/logic/group_member_gating.h"
#include "app/features/groups/presentation/agent_governance_page.h"
#include "app/features/groups/presentation/group_announcement_page.h"
#include "app/features/groups/presentation/group_description_editor_page.h"
#include "app/features/groups/presentation/group_manage_page.h"
#include "app/features/groups/presentation/group_member_grid.h"
#include "app/features/groups/presentation/group_member_list_page.h"
#include "app/features/groups/presentation/group_member_pages.h"
#include "app/features/groups/presentation/group_page_support.h"
#include "app/l10n/app_localizations.h"
#include "platform/async/fire_and_forget.h"
#include "platform/log/logger.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPointer>
#include <QScrollArea>
#include <QSet>
#include <QVBoxLayout>

namespace {

// Spacing between the cards of the column; the wider gap before the leave and dissolve cells is
// worked out from it.
constexpr int kInfoGap = 12;

// A label filling the row and a chevron; the whole row takes taps.
class GroupDrillInRow : public QWidget {
public:
    GroupDrillInRow(const QString& label, std::function<void()> onTap, QWidget* parent = nullptr)
        : QWidget(parent), onTap_(std::move(onTap))
    {
        setCursor(Qt::PointingHandCursor);
        setAccessibleName(label);
        setMinimumHeight(48);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(20, 12, 16, 12);
        row->addWidget(new GroupTextLabel(label, AppTextStyles::bodyMedium(), PaletteRole::textPrimary, this), 1);
        row->addWidget(new PanelGlyph(PanelGlyphKind::chevronRight, [](const AppPalette& p) { return p.color(PaletteRole::textTertiary); }, 20, this));
    }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        // A tap counts on release and only with the pointer still inside the row, so a press can
        // be called off by dragging away.
        if (event->button() == Qt::LeftButton && rect().contains(event->pos()) && onTap_) onTap_();
    }

private:
    std::function<void()> onTap_;
};

// Adding a row to the layout makes it a child of the card, which is why callers may create rows
// without a parent.
QWidget* groupInfoCardOf(QList<QWidget*> rows, QWidget* parent)
{
    auto* card = new GroupCard(parent);
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(0, 4, 0, 4);
    column->setSpacing(0);
    for (QWidget* row : rows) column->addWidget(row);
    return card;
}

// Gives the mute tile access to the chat list through three callbacks, so the tile needs no
// knowledge of that provider. They hold the container by pointer and must not be used after it is
// gone.
MuteSwitchSource groupInfoMuteSource(ProviderContainer& scope)
{
    ProviderContainer* container = &scope;
    return {
        .isMuted = [container](const QString& chatId) { return container->read(chatListProvider).mutedIds.contains(chatId); },
        .toggleMute = [container](const QString& chatId) {
            fireAndForget("groups.mute", container->read(chatListProvider.notifier)->toggleMute(chatId));
        },
        .listen = [container](std::function<void()> changed) {
            // The new state is not passed on; the callback only tells that something in the chat
            // list changed, and isMuted gives the current answer. The returned subscription
            // belongs to the caller, who must keep it to stay informed.
            return container->listen(chatListProvider, [changed](const ChatListState&) { changed(); });
        },
    };
}

} // namespace

GroupInfoPage::GroupInfoPage(ProviderContainer& scope, QString sessionId, QString sessionName, QWidget* parent)
    : QWidget(parent), scope_(scope), sessionId_(std::move(sessionId)), sessionName_(std::move(sessionName))
{
    setObjectName(QStringLiteral("group-info-page"));
    debugPrint(QStringLiteral("[groups] information page opened"));
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    // Any of these three sources causes a full rebuild. Mute changes are not among them, because
    // the tile is given its own way to listen.
    subs_.push_back(scope_.listen(conversationDetailsProvider(sessionId_), [this](const AsyncValue<ConversationDetails>&) { rebuild(); }, false));
    subs_.push_back(scope_.listen(groupAvatarUrlProvider(sessionId_), [this](const QString&) { rebuild(); }, false));
    subs_.push_back(scope_.listen(agentGroupSettingsProvider(sessionId_),
                                  [this](const AsyncValue<std::vector<OwnerAgentSettings>>&) { rebuild(); }, false));
    rebuild();
}

GroupInfoPage::~GroupInfoPage() { *alive_ = false; }

// Records the opener with the sheet once. This has to wait for a show event, as the page is in no
// sheet while it is being constructed. The flag is set only after it worked, so a show outside a
// sheet leaves the step open for a later one.
void GroupInfoPage::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (openerRemembered_ || !opener_ || !DesktopModalSheet::of(this)) return;
    rememberGroupSheetOpener(this, opener_);
    openerRemembered_ = true;
}

// Prefers the fetched details and falls back to the cached ones, which keeps the page filled while
// a fetch runs or after it failed. Returns a copy, or nothing when neither source has the group.
std::optional<ConversationDetails> GroupInfoPage::details() const
{
    const AsyncValue<ConversationDetails> fetched = scope_.read(conversationDetailsProvider(sessionId_));
    if (const ConversationDetails* d = fetched.valueOrNull()) return *d;
    return scope_.read(conversationDetailsCacheProvider)->get(sessionId_);
}

QString GroupInfoPage::myId() const { return scope_.read(authUserIdProvider); }

// Falls back to the name the page was opened with, both when no details are known and when their
// title is empty.
QString GroupInfoPage::groupName() const
{
    const std::optional<ConversationDetails> d = details();
    return d && !d->title.isEmpty() ? d->title : sessionName_;
}

// Searches the current content only. The result is null for rows that this user does not get, and
// a found pointer lasts only until the next rebuild.
QWidget* GroupInfoPage::findRow(const QString& objectName) const
{
    return content_ ? content_->findChild<QWidget*>(objectName) : nullptr;
}

// Only marks the details as stale; the subscription made in the constructor then brings the new
// ones to rebuild.
void GroupInfoPage::reloadDetails() { scope_.invalidate(conversationDetailsProvider(sessionId_)); }

void GroupInfoPage::rebuild()
{
    if (content_) content_->deleteLater();
    // The grid belongs to the content being thrown away, so the pointer is cleared at once. It
    // stays null for the loading and error views; only buildContent sets it again.
    grid_ = nullptr;
    const std::optional<ConversationDetails> d = details();
    // Details of either origin win over an error, so the error view appears only when there is
    // nothing to show for the group.
    if (d) {
        content_ = buildContent(*d);
    } else {
        const AsyncValue<ConversationDetails> fetched = scope_.read(conversationDetailsProvider(sessionId_));
        if (fetched.hasError())
            content_ = new ErrorState({}, appL10n().chatLoadFailedWithError(humanError(fetched.error())), {}, this);
        else
            content_ = new AppLoadingView(24, this);
    }
    layout_->addWidget(content_);
}

// Builds the whole column from one copy of the details, so that the rows agree with each other.
// Row object names are what findRow looks for, so a renamed row can no longer be found under its
// old name.
QWidget* GroupInfoPage::buildContent(const ConversationDetails& d)
{
    const AppLocalizations& l10n = appL10n();
    const QString me = myId();
    const std::optional<QString> role = myRoleIn(d, me);
    const GroupMemberGating gating = computeGroupMemberGating(d.memberAddPolicy, role);
    const QList<ConversationParticipant> sorted = sortParticipantsByRole(d.participants);

    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* body = new QWidget(scroll);
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(16, 12, 16, 12);
    column->setSpacing(kInfoGap);

    // Members.
    auto* members = new GroupCard(body);
    auto* membersColumn = new QVBoxLayout(members);
    membersColumn->setContentsMargins(16, 12, 16, 8);
    auto* caption = new GroupTextLabel(l10n.chatGroupMembersCount(int(d.participants.size())), AppTextStyles::bodySmall(),
                                       PaletteRole::textSecondary, members);
    caption->setObjectName(QStringLiteral("group-members-caption"));
    membersColumn->addWidget(caption);
    // The rights only decide whether the add and remove tiles are offered. The participants are
    // passed in role order, while the caption above counts them straight from the details.
    grid_ = new GroupInfoMemberGrid(scope_, {.participants = sorted, .showAdd = gating.canAddMembers, .showRemove = gating.canRemoveMembers,
                                             .onMemberTap = [this](const ConversationParticipant& p) { openMemberProfile(p.userId); },
                                             .onAdd = [this] { openAddMembers(); },
                                             .onRemove = [this] { openRemoveMembers(); },
                                             .onViewAll = [this] { openMemberList(); }},
                                    members);
    membersColumn->addWidget(grid_);
    column->addWidget(members);

    // Information.
    const QString avatarUrl = scope_.read(groupAvatarUrlProvider(sessionId_));
    // Nothing to do for a member who may not edit while the group has no picture.
    const bool avatarTappable = !avatarUploading_ && (gating.canEditProfile || !avatarUrl.isEmpty());
    auto* avatarRow = new InfoValueRow({.label = l10n.chatGroupAvatar(),
                                        .onTap = avatarTappable ? std::function<void()>([this] { avatarTapped(); }) : std::function<void()>(),
                                        .valueWidget = buildAvatarValue()});
    avatarRow->setObjectName(QStringLiteral("group-avatar-row"));
    const QString name = !d.title.isEmpty() ? d.title : sessionName_;
    auto* nameRow = new InfoValueRow({.label = l10n.chatGroupName(), .value = name, .onTap = [this] { renameGroup(); }});
    nameRow->setObjectName(QStringLiteral("group-name-row"));
    // The row can be tapped by readers too, since openDescriptionEditor gives them the locked form
    // of the sheet.
    auto* descriptionRow = new InfoValueRow({.label = l10n.chatGroupDescription(),
                                             .value = d.description.isEmpty() ? l10n.commonNotSet() : d.description,
                                             .onTap = [this] { openDescriptionEditor(); },
                                             .maxLines = 2});
    descriptionRow->setObjectName(QStringLiteral("group-description-row"));
    auto* announcementsRow = new InfoValueRow({.label = l10n.chatGroupAnnouncementTitle(),
                                               .value = l10n.chatGroupAnnouncementEntryHint(),
                                               .onTap = [this] { openAnnouncements(); }});
    announcementsRow->setObjectName(QStringLiteral("group-announcements-row"));
    auto* idRow = new InfoValueRow({.label = l10n.commonImId(), .value = sessionId_, .copyText = sessionId_});
    idRow->setObjectName(QStringLiteral("group-id-row"));
    column->addWidget(groupInfoCardOf({avatarRow, new PanelRowDivider(20), nameRow, new PanelRowDivider(20), descriptionRow,
                                       new PanelRowDivider(20), announcementsRow, new PanelRowDivider(20), idRow},
                                      body));

    // The user's own agents in the group.
    const AsyncValue<std::vector<OwnerAgentSettings>> agents = scope_.read(agentGroupSettingsProvider(sessionId_));
    // While the settings are loading, after a failure or with no agents, the row is left out
    // without a message. The subscription to the same provider adds it when a filled list arrives.
    if (const auto* list = agents.valueOrNull(); list && !list->empty()) {
        auto* row = new GroupDrillInRow(l10n.agentManageTitle(), [this] { openAgentGovernance(); });
        row->setObjectName(QStringLiteral("group-agents-row"));
        column->addWidget(groupInfoCardOf({row}, body));
    }
    if (gating.isOwner) {
        auto* row = new GroupDrillInRow(l10n.chatGroupManageTitle(), [this] { openManagement(); });
        row->setObjectName(QStringLiteral("group-manage-row"));
        column->addWidget(groupInfoCardOf({row}, body));
    }
    // The nickname row exists for this type only; an empty nickname shows the "not set" text.
    if (d.type == QStringLiteral("group")) {
        const QString nickname = myGroupNicknameIn(d, me);
        auto* row = new InfoValueRow({.label = l10n.chatGroupMyNicknameLabel(), .value = nickname.isEmpty() ? l10n.commonNotSet() : nickname,
                                      .onTap = [this] { editMyNickname(); }});
        row->setObjectName(QStringLiteral("group-nickname-row"));
        column->addWidget(groupInfoCardOf({row}, body));
    }
    column->addWidget(groupInfoCardOf({new MuteSwitchTile(sessionId_, groupInfoMuteSource(scope_))}, body));
    // The column already puts 12 between its widgets, so 24 - 12 = 12 more makes a gap of 24 above
    // the danger cells.
    column->addSpacing(24 - kInfoGap);
    if (gating.isOwner) {
        auto* dissolve = new DangerActionCell({.label = l10n.chatDissolveGroupTitle(), .onTap = [this] { dissolveGroup(); }}, body);
        dissolve->setObjectName(QStringLiteral("group-dissolve-cell"));
        column->addWidget(dissolve);
    }
    // Offered to the owner as well, who gets a different warning text in leaveGroup.
    auto* leave = new DangerActionCell({.label = l10n.chatLeaveGroupTitle(), .onTap = [this] { leaveGroup(); }}, body);
    leave->setObjectName(QStringLiteral("group-leave-cell"));
    column->addWidget(leave);
    column->addSpacing(40);
    column->addStretch();
    scroll->setWidget(body);
    return scroll;
}

void GroupInfoPage::renameGroup()
{
    // The lambda captures nothing on purpose: it is a temporary that is gone after this statement,
    // while its parameters are copied into the coroutine and survive the awaits. The page may
    // close during any await, so self is tested before each later use, and the container is
    // reached by pointer instead of through the page. The other coroutines on this page follow the
    // same pattern.
    fireAndForget("groups.rename", [](QPointer<GroupInfoPage> self, ProviderContainer* scope, QString chatId, QString current) -> Task<void> {
        const AppLocalizations& l10n = appL10n();
        const std::optional<QString> typed =
            co_await showAppInputDialog(self, l10n.chatRenameGroupTitle(), l10n.chatRenameGroupHint(), current);
        // No value means the dialog was cancelled. The current name is trimmed for the comparison,
        // so typing "Team" over " Team " counts as unchanged and sends nothing.
        if (!typed || *typed == current.trimmed()) co_return;
        try {
            co_await scope->read(groupRepositoryProvider)->updateGroupTitle(chatId, *typed);
            // Done only after the server accepted the new title, and whether or not the page is
            // still open, because the details and the chat list serve other screens too.
            scope->invalidate(conversationDetailsProvider(chatId));
            scope->read(chatListProvider.notifier)->load();
            if (self) showAppSnack(self, appL10n().chatGroupNameUpdated(), AppSnackType::success);
        } catch (...) {
            if (self) showAppSnack(self, groupServiceTextOr(std::current_exception(), appL10n().chatRenameGroupFailed()), AppSnackType::error);
        }
    }(this, &scope_, sessionId_, groupName()));
}

void GroupInfoPage::editMyNickname()
{
    const std::optional<ConversationDetails> d = details();
    const QString current = d ? myGroupNicknameIn(*d, myId()) : QString();
    fireAndForget("groups.nickname", [](QPointer<GroupInfoPage> self, ProviderContainer* scope, QString chatId, QString current) -> Task<void> {
        const AppLocalizations& l10n = appL10n();
        // An empty text is allowed so that the nickname can be cleared. With "Ann" as the current
        // nickname, an empty input is a value and differs, so an empty string is sent; with no
        // nickname set, the same input equals the current one and nothing happens.
        const AppInputOptions options{.allowEmpty = true, .maxLength = 30};
        const std::optional<QString> typed =
            co_await showAppInputDialog(self, l10n.chatGroupMyNicknameLabel(), l10n.chatGroupMyNicknameHint(), current, options);
        if (!typed || *typed == current) co_return;
        try {
            co_await scope->read(groupRepositoryProvider)->setMyGroupNickname(chatId, *typed);
            scope->invalidate(conversationDetailsProvider(chatId));
            if (self) showAppSnack(self, appL10n().chatGroupMyNicknameSaved(), AppSnackType::success);
        } catch (...) {
            // Kept in a variable because it is used twice: for the service's own text and inside
            // the fallback message.
            const std::exception_ptr error = std::current_exception();
            if (self)
                showAppSnack(self, groupServiceTextOr(error, appL10n().chatGroupMyNicknameFailed(humanError(error))), AppSnackType::error);
        }
    }(this, &scope_, sessionId_, current));
}

void GroupInfoPage::openDescriptionEditor()
{
    const std::optional<ConversationDetails> d = details();
    // Only the owner may edit the description, while the picture goes by canEditProfile. Without
    // details the sheet opens locked and empty.
    const bool mayEdit = d && computeGroupMemberGating(d->memberAddPolicy, myRoleIn(*d, myId())).isOwner;
    QWidget* page = makeGroupDescriptionEditorPage(scope_, sessionId_, d ? d->description : QString(), mayEdit);
    fireAndForget("groups.description", pushGroupSubPage(this, page, appL10n().chatGroupDescription()));
}

void GroupInfoPage::openAnnouncements()
{
    const std::optional<ConversationDetails> d = details();
    // Opening the list marks the group's current announcement revision as dismissed, before the
    // page is pushed. With no details known, revision 0 is recorded.
    scope_.read(groupAnnouncementPrefsProvider.notifier)->dismiss(sessionId_, d ? d->announcementRevision : 0);
    fireAndForget("groups.announcements",
                  pushGroupSubPage(this, new GroupAnnouncementPage(scope_, sessionId_), appL10n().chatGroupAnnouncementTitle()));
}

void GroupInfoPage::openManagement()
{
    fireAndForget("groups.manage", pushGroupSubPage(this, new GroupManagePage(scope_, sessionId_), appL10n().chatGroupManageTitle()));
}

void GroupInfoPage::openMemberProfile(const QString& userId)
{
    const ProfileDoors doors = scope_.read(profileDoorsProvider);
    // Does nothing when no profile door is installed or the participant has no user id.
    if (doors.openProfile && !userId.isEmpty())
        fireAndForget("groups.member.profile", doors.openProfile(QPointer<QWidget>(this), userId, ProfileOpening::subPage));
}

void GroupInfoPage::openMemberList()
{
    const std::optional<ConversationDetails> d = details();
    // The count in the title is taken at the moment of opening, and is 0 when no details are
    // known.
    fireAndForget("groups.members", pushGroupSubPage(this, new GroupMemberListPage(scope_, sessionId_),
                                                     appL10n().chatGroupMembersCount(d ? int(d->participants.size()) : 0)));
}

void GroupInfoPage::openAddMembers()
{
    // The ids of the present members go to the picker as a snapshot taken now. With no details the
    // set is empty, so the picker is told of no members at all.
    QSet<QString> ids;
    if (const std::optional<ConversationDetails> d = details())
        for (const ConversationParticipant& p : d->participants) ids.insert(p.userId);
    fireAndForget("groups.add_members",
                  pushGroupSubPage(this, new GroupMemberPickerPage(scope_, sessionId_, ids), appL10n().chatAddMembers()));
}

void GroupInfoPage::openRemoveMembers()
{
    fireAndForget("groups.remove_members",
                  pushGroupSubPage(this, new GroupMemberRemovePage(scope_, sessionId_), appL10n().chatRemoveMembersTitle()));
}

void GroupInfoPage::openAgentGovernance()
{
    fireAndForget("groups.agents", pushGroupSubPage(this, new AgentGovernancePage(scope_, sessionId_), appL10n().agentManageTitle()));
}

// Called on each rebuild, so the overlay comes and goes with avatarUploading_.
QWidget* GroupInfoPage::buildAvatarValue()
{
    auto* avatar = new GroupChatListAvatar(scope_, sessionId_, 40);
    if (avatarUploading_) {
        // Lies on top of the avatar as its child and is positioned by hand, as no layout holds it.
        // Its size must stay equal to the avatar's, 40 in both places, to cover it exactly.
        auto* overlay = new AvatarUploadingOverlay(40, std::nullopt, avatar);
        overlay->setObjectName(QStringLiteral("group-avatar-uploading"));
        overlay->move(0, 0);
        overlay->show();
    }
    return avatar;
}

// The overlay and the row's tap are decided while the content is built, so a change of the flag
// needs a rebuild. An unchanged value returns early and spares it.
void GroupInfoPage::setAvatarUploading(bool uploading)
{
    if (avatarUploading_ == uploading) return;
    avatarUploading_ = uploading;
    rebuild();
}

// A user who may not edit sees the picture, if there is one. An editor goes straight to choosing a
// picture when the group has none, and otherwise picks between viewing and changing. Rights and
// URL are read afresh here, not taken from when the row was built.
void GroupInfoPage::avatarTapped()
{
    const std::optional<ConversationDetails> d = details();
    const bool mayEdit = d && computeGroupMemberGating(d->memberAddPolicy, myRoleIn(*d, myId())).canEditProfile;
    const QString url = scope_.read(groupAvatarUrlProvider(sessionId_));
    if (!mayEdit) {
        if (!url.isEmpty()) viewAvatar();
        return;
    }
    if (url.isEmpty()) return changeAvatar();
    const AppLocalizations& l10n = appL10n();
    fireAndForget("groups.avatar_menu", showAdaptiveActionMenu(this, {{.label = l10n.chatGroupAvatarView(), .onTap = [this] { viewAvatar(); }},
                                                                      {.label = l10n.chatGroupAvatarChange(), .onTap = [this] { changeAvatar(); }}}));
}

void GroupInfoPage::viewAvatar()
{
    const QString url = scope_.read(groupAvatarUrlProvider(sessionId_));
    // Checked again because the menu stays open for a while and the picture may have been removed
    // before View is chosen.
    if (url.isEmpty()) return;
    fireAndForget("groups.avatar_view",
                  openFileViewer(this, scope_, {.type = ViewerContentType::image, .remoteUrl = Env::resolveFileUrl(url), .fileName = QStringLiteral("group_avatar.jpg")}));
}

// Shown: still part of the screen, not closed with its sheet.
static bool groupInfoStillShown(const QPointer<GroupInfoPage>& page) { return page && page->isVisible(); }

void GroupInfoPage::changeAvatar()
{
    // One upload at a time. The rights are checked again below for the same reason as in
    // avatarTapped: they may have changed since the row was built.
    if (avatarUploading_) return;
    const std::optional<ConversationDetails> d = details();
    if (!d || !computeGroupMemberGating(d->memberAddPolicy, myRoleIn(*d, myId())).canEditProfile) return;
    fireAndForget("groups.avatar", [](QPointer<GroupInfoPage> self, ProviderContainer* scope, QString chatId) -> Task<void> {
        try {
            // The uploading mark is set by the callback given to the flow, not before the flow
            // starts, so the page is not rebuilt here for a choice that may be called off.
            Task<std::optional<QString>> flow = pickCropUploadAvatar(
                self, scope,
                [self] {
                    if (self) self->setAvatarUploading(true);
                },
                QStringLiteral("group_avatar.jpg"));
            const std::optional<QString> url = co_await std::move(flow);
            // With no URL, or with the page closed or hidden by now, the group keeps its picture,
            // even if an image was uploaded.
            if (url && groupInfoStillShown(self)) {
                Task<QString> setting = scope->read(groupRepositoryProvider)->updateGroupAvatar(chatId, *url);
                co_await std::move(setting);
                // The chat's metadata is refreshed before the details are invalidated and success
                // is reported. An exception from either await ends in the catch below.
                Task<void> refreshing = scope->read(chatListProvider.notifier)->refreshChatMetadata(chatId);
                co_await std::move(refreshing);
                if (groupInfoStillShown(self)) {
                    scope->invalidate(conversationDetailsProvider(chatId));
                    showAppSnack(self, appL10n().chatGroupAvatarUpdated(), AppSnackType::success);
                }
            }
        } catch (...) {
            if (groupInfoStillShown(self))
                showAppSnack(self, appL10n().chatGroupAvatarUpdateFailed(humanError(std::current_exception())), AppSnackType::error);
        }
        // Reached after success, cancelling and failure alike, because the catch does not leave
        // the function. It asks only whether the page exists, not whether it is visible: a hidden
        // page left with the mark set would refuse every later change.
        if (self) self->setAvatarUploading(false);
    }(this, &scope_, sessionId_));
}

void GroupInfoPage::leaveGroup()
{
    const std::optional<ConversationDetails> d = details();
    // Chooses the text of the warning only; the request to leave is the same for the owner and for
    // other members.
    const bool isOwner = d && myRoleIn(*d, myId()) == QStringLiteral("owner");
    fireAndForget("groups.leave", [](QPointer<GroupInfoPage> self, ProviderContainer* scope, QString chatId, bool isOwner) -> Task<void> {
        const AppLocalizations& l10n = appL10n();
        const QString content = isOwner ? l10n.chatLeaveGroupOwnerContent() : l10n.chatLeaveGroupContent();
        const AppConfirmOptions destructive{.destructive = true};
        const bool confirmed =
            co_await showAppConfirmDialog(self, l10n.chatLeaveGroupTitle(), content, l10n.chatLeaveGroupConfirm(), destructive);
        if (!confirmed) co_return; // named: see platform/async/task.h
        try {
            // Once this succeeds the details and the chat list are refreshed even if the page is
            // gone, since the group's entry has changed for the rest of the app.
            co_await scope->read(groupRepositoryProvider)->leaveGroup(chatId);
            scope->invalidate(conversationDetailsProvider(chatId));
            scope->read(chatListProvider.notifier)->load();
            // The sheet closes with the message, because the user is no longer in the group it
            // describes. On failure it stays open and shows the error instead.
            if (self) closeGroupSheetWith(self, appL10n().chatLeftGroup(), AppSnackType::success);
        } catch (...) {
            if (self) showAppSnack(self, groupServiceTextOr(std::current_exception(), appL10n().chatLeaveGroupFailed()), AppSnackType::error);
        }
    }(this, &scope_, sessionId_, isOwner));
}

// Works like leaveGroup, with its own texts and repository call. The cell that starts it is built
// for the owner alone.
void GroupInfoPage::dissolveGroup()
{
    fireAndForget("groups.dissolve", [](QPointer<GroupInfoPage> self, ProviderContainer* scope, QString chatId) -> Task<void> {
        const AppLocalizations& l10n = appL10n();
        const AppConfirmOptions destructive{.destructive = true};
        const bool confirmed = co_await showAppConfirmDialog(self, l10n.chatDissolveGroupTitle(), l10n.chatDissolveGroupContent(),
                                                             l10n.chatDissolveGroupConfirm(), destructive);
        // A refusal ends here, before anything was sent or invalidated.
        if (!confirmed) co_return; // named: see platform/async/task.h
        try {
            co_await scope->read(groupRepositoryProvider)->dissolveGroup(chatId);
            scope->invalidate(conversationDetailsProvider(chatId));
            scope->read(chatListProvider.notifier)->load();
            // The whole sheet closes rather than this page alone, as a dissolved group leaves
            // nothing to return to.
            if (self) closeGroupSheetWith(self, appL10n().chatGroupDissolved(), AppSnackType::success);
        } catch (...) {
            if (self) showAppSnack(self, groupServiceTextOr(std::current_exception(), appL10n().chatDissolveGroupFailed()), AppSnackType::error);
        }
    }(this, &scope_, sessionId_));
}
