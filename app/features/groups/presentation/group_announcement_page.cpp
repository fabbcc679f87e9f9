/*
 * Shows a group's announcements as cards and lets its owner and admins post, edit and delete them.
 * Provider subscriptions drive it: a change in the announcements, the group details or an author's
 * profile leads to a rebuild that replaces the whole content and works out the user's rights
 * again. Editing and deleting run as coroutines that call the group repository and then invalidate
 * the providers, so the new list reaches the page through the same subscriptions.
 */
#include "app/features/groups/presentation/group_announcement_page.h"

#include "app/core/l10n_values/localized_values.h"
#include "app/core/providers/auth_provider.h"
#include "app/core/providers/user_cache.h"
#include "app/core/utils/date_text.h"
#include "app/core/widgets/desktop/desktop_context_menu.h"
#include "app/core/widgets/desktop/modal_navigation.h"
#include "app/core/widgets/shared/agent_badge.h"
#include "app/core/widgets/shared/app_dialog.h"
#include "app/core/widgets/shared/app_snack.h"
#include "app/core/widgets/shared/markdown_prose.h"
#include "app/core/widgets/shared/markdown_text_sheet.h"
#include "app/core/widgets/shared/status_views.h"
#include "app/core/widgets/shared/unified_avatar.h"
#include "app/features/chat/data/providers/chat_data_providers.h"
#include "app/features/chat/logic/conversation_details_providers.h"
#include "app/features/groups/logic/group_member_gating.h"
#include "app/features/groups/presentation/group_page_support.h"
#include "app/l10n/app_localizations.h"
#include "platform/async/fire_and_forget.h"
#include "platform/log/logger.h"

#include <QContextMenuEvent>
#include <QDateTime>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPointer>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// A card that opens the manage menu on a secondary click, when it has one.
class AnnouncementCardView : public GroupCard {
public:
    AnnouncementCardView(std::function<void(QPoint)> onMenu, QWidget* parent) : GroupCard(parent), onMenu_(std::move(onMenu)) {}

protected:
    void contextMenuEvent(QContextMenuEvent* event) override
    {
        // The callback is empty for a user who may not manage, and the click then opens nothing.
        if (onMenu_) onMenu_(event->globalPos());
    }

private:
    std::function<void(QPoint)> onMenu_;
};

// Called after a successful create, edit or delete. The details are dropped along with the list
// because they carry the group's announcement revision, which would otherwise stay at its old
// value.
void invalidateAnnouncementViews(ProviderContainer* scope, const QString& chatId)
{
    scope->invalidate(groupAnnouncementsProvider(chatId));
    scope->invalidate(conversationDetailsProvider(chatId));
}

} // namespace

GroupAnnouncementPage::GroupAnnouncementPage(ProviderContainer& scope, QString sessionId, QWidget* parent)
    : QWidget(parent), scope_(scope), sessionId_(std::move(sessionId))
{
    setObjectName(QStringLiteral("group-announcements"));
    debugPrint(QStringLiteral("[groups] announcements page opened"));
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    subs_.push_back(scope_.listen(groupAnnouncementsProvider(sessionId_),
                                  [this](const AsyncValue<std::vector<GroupAnnouncement>>&) { rebuild(); }, false));
    subs_.push_back(scope_.listen(conversationDetailsProvider(sessionId_), [this](const AsyncValue<ConversationDetails>&) { rebuild(); }, false));
    // Builds the first content from whatever the providers hold now; the subscriptions above take
    // care of later changes.
    rebuild();
}

GroupAnnouncementPage::~GroupAnnouncementPage() { *alive_ = false; }

// Finds the cards by their object name prefix inside the current content, so the prefix must match
// the name given in rebuild. The result is empty while the page shows the loading, error or empty
// view, and its pointers last only until the next rebuild.
QList<QWidget*> GroupAnnouncementPage::cards() const
{
    return content_ ? content_->findChildren<QWidget*>(QRegularExpression(QStringLiteral("^announcement-card-"))) : QList<QWidget*>();
}

void GroupAnnouncementPage::showEvent(QShowEvent* event)
{
    // The constructor's rebuild may run before the page sits in a sheet, when there is no chrome
    // to find. Syncing again on show hands the post button over once the sheet is around the page.
    QWidget::showEvent(event);
    syncChrome();
}

// Offers the post button to the surrounding sheet, or withdraws it. Needs canManage_ to be
// current, so rebuild calls it last; a user who loses the role loses the button with that rebuild,
// while post_ itself is kept for later use.
void GroupAnnouncementPage::syncChrome()
{
    ModalChromeController* chrome = DesktopModalScope::controllerOf(this);
    if (!chrome) return;
    if (canManage_ && post_) chrome->setActions(QList<QWidget*>{post_});
    else chrome->setActions(std::nullopt);
}

// Rebuilds from provider state alone, so it can be called at any time and as often as needed.
// There are four outcomes: cards, the empty view, the error view or the loading view.
void GroupAnnouncementPage::rebuild()
{
    // Deferred deletion, since a handler of one of the old widgets may still be on the stack when
    // a rebuild is triggered.
    if (content_) content_->deleteLater();
    const AppLocalizations& l10n = appL10n();
    std::optional<ConversationDetails> d = scope_.read(conversationDetailsProvider(sessionId_)).value();
    // The cached details let the role be known while the fetch is still running or after it
    // failed. With neither source the role stays absent.
    if (!d) d = scope_.read(conversationDetailsCacheProvider)->get(sessionId_);
    const std::optional<QString> role = d ? myRoleIn(*d, scope_.read(authUserIdProvider)) : std::nullopt;
    const GroupMemberGating gating = computeGroupMemberGating(d ? d->memberAddPolicy : QStringLiteral("all_members"), role);
    canManage_ = gating.isOwner || gating.isAdmin;
    // Made once, on the first rebuild that finds a manager, and parented to the page rather than
    // to content_, so it survives each content change. It is in no layout here and is hidden so
    // that it does not float over the page.
    if (canManage_ && !post_) {
        post_ = new ModalChromeActionButton(QIcon(), l10n.chatGroupAnnouncementAdd(), [this] { openEditor(std::nullopt); }, this);
        post_->setObjectName(QStringLiteral("announcement-post"));
        post_->setToolTip(l10n.chatGroupAnnouncementAdd());
        post_->hide();
    }

    const AsyncValue<std::vector<GroupAnnouncement>> value = scope_.read(groupAnnouncementsProvider(sessionId_));
    // Tested before the error, so a list that is held keeps being shown even if a later load
    // failed.
    if (const auto* list = value.valueOrNull()) {
        if (list->empty()) {
            content_ = new EmptyState({}, l10n.chatGroupAnnouncementEmpty(), std::nullopt, {}, this);
            content_->setObjectName(QStringLiteral("announcements-empty"));
        } else {
            auto* scroll = new QScrollArea(this);
            scroll->setWidgetResizable(true);
            scroll->setFrameShape(QFrame::NoFrame);
            auto* body = new QWidget(scroll);
            auto* column = new QVBoxLayout(body);
            column->setContentsMargins(16, 8, 16, 8);
            column->setSpacing(8);
            for (const GroupAnnouncement& a : *list) {
                // One subscription per author, kept for the life of the page: three announcements
                // by two authors make two entries. Without the check each rebuild would subscribe
                // again.
                if (!authorSubs_.count(a.authorId))
                    authorSubs_.emplace(a.authorId, scope_.listen(userPeerProvider(a.authorId), [this](const AsyncValue<SessionPeer>&) {
                                            // Put off to the next turn of the event loop, because
                                            // a notification may arrive while rebuild is still
                                            // running and would otherwise start a second one
                                            // inside it. With this as the context object, the call
                                            // is dropped if the page is destroyed first.
                                            QTimer::singleShot(0, this, [this] { rebuild(); });
                                        }, false));
                const ProfileDisplay author = scope_.read(profileDisplayProvider(a.authorId));
                // The announcement is captured by value, so the menu does not depend on the list
                // that the provider may replace meanwhile.
                auto* card = new AnnouncementCardView(canManage_ ? std::function<void(QPoint)>([this, a](QPoint at) { openMenu(a, at); })
                                                                 : std::function<void(QPoint)>(),
                                                      body);
                card->setObjectName(QStringLiteral("announcement-card-") + a.id);
                auto* cardColumn = new QVBoxLayout(card);
                cardColumn->setContentsMargins(16, 16, 16, 12);
                auto* header = new QHBoxLayout;
                // An empty author name becomes a question mark in the avatar only; the label
                // beside it takes the name as it is.
                header->addWidget(new UnifiedAvatar(scope_, {.name = author.name.isEmpty() ? QStringLiteral("?") : author.name,
                                                             .agent = author.isAgent, .size = 44, .avatarUrl = author.avatarUrl,
                                                             .toneKey = a.authorId},
                                                    card));
                header->addSpacing(12);
                auto* who = new QVBoxLayout;
                auto* nameRow = new QHBoxLayout;
                nameRow->addWidget(new GroupTextLabel(author.name, AppTextStyles::bodyLarge(), PaletteRole::textPrimary, card));
                if (author.isAgent) nameRow->addWidget(new AgentBadge(appL10n().agentKindGeneric(), card));
                nameRow->addStretch();
                who->addLayout(nameRow);
                // The time is in milliseconds since the epoch. An announcement without one gets no
                // time label at all.
                if (a.createdAt) {
                    auto* time = new GroupTextLabel(formatLastSeen(QDateTime::fromMSecsSinceEpoch(*a.createdAt)), AppTextStyles::labelSmall(),
                                                    PaletteRole::textTertiary, card);
                    time->setObjectName(QStringLiteral("announcement-time"));
                    who->addWidget(time);
                }
                header->addLayout(who, 1);
                if (canManage_) {
                    auto* more = new QToolButton(card);
                    more->setObjectName(QStringLiteral("announcement-more"));
                    more->setText(QStringLiteral("\u22EF"));
                    more->setAutoRaise(true);
                    more->setToolTip(l10n.groupsMore());
                    // Reacts to the press, not to the release, and opens the same menu as the
                    // secondary click, placed at the middle of the button. The signal comes from
                    // more itself, so the captured pointer is valid when the lambda runs.
                    connect(more, &QToolButton::pressed, this, [this, a, more] { openMenu(a, more->mapToGlobal(more->rect().center())); });
                    header->addWidget(more);
                }
                cardColumn->addLayout(header);
                cardColumn->addSpacing(12);
                auto* prose = new MarkdownProseView(a.content, card);
                prose->setObjectName(QStringLiteral("announcement-content"));
                cardColumn->addWidget(prose);
                column->addWidget(card);
            }
            // Takes up the spare height so that a few cards stay at the top instead of spreading
            // out.
            column->addStretch();
            scroll->setWidget(body);
            content_ = scroll;
        }
    } else if (value.hasError()) {
        content_ = new ErrorState({}, std::nullopt, {}, this);
    } else {
        content_ = new AppLoadingView(24, this);
    }
    layout_->addWidget(content_);
    syncChrome();
}

// The menu outlives this call and the page may close before an item is chosen, so each item holds
// a guarded pointer to the page and its own copy of the announcement.
void GroupAnnouncementPage::openMenu(const GroupAnnouncement& announcement, QPoint globalPos)
{
    const AppLocalizations& l10n = appL10n();
    QPointer<GroupAnnouncementPage> self(this);
    QList<ContextMenuItem> items{
        {.label = l10n.commonEdit(), .onTap = [self, announcement] { if (self) self->openEditor(announcement); }},
        {.label = l10n.commonDelete(), .onTap = [self, announcement] { if (self) self->confirmDelete(announcement); }, .destructive = true},
    };
    fireAndForget("groups.announcement_menu", showDesktopContextMenu(this, QPointF(globalPos), std::move(items)));
}

// Without an announcement the editor starts empty and creates a new one; with one it starts from
// the existing text and edits it.
void GroupAnnouncementPage::openEditor(const std::optional<GroupAnnouncement>& announcement)
{
    const AppLocalizations& l10n = appL10n();
    fireAndForget("groups.announcement_editor",
                  pushGroupSubPage(this, makeAnnouncementEditorPage(scope_, sessionId_, announcement),
                                   announcement ? l10n.chatGroupAnnouncementEdit() : l10n.chatGroupAnnouncementAdd()));
}

void GroupAnnouncementPage::confirmDelete(const GroupAnnouncement& announcement)
{
    // A coroutine written as a lambda without captures: captures would sit in the temporary lambda
    // object, which is gone after this statement, while parameters are copied into the coroutine
    // and last across the awaits. Use only these parameters after an await, and test self first.
    fireAndForget("groups.announcement_delete", [](QPointer<GroupAnnouncementPage> self, ProviderContainer* scope, QString chatId,
                                                   QString id) -> Task<void> {
        const AppLocalizations& l10n = appL10n();
        const AppConfirmOptions destructive{.destructive = true};
        const bool confirmed = co_await showAppConfirmDialog(self, l10n.chatGroupAnnouncementDeleteTitle(),
                                                             l10n.chatGroupAnnouncementDeleteContent(), l10n.commonDelete(), destructive);
        if (!confirmed) co_return; // named: see platform/async/task.h
        try {
            // The views are invalidated only after the server call succeeded, so the reload cannot
            // run ahead of the deletion. That happens even if the page has closed meanwhile; only
            // the message depends on self.
            co_await scope->read(groupRepositoryProvider)->deleteAnnouncement(chatId, id);
            invalidateAnnouncementViews(scope, chatId);
            if (self) showAppSnack(self, appL10n().chatGroupAnnouncementDeleted(), AppSnackType::success);
        } catch (...) {
            if (self) showAppSnack(self, humanError(std::current_exception()), AppSnackType::error);
        }
    }(this, &scope_, sessionId_, announcement.id));
}

// Returns a sheet without a parent; the caller takes it over, as openEditor does by pushing it as
// a sub-page. The container must outlive the sheet, which keeps a pointer to it in onSave.
QWidget* makeAnnouncementEditorPage(ProviderContainer& scope, QString chatId, std::optional<GroupAnnouncement> announcement)
{
    const AppLocalizations& l10n = appL10n();
    // The save callback needs the sheet, but the sheet is built from options that already contain
    // the callback. The shared holder breaks this circle: it is captured empty and filled once the
    // sheet exists. Its QPointer owns nothing, so sheet and callback do not keep each other alive.
    auto holder = std::make_shared<QPointer<MarkdownTextSheet>>();
    ProviderContainer* container = &scope;
    MarkdownTextSheetOptions options{
        .mode = MarkdownTextMode::edit,
        .initialText = announcement ? announcement->content : QString(),
        .title = announcement ? l10n.chatGroupAnnouncementEdit() : l10n.chatGroupAnnouncementAdd(),
        .hint = l10n.chatGroupAnnouncementHint(),
        // A failure reaches the sheet, which stays open with the text and says so.
        .onSave = [container, chatId, announcement, holder](QString text) -> Task<void> {
            // The local shared pointer keeps the repository alive during the awaits, even if the
            // provider is rebuilt meanwhile.
            std::shared_ptr<GroupRepository> groups = container->read(groupRepositoryProvider);
            if (announcement) co_await groups->editAnnouncement(chatId, announcement->id, text);
            else co_await groups->createAnnouncement(chatId, text);
            invalidateAnnouncementViews(container, chatId);
            if (QPointer<MarkdownTextSheet> sheet = *holder) {
                // Shown before the pop, while the sheet it is raised from is still open.
                showAppSnack(sheet, appL10n().chatGroupAnnouncementSaved(), AppSnackType::success);
                popModalResult(sheet);
            }
        },
    };
    auto* sheet = new MarkdownTextSheet(std::move(options));
    sheet->setObjectName(QStringLiteral("announcement-editor"));
    *holder = sheet;
    return sheet;
}
