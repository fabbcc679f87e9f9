/*
 * Builds the management page of one group and the page for picking a new admin, and writes the
 * policy and role changes made there. Content is not patched in place: rebuild() reads the current
 * state and replaces the whole widget tree whenever the details, a participant's user record or
 * the pending policy change. Dismiss buttons, member rows and the picker all end in setRole(),
 * which writes and then invalidates the details so that the page redraws. setPolicy() instead
 * shows the choice first and takes it back on failure. Background work holds both pages by
 * QPointer, since either can close during a wait.
 */
#include "app/features/groups/presentation/group_manage_page.h"

#include "app/core/providers/user_cache.h"
#include "app/core/widgets/desktop/modal_navigation.h"
#include "app/core/widgets/desktop/settings_panel_kit.h"
#include "app/core/widgets/shared/app_button.h"
#include "app/core/widgets/shared/app_snack.h"
#include "app/core/widgets/shared/status_views.h"
#include "app/core/widgets/shared/unified_avatar.h"
#include "app/features/chat/data/providers/chat_data_providers.h"
#include "app/features/chat/logic/conversation_details_providers.h"
#include "app/features/groups/logic/group_member_gating.h"
#include "app/features/groups/presentation/group_page_support.h"
#include "app/l10n/app_localizations.h"
#include "platform/async/fire_and_forget.h"
#include "platform/log/logger.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QRegularExpression>
#include <QTimer>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

// A row that runs its action on a left click unless disabled.
class GroupManageTapRow : public QWidget {
public:
    explicit GroupManageTapRow(std::function<void()> onTap, QWidget* parent = nullptr) : QWidget(parent), onTap_(std::move(onTap))
    {
        setCursor(Qt::PointingHandCursor);
        setMinimumHeight(48);
    }
    std::function<void()> onTap_;

protected:
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        if (event->button() == Qt::LeftButton && isEnabled() && onTap_) onTap_();
    }
};

// Reads the user record once, so the result is a snapshot of that moment. Without a record the id
// stands in for the name and avatarUrl is left untouched, which is why the caller starts with an
// empty string.
QString managePeerName(ProviderContainer& scope, const QString& userId, QString* avatarUrl)
{
    const AsyncValue<SessionPeer> peer = scope.read(userPeerProvider(userId));
    if (const SessionPeer* record = peer.valueOrNull()) {
        if (avatarUrl) *avatarUrl = record->avatarUrl;
        return record->name;
    }
    return userId;
}

// Avatar and name of a person, for the management rows and the picker.
void addManagePersonCells(ProviderContainer& scope, QHBoxLayout* row, QWidget* owner, const QString& userId, int avatar)
{
    QString url;
    const QString name = managePeerName(scope, userId, &url);
    row->addWidget(new UnifiedAvatar(scope, {.name = name, .size = avatar, .avatarUrl = url, .toneKey = userId}, owner));
    row->addSpacing(12);
    auto* label = new GroupTextLabel(name, AppTextStyles::bodyMedium(), PaletteRole::textPrimary, owner);
    label->setObjectName(QStringLiteral("person-name"));
    row->addWidget(label, 1);
}

void showManageError(QWidget* context, const std::exception_ptr& error)
{
    showAppSnack(context, groupServiceTextOr(error, appL10n().errorGeneric()), AppSnackType::error);
}

} // namespace

GroupManagePage::GroupManagePage(ProviderContainer& scope, QString chatId, QWidget* parent)
    : QWidget(parent), scope_(scope), chatId_(std::move(chatId))
{
    setObjectName(QStringLiteral("group-manage-page"));
    debugPrint(QStringLiteral("[groups] management page opened"));
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    // The listener only covers later changes; the first content comes from the direct rebuild()
    // below.
    subs_.push_back(scope_.listen(conversationDetailsProvider(chatId_), [this](const AsyncValue<ConversationDetails>&) { rebuild(); }, false));
    rebuild();
}

GroupManagePage::~GroupManagePage() { *alive_ = false; }

void GroupManagePage::rebuild()
{
    // Deletion must wait for the event loop, because rebuild() can run inside a tap on a row of
    // this very content. Deleting at once would destroy the row while its handler runs, along with
    // the string in its callback that setPolicy() still refers to.
    if (content_) content_->deleteLater();
    const AsyncValue<ConversationDetails> value = scope_.read(conversationDetailsProvider(chatId_));
    // Details are tried before the error, so a value that holds details shows the page and the
    // error view appears only without them.
    if (const ConversationDetails* d = value.valueOrNull()) {
        content_ = buildContent(*d);
    } else if (value.hasError()) {
        shownPolicy_.clear();
        // Retrying only invalidates the provider; the listener from the constructor then brings
        // the new state onto the page.
        content_ = new ErrorState([this] { scope_.invalidate(conversationDetailsProvider(chatId_)); }, appL10n().commonLoadFailed(), {}, this);
    } else {
        content_ = new AppLoadingView(24, this);
    }
    layout_->addWidget(content_);
}

QWidget* GroupManagePage::buildContent(const ConversationDetails& d)
{
    const AppLocalizations& l10n = appL10n();
    // A pending choice wins over the stored policy. With "all_members" stored and "owner_only"
    // pending, the check mark sits on "owner_only". A policy that matches neither option leaves
    // both rows without a mark.
    shownPolicy_ = pendingPolicy_.value_or(d.memberAddPolicy);
    adminIds_.clear();
    memberIds_.clear();
    // Participants with any role other than these two, such as the owner, land in neither list and
    // so get no row to promote or dismiss them.
    for (const ConversationParticipant& p : d.participants) {
        if (p.role == QStringLiteral("admin")) adminIds_.append(p.userId);
        else if (p.role == QStringLiteral("member")) memberIds_.append(p.userId);
    }
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* body = new QWidget(scroll);
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(16, 12, 16, 0);
    column->setSpacing(0);
    column->addWidget(new GroupTextLabel(l10n.chatGroupAddPolicyLabel(), AppTextStyles::bodySmall(), PaletteRole::textSecondary, body));
    column->addSpacing(8);

    auto* policies = new GroupCard(body);
    auto* policyColumn = new QVBoxLayout(policies);
    policyColumn->setContentsMargins(0, 0, 0, 0);
    policyColumn->setSpacing(0);
    const QList<std::pair<QString, QString>> options{{QStringLiteral("all_members"), l10n.chatGroupAddPolicyAll()},
                                                     {QStringLiteral("owner_only"), l10n.chatGroupAddPolicyOwnerOnly()}};
    for (int i = 0; i < options.size(); ++i) {
        // Copied for the callback, as the options list ends with this function. The same string is
        // the value written to the repository, so it must not be a translated text.
        const QString value = options[i].first;
        if (i > 0) policyColumn->addWidget(new PanelRowDivider(20, policies));
        auto* row = new GroupManageTapRow([this, value] { setPolicy(value); }, policies);
        row->setObjectName(QStringLiteral("policy-") + value);
        // Rows are built disabled during a write, so the rebuild() after saving_ is cleared is
        // what makes them usable again.
        row->setEnabled(!saving_);
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(20, 12, 16, 12);
        h->addWidget(new GroupTextLabel(options[i].second, AppTextStyles::bodyMedium(), PaletteRole::textPrimary, row), 1);
        if (shownPolicy_ == value) {
            auto* check = new PanelGlyph(PanelGlyphKind::check, [](const AppPalette& p) { return p.color(PaletteRole::accent); }, 20, row);
            check->setObjectName(QStringLiteral("policy-check"));
            h->addWidget(check);
        }
        policyColumn->addWidget(row);
    }
    column->addWidget(policies);
    column->addSpacing(12);

    auto* admins = new GroupCard(body);
    auto* adminColumn = new QVBoxLayout(admins);
    adminColumn->setContentsMargins(0, 0, 0, 0);
    adminColumn->setSpacing(0);
    auto* heading = new QWidget(admins);
    auto* headingRow = new QHBoxLayout(heading);
    headingRow->setContentsMargins(20, 0, 8, 0);
    headingRow->addWidget(new GroupTextLabel(l10n.chatGroupAdminsLabel(), AppTextStyles::bodyMedium(), PaletteRole::textSecondary, heading), 1);
    auto* plus = AppButton::ghost(QStringLiteral("+"), [this] { openMemberAdminPicker(); });
    plus->setObjectName(QStringLiteral("add-admin"));
    plus->setFixedSize(44, 44);
    headingRow->addWidget(plus);
    adminColumn->addWidget(heading);
    if (!adminIds_.isEmpty()) adminColumn->addWidget(new PanelRowDivider(20, admins));
    for (const QString& id : adminIds_) {
        auto* row = new QWidget(admins);
        row->setObjectName(QStringLiteral("admin-") + id);
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(20, 8, 16, 8);
        addManagePersonCells(scope_, h, row, id, 36);
        // The id is captured by value: adminIds_ is cleared on the next rebuild, while this button
        // may still be waiting for its deletion.
        auto* dismiss = AppButton::dangerTinted(l10n.chatGroupRemoveAdmin(), [this, id] { removeAdmin(id); });
        dismiss->setObjectName(QStringLiteral("dismiss-") + id);
        h->addWidget(dismiss);
        adminColumn->addWidget(row);
    }
    // With admins above, the line starts below the names: 20 margin + 36 avatar + 12 gap = 68.
    // Without admins it sits right under the heading and uses the heading's margin of 20.
    if (!memberIds_.isEmpty()) adminColumn->addWidget(new PanelRowDivider(adminIds_.isEmpty() ? 20 : 68, admins));
    for (const QString& id : memberIds_) {
        // Tapping a member here promotes at once, without the picker or a question in between.
        auto* row = new GroupManageTapRow([this, id] { promoteToAdminNow(id); }, admins);
        row->setObjectName(QStringLiteral("promote-") + id);
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(20, 8, 16, 8);
        addManagePersonCells(scope_, h, row, id, 36);
        h->addWidget(new GroupTextLabel(QStringLiteral("+"), AppTextStyles::bodyMedium(), PaletteRole::textTertiary, row));
        adminColumn->addWidget(row);
    }
    for (const ConversationParticipant& p : d.participants) {
        // buildContent() runs many times, so each user is subscribed just once. Entries are not
        // removed when someone leaves the group; they stay as long as the page.
        if (peerSubs_.count(p.userId)) continue;
        peerSubs_.emplace(p.userId, scope_.listen(userPeerProvider(p.userId), [this](const AsyncValue<SessionPeer>&) {
                              // Deferred to the event loop so that a record arriving while content
                              // is being built cannot start a second rebuild inside the first.
                              // Passing this as the context drops the call if the page is
                              // destroyed before then.
                              QTimer::singleShot(0, this, [this] { rebuild(); });
                          }, false));
    }
    column->addWidget(admins);
    column->addSpacing(40);
    column->addStretch();
    // The body needs its layout before it is handed to the scroll area, otherwise Qt would not
    // show it properly.
    scroll->setWidget(body);
    return scroll;
}

// Moves the check mark before the write has finished. Calls during a running write are dropped,
// not queued, so two writes from this page cannot overtake each other.
void GroupManagePage::setPolicy(const QString& policy)
{
    if (saving_) return;
    // Remembers the earlier pending value, not the visible policy. If the first change fails, this
    // is empty and the check mark falls back to the policy in the details; after an earlier
    // success it is that earlier choice.
    const std::optional<QString> before = pendingPolicy_;
    pendingPolicy_ = policy;
    saving_ = true;
    rebuild();
    // The lambda captures nothing and takes everything as parameters, because parameters are
    // copied into the coroutine's frame while captures would vanish with the temporary lambda at
    // the first suspension.
    fireAndForget("groups.policy", [](QPointer<GroupManagePage> self, ProviderContainer* scope, QString chatId, QString policy,
                                      std::optional<QString> before) -> Task<void> {
        try {
            co_await scope->read(groupRepositoryProvider)->setMemberAddPolicy(chatId, policy);
            // The page may have closed during the write. Nothing of it may be touched then, and
            // the scope pointer is not used either.
            if (!self) co_return;
            // Cleared before the redraws, which read it to enable the rows. pendingPolicy_ stays
            // set, so the mark does not jump back while the details are read again.
            self->saving_ = false;
            scope->invalidate(conversationDetailsProvider(chatId));
            self->rebuild();
        } catch (...) {
            if (!self) co_return;
            self->pendingPolicy_ = before;
            self->saving_ = false;
            self->rebuild();
            showManageError(self, std::current_exception());
        }
    }(this, &scope_, chatId_, policy, before));
}

// Shared end of promoting and dismissing. A failure becomes a notice here and is not thrown on, so
// a caller awaiting the task resumes normally in both cases. The arguments are taken by value
// because they must outlive the suspension.
Task<void> GroupManagePage::setRole(QString userId, QString role)
{
    // Members are copied to locals before the wait, since this may be gone when the coroutine
    // resumes.
    QPointer<GroupManagePage> self(this);
    ProviderContainer* scope = &scope_;
    const QString chatId = chatId_;
    try {
        co_await scope->read(groupRepositoryProvider)->setMemberRole(chatId, userId, role);
        // The id lists are not edited by hand; the refreshed details move the person between them.
        if (self) scope->invalidate(conversationDetailsProvider(chatId));
    } catch (...) {
        if (self) showManageError(self, std::current_exception());
    }
}

Task<void> GroupManagePage::promoteToAdmin(QString userId) { return setRole(std::move(userId), QStringLiteral("admin")); }

void GroupManagePage::promoteToAdminNow(const QString& userId) { fireAndForget("groups.promote", promoteToAdmin(userId)); }

// Dismissing an admin writes the plain member role, so the person stays in the group and reappears
// among the rows for promotion.
void GroupManagePage::removeAdmin(const QString& userId) { fireAndForget("groups.dismiss_admin", setRole(userId, QStringLiteral("member"))); }

void GroupManagePage::openMemberAdminPicker()
{
    const AsyncValue<ConversationDetails> value = scope_.read(conversationDetailsProvider(chatId_));
    // The candidates are fixed when the picker opens and do not follow later changes. Without
    // loaded details the list is empty and the picker shows its empty text.
    const QList<QString> eligible = value.valueOrNull() ? adminCandidateIds(value.valueOrNull()->participants) : QList<QString>();
    QPointer<GroupManagePage> self(this);
    // If this page is gone by the time someone is picked, the task completes without writing
    // anything.
    auto* picker = new GroupMemberAdminPickerPage(scope_, eligible, [self](QString userId) -> Task<void> {
        if (self) co_await self->promoteToAdmin(userId);
    });
    fireAndForget("groups.admin_picker", pushGroupSubPage(this, picker, appL10n().chatGroupAddAdmin()));
}

GroupMemberAdminPickerPage::GroupMemberAdminPickerPage(ProviderContainer& scope, QList<QString> eligibleIds,
                                                       std::function<Task<void>(QString)> promote, QWidget* parent)
    : QWidget(parent), scope_(scope), eligibleIds_(std::move(eligibleIds)), promote_(std::move(promote))
{
    setObjectName(QStringLiteral("group-admin-picker"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 8, 0, 0);
    column->setSpacing(0);
    // The empty text replaces the list entirely, and empty_ stays null in the other case, which
    // emptyText() relies on.
    if (eligibleIds_.isEmpty()) {
        empty_ = new GroupTextLabel(appL10n().chatGroupNoEligibleMembers(), AppTextStyles::bodyMedium(), PaletteRole::textSecondary, this);
        empty_->setAlignment(Qt::AlignCenter);
        column->addWidget(empty_, 1);
        return;
    }
    for (int i = 0; i < eligibleIds_.size(); ++i) {
        const QString id = eligibleIds_[i];
        if (i > 0) column->addWidget(new PanelRowDivider(72, this));
        auto* row = new GroupManageTapRow([this, id] { pick(id); }, this);
        row->setObjectName(QStringLiteral("pick-") + id);
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(16, 8, 16, 8);
        addManagePersonCells(scope_, h, row, id, 40);
        column->addWidget(row);
        subs_.push_back(scope_.listen(userPeerProvider(id), [](const AsyncValue<SessionPeer>&) {}, false));
    }
    column->addStretch();
}

GroupMemberAdminPickerPage::~GroupMemberAdminPickerPage() { *alive_ = false; }

QString GroupMemberAdminPickerPage::emptyText() const { return empty_ ? empty_->text() : QString(); }

void GroupMemberAdminPickerPage::pick(const QString& userId)
{
    // Blocks a second pick at once, also for direct calls that do not come through the disabled
    // rows.
    if (busy_) return;
    busy_ = true;
    for (QWidget* row : findChildren<QWidget*>(QRegularExpression(QStringLiteral("^pick-")))) row->setEnabled(false);
    // The promote function is passed by value so that its copy lives in the coroutine's frame. The
    // callback is itself a coroutine that reads its captures, and those must survive the picker
    // closing during the wait.
    fireAndForget("groups.pick_admin", [](QPointer<GroupMemberAdminPickerPage> self, std::function<Task<void>(QString)> promote,
                                          QString userId) -> Task<void> {
        try {
            co_await promote(userId);
            if (!self) co_return;
            // Inside a desktop sheet the sheet itself is closed; elsewhere the page is popped as a
            // modal result.
            if (DesktopModalSheet* sheet = DesktopModalSheet::of(self)) sheet->closeWith();
            else popModalResult(self);
        } catch (...) {
            if (!self) co_return;
            self->busy_ = false;
            showManageError(self, std::current_exception());
        }
    }(this, promote_, userId));
}
