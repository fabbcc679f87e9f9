/*
 * Holds the editable state of one agent for its management page and carries out the loads, saves,
 * avatar upload and account deletion behind it. What the page shows is worked out on demand:
 * values changed here come first, then the cached user profile, then the data the editor started
 * with. The work runs in static coroutines that hold the editor through a QPointer and the
 * container through a plain pointer, so the editor may be deleted during a wait but the container
 * must outlive the tasks. Changes reach the page through hooks, and since a hook may delete the
 * editor, code that goes on afterwards checks again.
 */
#include "app/features/agents_cloud/presentation/management/agent_profile_editor.h"

#include "app/core/l10n_values/localized_values.h"
#include "app/core/providers/file_upload_provider.h"
#include "app/core/providers/user_cache.h"
#include "app/core/widgets/shared/app_dialog.h"
#include "app/core/widgets/shared/app_snack.h"
#include "app/features/agents_cloud/data/agent_repository.h"
#include "app/features/agents_cloud/logic/agent_lookup_providers.h"
#include "app/features/agents_cloud/logic/agent_manage_ports.h"
#include "app/features/agents_cloud/logic/agent_profile_refresh.h"
#include "app/features/agents_cloud/logic/my_agents_notifier.h"
#include "app/features/agents_cloud/presentation/management/agent_manage_rules.h"
#include "app/features/chat/logic/chat_list/chat_list_provider.h"
#include "app/features/contacts/logic/friends_provider.h"
#include "app/l10n/app_localizations.h"
#include "platform/async/fire_and_forget.h"
#include "platform/log/logger.h"

namespace {

constexpr Logger agentProfileEditorLog{"agents.manage"};

} // namespace

AgentProfileEditor::AgentProfileEditor(ProviderContainer& scope, QString agentId, AgentInfo initial, QObject* parent)
    : QObject(parent), scope_(scope), agentId_(std::move(agentId)), initial_(std::move(initial))
{
    // Starting from the same nickname as the page keeps an untouched field from counting as
    // edited.
    lastSyncedName_ = initial_.nickname;
    behavior_ = initial_.behavior;
}

void AgentProfileEditor::start()
{
    // The settings form is requested for platform-managed agents only, while the detail is loaded
    // for the others too; the two requests do not wait for each other.
    if (initial_.isPlatformManaged()) reloadConfig();
    fireAndForget("agents.manage.detail", loadDetail(QPointer<AgentProfileEditor>(this), &scope_, agentId_));
}

void AgentProfileEditor::reloadConfig()
{
    fireAndForget("agents.manage.config", loadConfig(QPointer<AgentProfileEditor>(this), &scope_, agentId_));
}

void AgentProfileEditor::notify(const std::function<void()>& hook) const
{
    if (hook) hook();
}

// The account id can change once the detail has arrived, so callers ask for it anew instead of
// keeping it. An empty id in the detail does not replace the initial one.
QString AgentProfileEditor::shadowUserId() const
{
    if (detail_ && !detail_->userId.isEmpty()) return detail_->userId;
    return initial_.userId;
}

std::optional<UserProfile> AgentProfileEditor::profileNow() const
{
    const QString userId = shadowUserId();
    if (userId.isEmpty()) return std::nullopt;
    // The provider's value is preferred; while it has none, a profile already in the user cache
    // fills in, so the name and picture need not wait for the load.
    const AsyncValue<UserProfile> value = scope_.read(userProfileProvider(userId));
    if (const UserProfile* p = value.valueOrNull()) return *p;
    if (auto cached = scope_.read(userCacheProvider)->peekProfile(userId)) return cached->profile;
    return std::nullopt;
}

QString AgentProfileEditor::displayName() const
{
    const std::optional<UserProfile> p = profileNow();
    // For example, with "Bo" saved here, "Ann" in the profile and "Al" at the start, the page
    // shows "Bo"; before the save it shows "Ann", and without a profile "Al".
    return agentDisplayValue(savedName_, p ? std::optional<QString>(p->name) : std::nullopt, initial_.nickname);
}

QString AgentProfileEditor::displayAvatarUrl() const
{
    const std::optional<UserProfile> p = profileNow();
    return agentDisplayValue(uploadedAvatarUrl_, p ? std::optional<QString>(p->avatarUrl) : std::nullopt, initial_.avatarUrl);
}

QString AgentProfileEditor::displayBio() const
{
    const std::optional<UserProfile> p = profileNow();
    return agentDisplayValue(editedBio_, p ? std::optional<QString>(p->bio) : std::nullopt, initial_.bio);
}

bool AgentProfileEditor::isDirty(const QString& fieldText) const { return agentNameDirty(fieldText, lastSyncedName_); }

std::optional<QString> AgentProfileEditor::nameToFollow(const QString& fieldText, const QString& profileName)
{
    if (!agentNameFollowsProfile(fieldText, lastSyncedName_, profileName)) return std::nullopt;
    // This does more than answer: it moves the reference name, so the caller must put the returned
    // name into the field. With "Ann" in the field and "Bea" returned, a field left at "Ann" would
    // count as edited from then on.
    lastSyncedName_ = profileName;
    return profileName;
}

// ---- loading -------------------------------------------------------------------------------

Task<void> AgentProfileEditor::loadDetail(QPointer<AgentProfileEditor> self, ProviderContainer* scope, QString agentId)
{
    std::optional<AgentInfo> detail;
    try {
        auto task = scope->read(agentRepositoryProvider)->getAgent(agentId);
        detail = co_await std::move(task);
    } catch (const std::exception& e) {
        agentProfileEditorLog.w("agent detail not loaded", e);
    }
    // A failed load and an empty answer end alike: the page keeps the data it has.
    if (!self || !detail) co_return;
    // Taken before the detail is stored, because shadowUserId() reads it; the account hook then
    // runs only when the id really changed.
    const QString before = self->shadowUserId();
    self->behavior_ = detail->behavior;
    self->detail_ = std::move(detail);
    if (self->shadowUserId() != before) self->notify(self->hooks_.accountChanged);
    // Checked again because the account hook may have deleted the editor.
    if (self) self->notify(self->hooks_.changed);
}

Task<void> AgentProfileEditor::loadConfig(QPointer<AgentProfileEditor> self, ProviderContainer* scope, QString agentId)
{
    std::optional<QString> text;
    try {
        auto task = scope->read(agentRepositoryProvider)->getConfig(agentId);
        text = co_await std::move(task);
    } catch (const std::exception& e) {
        agentProfileEditorLog.w("agent settings form not loaded", e);
    }
    // Without a text the earlier form stays in place and no hook runs.
    if (!self || !text) co_return;
    self->configText_ = *text;
    self->notify(self->hooks_.changed);
}

// ---- nickname, avatar, bio, behaviour ------------------------------------------------------

void AgentProfileEditor::saveName(QWidget* context, const QString& fieldText)
{
    // One save at a time: a second press while the first is under way is dropped.
    if (saving_) return;
    switch (agentNameSaveStep(fieldText, displayName())) {
    case AgentNameSaveStep::refuseEmpty: showAppSnack(context, appL10n().agentNameEmpty(), AppSnackType::warning); return;
    case AgentNameSaveStep::unchanged:
        // Called through a local copy, since the hook may close the page and delete this editor
        // with its hooks. The argument is true when nothing had to be sent and false after a real
        // save.
        if (const auto saved = hooks_.saved) saved(true);
        return;
    case AgentNameSaveStep::send: break;
    }
    // Set before the hook and the request, so the page already sees the busy state when it is
    // notified.
    saving_ = true;
    notify(hooks_.savingChanged);
    fireAndForget("agents.manage.save", runSave(QPointer<AgentProfileEditor>(this), QPointer<QWidget>(context), &scope_, agentId_,
                                                fieldText.trimmed()));
}

Task<void> AgentProfileEditor::runSave(QPointer<AgentProfileEditor> self, QPointer<QWidget> context, ProviderContainer* scope,
                                       QString agentId, QString name)
{
    std::exception_ptr failure;
    try {
        AgentProfileChanges changes;
        changes.name = name;
        auto task = scope->read(agentRepositoryProvider)->updateAgent(agentId, changes);
        co_await std::move(task);
    } catch (...) {
        // Kept for after the try block, so success and failure share one place that checks the
        // editor and ends the busy state.
        failure = std::current_exception();
    }
    if (!self) co_return;
    self->saving_ = false;
    if (failure) {
        agentProfileEditorLog.w("nickname not saved", failure);
        if (context) showAppSnack(context, appL10n().agentNicknameUpdateFailed(), AppSnackType::error);
        self->notify(self->hooks_.savingChanged);
        co_return;
    }
    // The saved name outranks the profile in displayName(), so the page shows it at once even
    // while the cached profile still has the old one. The reference name moves along, so the field
    // no longer counts as edited.
    self->savedName_ = name;
    self->lastSyncedName_ = name;
    self->invalidateAgentCaches();
    self->notify(self->hooks_.savingChanged);
    // Last: the page may close on it.
    if (const auto saved = self->hooks_.saved) saved(false);
}

void AgentProfileEditor::invalidateAgentCaches()
{
    // Passes on the avatar and name changed here, either of which may be unset, and then reloads
    // the owner's agent list without waiting for it.
    refreshAgentUserCaches(scope_, uploadedAvatarUrl_, savedName_, shadowUserId());
    fireAndForget("agents.manage.reload", scope_.read(myAgentsProvider.notifier)->load());
}

void AgentProfileEditor::changeAvatar(QWidget* context)
{
    // Does nothing during an upload, or when no image picker has been provided.
    if (uploading_ || !scope_.read(agentManagePortsProvider).pickAvatarImage) return;
    fireAndForget("agents.manage.avatar", runAvatar(QPointer<AgentProfileEditor>(this), QPointer<QWidget>(context), &scope_, agentId_));
}

Task<void> AgentProfileEditor::runAvatar(QPointer<AgentProfileEditor> self, QPointer<QWidget> context, ProviderContainer* scope,
                                         QString agentId)
{
    std::exception_ptr failure;
    try {
        auto picking = scope->read(agentManagePortsProvider).pickAvatarImage(context);
        std::optional<QByteArray> bytes = co_await std::move(picking);
        // Leaving the picker without a picture ends here, before the busy state was set, so there
        // is nothing to undo.
        if (!self || !bytes) co_return;
        self->uploading_ = true;
        self->notify(self->hooks_.changed);
        // The changed hook may have deleted the editor, in which case the upload is not started.
        if (!self) co_return;
        auto uploading = scope->read(fileUploadProvider.notifier)->uploadRaw(std::move(*bytes), QStringLiteral("agent_avatar.jpg"));
        const QString url = co_await std::move(uploading);
        if (!self) co_return;
        // The new picture is shown as soon as it is uploaded, before the agent itself is updated;
        // the failure branch below takes it back.
        self->uploadedAvatarUrl_ = url;
        self->notify(self->hooks_.changed);
        AgentProfileChanges changes;
        changes.avatarUrl = url;
        auto updating = scope->read(agentRepositoryProvider)->updateAgent(agentId, changes);
        co_await std::move(updating);
        // The caches are refreshed only once the agent has the new address; before that a reload
        // could bring the old picture back.
        if (self) self->invalidateAgentCaches();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return;
    if (failure) {
        agentProfileEditorLog.w("avatar not changed", failure);
        // The picture shown goes back to what the service still has.
        self->uploadedAvatarUrl_.reset();
        if (context) showAppSnack(context, appL10n().profileAvatarUpdateFailed(humanError(failure)), AppSnackType::error);
    }
    // Reached after success and failure alike, so the button becomes usable again in both cases.
    self->uploading_ = false;
    self->notify(self->hooks_.changed);
}

void AgentProfileEditor::bioSaved(const QString& bio)
{
    // Stored even when empty: a set value outranks the profile, so a cleared bio shows as empty
    // and not as the profile's old text.
    editedBio_ = bio;
    invalidateAgentCaches();
    notify(hooks_.changed);
}

void AgentProfileEditor::behaviorSaved(const QString& text)
{
    // The behaviour text is not part of the user profile read here, so no cache refresh follows.
    behavior_ = text;
    notify(hooks_.changed);
}

// ---- deletion of the platform account ------------------------------------------------------

void AgentProfileEditor::deleteAccount(QWidget* context)
{
    if (deleting_) return;
    // The initial data and the account id are handed over by value, because the deletion goes on
    // with them even if the editor is gone by then.
    fireAndForget("agents.manage.delete", runDelete(QPointer<AgentProfileEditor>(this), QPointer<QWidget>(context), &scope_, agentId_,
                                                    initial_, shadowUserId()));
}

Task<void> AgentProfileEditor::runDelete(QPointer<AgentProfileEditor> self, QPointer<QWidget> context, ProviderContainer* scope,
                                         QString agentId, AgentInfo initial, QString shadowUserId)
{
    const AppLocalizations& l = appL10n();
    auto asking = showAppConfirmDialog(context, l.agentDeleteTitle(), l.agentDeactivateContent(initial.nickname),
                                       l.agentDeactivateConfirm(), {.destructive = true});
    const bool confirmed = co_await std::move(asking);
    // The flag is tested again because it is set only after the confirmation: two dialogs could
    // have been opened before either was answered, and the second then stops here.
    if (!confirmed || !self || self->deleting_) co_return;
    self->deleting_ = true;
    self->notify(self->hooks_.changed);
    std::exception_ptr failure;
    try {
        // The app addresses are gathered before the account is deleted, while the list still
        // describes the agent. If the list is not loaded, the hosts stay empty.
        QStringList urls;
        if (const auto zandels = scope->read(agentZandelProvider(agentId)); const QList<Zandel>* apps = zandels.valueOrNull())
            for (const Zandel& app : *apps) urls.append(app.url);
        const QStringList hosts = agentZandelHostsOf(urls);
        auto deleting = scope->read(agentRepositoryProvider)->deleteAgent(agentId);
        co_await std::move(deleting);
        if (self)
            if (const auto after = self->hooks_.afterAccountDeleted) {
                auto running = after();
                co_await std::move(running);
            }
        auto friends = scope->read(friendsProvider.notifier)->load();
        auto mine = scope->read(myAgentsProvider.notifier)->load();
        auto chats = scope->read(chatListProvider.notifier)->loadFirstPage();
        // The clean-up port is optional; it runs after the friends, agents and chats have been
        // reloaded.
        const auto removeZandels = scope->read(agentManagePortsProvider).removeAgentZandels;
        co_await std::move(friends);
        co_await std::move(mine);
        co_await std::move(chats);
        if (removeZandels) {
            auto closing = removeZandels(initial.userId, hosts);
            co_await std::move(closing);
        }
        // The caches of the deleted agent are dropped even when the page is already gone; only the
        // final hook needs the editor.
        if (!shadowUserId.isEmpty()) scope->invalidate(userProfileProvider(shadowUserId));
        scope->invalidate(agentZandelProvider(agentId));
        if (!self) co_return;
        // A copy: the page, and this editor with it, may be deleted by the hook.
        if (const std::function<void()> done = self->hooks_.deleted) done();
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    agentProfileEditorLog.w("agent not deleted", failure);
    if (!self) co_return;
    // A failure clears the flag before the hook runs, so the page can offer the deletion again.
    self->deleting_ = false;
    self->notify(self->hooks_.changed);
    if (context) showAppSnack(context, l.agentDeactivateFailed(), AppSnackType::error);
}
