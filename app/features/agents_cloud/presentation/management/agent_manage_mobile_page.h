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

class AgentProfileEditor;
class ManageConfigRenderer;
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
    bool saving() const;
    bool deleting() const;
    const QString& behaviorText() const;

    void save();
    void editAvatar();
    void deleteAgent();
    void openBioEditor();
    void openBehaviorEditor();
    void openPermissions();
    void openQrPage();

private:
    void render();
    void syncBar();
    QString displayAvatarUrl() const;

    ProviderContainer& scope_;
    QString agentId_;
    AgentInfo initial_;
    Close onClose_;
    Open onOpen_;
    AgentProfileEditor* editor_ = nullptr;
    QLineEdit* nameEdit_ = nullptr;
    // Kept across renders, like the name field.
    ManageConfigRenderer* configForm_ = nullptr;
    QVBoxLayout* layout_ = nullptr;
    QPointer<QWidget> content_;
    QPointer<QWidget> barSlot_;
    std::vector<ProviderSubscription> subscriptions_;
};
