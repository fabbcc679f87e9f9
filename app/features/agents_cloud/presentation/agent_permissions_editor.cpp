/*
 * Holds one agent's permission record for a screen and carries changes to the repository. A change
 * takes a snapshot, alters the record, marks itself as saving and calls changed_, so the screen
 * shows it before the request is made. A static coroutine then waits for the answer and ends in
 * settle. The coroutines hold the editor through a QPointer, so a request can outlast the screen,
 * and its result is then dropped.
 */
#include "app/features/agents_cloud/presentation/agent_permissions_editor.h"

#include "app/core/l10n_values/localized_values.h"
#include "app/core/widgets/shared/app_snack.h"
#include "app/features/agents_cloud/data/agent_repository.h"
#include "platform/async/fire_and_forget.h"
#include "platform/state/state.h"

#include <QLabel>
#include <QMap>

// As a child of screen the editor can't outlive it, so screen_ needs no check of its own.
AgentPermissionsEditor::AgentPermissionsEditor(ProviderContainer& scope, QString agentId, QWidget* screen,
                                               std::function<void()> changed)
    : QObject(screen), scope_(scope), agentId_(std::move(agentId)), screen_(screen), changed_(std::move(changed))
{
}

void AgentPermissionsEditor::load()
{
    loading_ = true;
    error_ = nullptr;
    // Runs before load() returns, so the caller must be ready to render by then.
    if (changed_) changed_();
    fireAndForget("agents.permissions.load", runLoad(QPointer<AgentPermissionsEditor>(this), &scope_, agentId_));
}

Task<void> AgentPermissionsEditor::runLoad(QPointer<AgentPermissionsEditor> self, ProviderContainer* scope, QString agentId)
{
    std::optional<AgentPermissions> record;
    std::exception_ptr failure;
    try {
        auto task = scope->read(agentRepositoryProvider)->getPermissions(agentId);
        record = co_await std::move(task);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return;
    // A failed load leaves the record empty, which turns later changes away.
    self->record_ = std::move(record);
    self->error_ = failure;
    self->loading_ = false;
    if (self->changed_) self->changed_();
}

void AgentPermissionsEditor::changeState(const QString& operation, const QString& state)
{
    if (!record_ || saving_.contains(operation)) return;
    // Taken before the change, as settle goes back to it on failure.
    const AgentPermissions snapshot = *record_;
    record_ = record_->withState(operation, state);
    // Marked before changed_, so that the row is drawn as saving.
    saving_.insert(operation);
    if (changed_) changed_();
    fireAndForget("agents.permissions.state",
                  saveState(QPointer<AgentPermissionsEditor>(this), &scope_, agentId_, operation, state, snapshot));
}

Task<void> AgentPermissionsEditor::saveState(QPointer<AgentPermissionsEditor> self, ProviderContainer* scope, QString agentId,
                                             QString operation, QString state, AgentPermissions snapshot)
{
    std::optional<AgentPermissions> answer;
    std::exception_ptr failure;
    try {
        QMap<QString, QString> changes;
        // Sends only this operation, whereas saveAudience sends the complete list.
        changes.insert(operation, state);
        auto task = scope->read(agentRepositoryProvider)->patchPermissions(agentId, changes);
        answer = co_await std::move(task);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return;
    // Cleared before settle, whose changed_ call redraws the row.
    self->saving_.remove(operation);
    self->settle(std::move(answer), snapshot, failure);
}

void AgentPermissionsEditor::changeAudience(const QString& audience, bool included)
{
    // One flag covers the whole audience, so a second toggle is ignored until the first has
    // settled.
    if (!record_ || audienceBusy_) return;
    const AgentPermissions snapshot = *record_;
    record_ = record_->withAudience(audience, included);
    audienceBusy_ = true;
    if (changed_) changed_();
    fireAndForget("agents.permissions.audience",
                  saveAudience(QPointer<AgentPermissionsEditor>(this), &scope_, agentId_, record_->audience, snapshot));
}

Task<void> AgentPermissionsEditor::saveAudience(QPointer<AgentPermissionsEditor> self, ProviderContainer* scope, QString agentId,
                                                QStringList audience, AgentPermissions snapshot)
{
    std::optional<AgentPermissions> answer;
    std::exception_ptr failure;
    try {
        auto task = scope->read(agentRepositoryProvider)->patchMomentVisibility(agentId, audience);
        answer = co_await std::move(task);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return;
    self->audienceBusy_ = false;
    self->settle(std::move(answer), snapshot, failure);
}

void AgentPermissionsEditor::settle(std::optional<AgentPermissions> answer, const AgentPermissions& snapshot,
                                    const std::exception_ptr& failure)
{
    // The service's answer replaces the local change. If ask was changed to deny and the save
    // throws, the snapshot brings ask back.
    record_ = answer ? std::move(*answer) : snapshot;
    if (changed_) changed_();
    if (failure) showAppSnack(screen_, humanError(failure), AppSnackType::error);
}

QWidget* permissionLoadStateView(const AgentPermissionsEditor& editor, QWidget* parent)
{
    if (editor.loading()) {
        auto* spinner = new QLabel(QStringLiteral("…"), parent);
        spinner->setObjectName(QStringLiteral("agent-permission-loading"));
        spinner->setAlignment(Qt::AlignCenter);
        return spinner;
    }
    // Null tells the caller to draw the record itself. With neither an error nor a record, the
    // label below stays empty.
    if (!editor.error() && editor.record()) return nullptr;
    auto* failed = new QLabel(editor.error() ? humanError(editor.error()) : QString(), parent);
    failed->setObjectName(QStringLiteral("agent-permission-error"));
    failed->setAlignment(Qt::AlignCenter);
    failed->setWordWrap(true);
    return failed;
}
