#pragma once
// The desktop permissions of one cloud agent: a state per operation in three groups, who sees
// its moments and, for an agent of the device channel, the channel's orchestration settings on
// this computer. A change shows at once, disables its row while saved, and is taken back with
// an error bar when the service refuses. A pipe has no permissions of its own and points to
// its main agent's instead.

#include "app/features/agents_cloud/data/agent_permission_dto.h"
#include "app/features/local_agents/logic/machine_channel/machine_channel_settings.h"
#include "platform/async/task.h"

#include <QPointer>
#include <QSet>
#include <QString>
#include <QWidget>

#include <exception>
#include <optional>

class AgentPermissionsEditor;
class ProviderContainer;
class QVBoxLayout;

struct PipePermissionContext {
    QString mainAgentNickname;
    QString mainAgentId; // empty when the owner scope has no bound main agent
    QString ownerScope;
};

class AgentPermissionPanel : public QWidget {
    Q_OBJECT
public:
    AgentPermissionPanel(ProviderContainer& scope, QString agentId, std::optional<QString> channelScope = std::nullopt,
                         std::optional<PipePermissionContext> pipe = std::nullopt, QWidget* parent = nullptr);

    const std::optional<AgentPermissions>& record() const;
    bool loading() const;
    bool saving(const QString& operation) const;
    bool audienceBusy() const;
    const std::optional<MachineChannelSettings>& settings() const { return settings_; }

    void changeState(const QString& operation, const QString& state);
    void changeAudience(const QString& audience, bool included);
    // Writes one key of the channel's settings file and shows what was read back.
    void changeOrchestration(const QString& key, const QString& value);

private:
    static Task<void> saveOrchestration(QPointer<AgentPermissionPanel> self, ProviderContainer* scope, QString channelScope,
                                        QString key, QString value);
    void render();
    QWidget* buildPipeView();
    QWidget* buildPermissions();
    QWidget* operationRow(const QString& operation, QWidget* parent);
    QList<QWidget*> orchestrationRows(QWidget* parent);

    ProviderContainer& scope_;
    QString agentId_;
    std::optional<QString> channelScope_;
    std::optional<PipePermissionContext> pipe_;
    AgentPermissionsEditor* editor_ = nullptr;
    std::optional<MachineChannelSettings> settings_;
    QSet<QString> orchestrationSaving_;
    QVBoxLayout* layout_ = nullptr;
    QPointer<QWidget> content_;
};

// The limits the "Keep limit" row offers: 1, 2, 3, 5, 8 and the current one, ascending.
QList<int> orchestrationPipeLimits(int current);
