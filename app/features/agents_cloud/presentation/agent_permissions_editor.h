#pragma once
// The permission record one screen edits: loaded once, each state or audience change shown at
// once, then replaced by the service's answer or taken back with an error bar on the screen.
// The desktop panel and the full-screen page draw it; it calls `changed` after every step.
//
//   editor_ = new AgentPermissionsEditor(scope, agentId, this, [this] { render(); });
//   editor_->load();

#include "app/features/agents_cloud/data/agent_permission_dto.h"
#include "platform/async/task.h"

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QWidget>

#include <exception>
#include <functional>
#include <optional>

class ProviderContainer;

class AgentPermissionsEditor : public QObject {
    Q_OBJECT
public:
    // screen: the owner and the place of the error bar.
    AgentPermissionsEditor(ProviderContainer& scope, QString agentId, QWidget* screen, std::function<void()> changed);

    const std::optional<AgentPermissions>& record() const { return record_; }
    const std::exception_ptr& error() const { return error_; }
    bool loading() const { return loading_; }
    bool saving(const QString& operation) const { return saving_.contains(operation); }
    bool audienceBusy() const { return audienceBusy_; }

    void load();
    void changeState(const QString& operation, const QString& state);
    void changeAudience(const QString& audience, bool included);

private:
    static Task<void> runLoad(QPointer<AgentPermissionsEditor> self, ProviderContainer* scope, QString agentId);
    static Task<void> saveState(QPointer<AgentPermissionsEditor> self, ProviderContainer* scope, QString agentId,
                                QString operation, QString state, AgentPermissions snapshot);
    static Task<void> saveAudience(QPointer<AgentPermissionsEditor> self, ProviderContainer* scope, QString agentId,
                                   QStringList audience, AgentPermissions snapshot);
    void settle(std::optional<AgentPermissions> answer, const AgentPermissions& snapshot, const std::exception_ptr& failure);

    ProviderContainer& scope_;
    QString agentId_;
    QWidget* screen_;
    std::function<void()> changed_;
    std::optional<AgentPermissions> record_;
    std::exception_ptr error_;
    bool loading_ = false;
    QSet<QString> saving_;
    bool audienceBusy_ = false;
};

// While loading a spinner, after a failed load the error text centred; none once a record is held.
QWidget* permissionLoadStateView(const AgentPermissionsEditor& editor, QWidget* parent);
