#pragma once
// The full-screen page on which the owner manages one cloud agent account: name, picture, bio,
// behaviour, permissions, versions, plug-in update, the settings form of a platform agent and
// the deletion of its platform account. A save (or one that finds nothing changed) and a
// deletion close it through onClose.

#include "app/core/models/user_profile.h"
#include "app/features/agents_cloud/data/agent_info.h"
#include "platform/async/task.h"
#ifndef Q_MOC_RUN // moc cannot parse the concepts these use
#include "platform/state/state.h"
#endif

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QLineEdit;
class QVBoxLayout;

class AgentManageMobilePage : public QWidget {
    Q_OBJECT
public:
    // onClose: leaves the page (the back button, a save, a deletion); onOpen: shows a page full
    // screen above this one, with its own way back.
    using Close = std::function<void()>;
    using Open = std::function<void(QWidget* page)>;
    AgentManageMobilePage(ProviderContainer& scope, QString agentId, AgentInfo initial, Close onClose, Open onOpen,
                          QWidget* parent = nullptr);
    ~AgentManageMobilePage() override;

    QLineEdit* nameField() const { return nameEdit_; }
    QString displayName() const;
    QString displayBio() const;
    QString shadowUserId() const;
    bool isDirty() const;
    bool saving() const { return saving_; }
    bool deleting() const { return deleting_; }
    const QString& behaviorText() const { return behavior_; }

    void save();
    void editAvatar();
    void deleteAgent();
    void openBioEditor();
    void openBehaviorEditor();
    void openPermissions();
    void openQrPage();

private:
    static Task<void> loadDetail(QPointer<AgentManageMobilePage> self, ProviderContainer* scope, QString agentId);
    static Task<void> loadConfig(QPointer<AgentManageMobilePage> self, ProviderContainer* scope, QString agentId);
    static Task<void> runSave(QPointer<AgentManageMobilePage> self, ProviderContainer* scope, QString agentId, QString name);
    static Task<void> runAvatar(QPointer<AgentManageMobilePage> self, ProviderContainer* scope, QString agentId);
    static Task<void> runDelete(QPointer<AgentManageMobilePage> self, ProviderContainer* scope, QString agentId, AgentInfo initial,
                                QString shadowUserId);
    void render();
    void syncBar();
    void invalidateAgentCaches();
    std::optional<UserProfile> profileNow() const;
    QString displayAvatarUrl() const;

    ProviderContainer& scope_;
    QString agentId_;
    AgentInfo initial_;
    Close onClose_;
    Open onOpen_;
    QString lastSyncedName_;
    std::optional<AgentInfo> detail_;
    QString behavior_;
    QString configText_ = QStringLiteral("{}");
    std::optional<QString> savedName_;
    std::optional<QString> uploadedAvatarUrl_;
    std::optional<QString> editedBio_;
    bool saving_ = false;
    bool deleting_ = false;
    bool uploading_ = false;
    QLineEdit* nameEdit_ = nullptr;
    QVBoxLayout* layout_ = nullptr;
    QPointer<QWidget> content_;
    QPointer<QWidget> barSlot_;
    std::vector<ProviderSubscription> subscriptions_;
};
