#pragma once
// The desktop page on which the owner manages one of their agents: name, picture, bio,
// behaviour, permissions, versions and plug-in update, the settings form of a platform agent
// and its deletion; for agents that live on this computer also the model settings, the pipe
// pool of a device-channel main agent, the pipe card of a pipe and the local deletion. It
// stands in a modal sheet (closed with true after a deletion) or inline in a pane.

#include "app/core/models/user_profile.h"
#include "app/core/services/local_agent/dsh_rpc.h"
#include "app/core/services/local_agent/local_agent_binding.h"
#include "app/features/agents_cloud/data/agent_info.h"
#include "app/features/local_agents/logic/machine_channel/machine_channel_pipes.h"
#include "app/features/local_agents/logic/machine_channel/machine_channel_runtime.h"
#include "platform/async/task.h"
#ifndef Q_MOC_RUN // moc cannot parse the concepts these use
#include "platform/state/state.h"
#endif

#include <QPointer>
#include <QString>
#include <QWidget>

#include <memory>
#include <optional>

class AgentProfileEditor;
class AppButton;
class LocalAgentHost;
class ManageConfigRenderer;
class PanelEditableRow;
class QLineEdit;
class QVBoxLayout;

class AgentManagePage : public QWidget {
    Q_OBJECT
public:
    AgentManagePage(ProviderContainer& scope, QString agentId, AgentInfo initial, QWidget* parent = nullptr);
    ~AgentManagePage() override;

    const QString& agentId() const { return agentId_; }
    QLineEdit* nameField() const { return nameEdit_; }
    QString displayName() const;
    QString displayAvatarUrl() const;
    QString displayBio() const;
    QString shadowUserId() const;
    bool isDirty() const;
    bool saving() const;
    bool deleting() const;
    bool uploading() const;
    const QString& behaviorText() const;
    const QString& configText() const;
    std::optional<LocalAgentBinding> localBinding() const;
    std::optional<MachinePipeView> pipeView() const;
    std::optional<MachineAgentView> machineAgentView() const;
    // The knob values the model settings show now.
    std::optional<QString> currentEffort() const;
    std::optional<int> currentHeartbeat() const;
    QString currentCharacter() const;
    bool trialRunning() const { return trialRunning_; }

    // The page's actions, as its rows run them.
    void save();
    void editAvatar();
    void deleteAgent();
    void deleteLocalAgent();
    void openBioEditor();
    void openBehaviorEditor();
    void openPermissions();
    void openQrCard();
    void applyModel(const QString& text, bool freeNames);
    void applyEffort(const QString& key);
    void applyCharacter(const QString& key);
    void applyHeartbeat(const QString& key);
    void unbindPipe();
    void rebindPipe(QPoint anchor);
    // Called back by the editors.
    void bioSaved(const QString& bio);
    void behaviorSaved(const QString& text);

private:
    void accountDeleted();
    static Task<void> runLocalDelete(QPointer<AgentManagePage> self, ProviderContainer* scope, LocalAgentBinding binding,
                                     QString name, std::optional<MachineAgentView> channel);
    static Task<void> runTrial(QPointer<AgentManagePage> self, ProviderContainer* scope, QString agentId, QString model);
    static Task<void> runRebind(QPointer<AgentManagePage> self, ProviderContainer* scope, QString pipeAgentId, QPoint anchor);
    void watch();
    void followProfile();
    void render();
    void syncFooter();
    QWidget* buildIdentityBlock();
    QWidget* buildIdentityCard();
    QList<QWidget*> buildReach();
    QList<QWidget*> buildWritten();
    QList<QWidget*> buildVersions();
    QList<QWidget*> buildPluginUpdate();
    QWidget* buildDeleteCell(bool local);
    QList<QWidget*> buildModelSettings(const LocalAgentBinding& binding);
    QList<QWidget*> buildPipePool(const MachineAgentView& view);
    QList<QWidget*> buildPipeCard(const MachinePipeView& pipe);
    std::shared_ptr<const LocalAgentHost> host() const;
    // The harness's live catalogue for its knobs (none for other hosts or while asking).
    std::optional<DshModelCatalog> harnessCatalog(const LocalAgentHost& host);
    std::optional<LocalAgentBinding> mainAgentBindingOfScope(const QString& scope) const;
    void replaceBinding(const LocalAgentBinding& next);

    ProviderContainer& scope_;
    QString agentId_;
    AgentInfo initial_;
    AgentProfileEditor* editor_ = nullptr;
    std::optional<QString> modelOverride_;
    std::optional<QString> characterOverride_;
    std::optional<QString> effortOverride_;
    bool effortSet_ = false;
    std::optional<int> heartbeatOverride_;
    bool heartbeatSet_ = false;
    bool trialRunning_ = false;

    PanelEditableRow* nameRow_ = nullptr;
    // Kept across renders, like the name row: the values being stored stay shown.
    ManageConfigRenderer* configForm_ = nullptr;
    QLineEdit* nameEdit_ = nullptr;
    QPointer<AppButton> saveButton_;
    QPointer<QWidget> footer_;
    QVBoxLayout* layout_ = nullptr;
    QPointer<QWidget> content_;
    std::vector<ProviderSubscription> subscriptions_;
    ProviderSubscription profileSub_;
    // While the agent runs on the harness: its live catalogue, which redraws the knobs.
    ProviderSubscription catalogSub_;
};
