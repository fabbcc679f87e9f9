#pragma once
// What the desktop and the full-screen management pages share about one cloud agent: its
// detail and settings form as loaded, the name, picture and bio shown (own change, else the
// profile, else what the page was opened with), the nickname save, the picture change whose
// failure takes the new picture back, and the deletion of the platform account with its side
// effects (lists reloaded, the agent's mini-app windows closed, caches dropped). Each page says
// through its hooks what follows: a new look, a closed page, its own success notice.
//
//   AgentProfileEditor editor(scope, agentId, initial, page);
//   editor.setHooks({.changed = [page] { page->render(); }, .deleted = [page] { page->close(); }});
//   editor.start();

#include "app/core/models/user_profile.h"
#include "app/features/agents_cloud/data/agent_info.h"
#include "platform/async/task.h"
#ifndef Q_MOC_RUN // moc cannot parse the concepts these use
#include "platform/state/state.h"
#endif

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class AgentProfileEditor : public QObject {
    Q_OBJECT
public:
    struct Hooks {
        // Anything shown changed: the page renders again.
        std::function<void()> changed;
        // The save started or ended (the save button's look).
        std::function<void()> savingChanged;
        // The name was saved, or there was nothing to save.
        std::function<void(bool unchanged)> saved;
        // The detail named another account than before: the page follows its profile.
        std::function<void()> accountChanged;
        // Runs after the account is deleted and before the lists reload (a pipe's local side).
        std::function<Task<void>()> afterAccountDeleted;
        // The account is gone and every list reloaded. May delete the page.
        std::function<void()> deleted;
    };

    AgentProfileEditor(ProviderContainer& scope, QString agentId, AgentInfo initial, QObject* parent = nullptr);
    void setHooks(Hooks hooks) { hooks_ = std::move(hooks); }
    // Loads the detail, and the settings form of a platform agent.
    void start();

    const QString& agentId() const { return agentId_; }
    const AgentInfo& initial() const { return initial_; }
    const std::optional<AgentInfo>& detail() const { return detail_; }
    const QString& behavior() const { return behavior_; }
    const QString& configText() const { return configText_; }
    // Fetches the settings form again (after a change was stored); the changed hook follows.
    void reloadConfig();
    QString shadowUserId() const;
    std::optional<UserProfile> profileNow() const;
    QString displayName() const;
    QString displayAvatarUrl() const;
    QString displayBio() const;

    // The name field against the name last shown in it.
    bool isDirty(const QString& fieldText) const;
    // The profile's name when the field still shows the name last put there; the field takes it.
    std::optional<QString> nameToFollow(const QString& fieldText, const QString& profileName);

    bool saving() const { return saving_; }
    bool deleting() const { return deleting_; }
    bool uploading() const { return uploading_; }
    // The local deletion of the desktop page holds the same flag.
    void setDeleting(bool deleting) { deleting_ = deleting; }

    // An empty name is refused with a warning next to context.
    void saveName(QWidget* context, const QString& fieldText);
    void changeAvatar(QWidget* context);
    void bioSaved(const QString& bio);
    void behaviorSaved(const QString& text);
    // Asks first; a failure keeps the page with an error notice.
    void deleteAccount(QWidget* context);
    // Reloads the owner's agents and drops the cached profile of the account.
    void invalidateAgentCaches();

private:
    static Task<void> loadDetail(QPointer<AgentProfileEditor> self, ProviderContainer* scope, QString agentId);
    static Task<void> loadConfig(QPointer<AgentProfileEditor> self, ProviderContainer* scope, QString agentId);
    static Task<void> runSave(QPointer<AgentProfileEditor> self, QPointer<QWidget> context, ProviderContainer* scope,
                              QString agentId, QString name);
    static Task<void> runAvatar(QPointer<AgentProfileEditor> self, QPointer<QWidget> context, ProviderContainer* scope,
                                QString agentId);
    static Task<void> runDelete(QPointer<AgentProfileEditor> self, QPointer<QWidget> context, ProviderContainer* scope,
                                QString agentId, AgentInfo initial, QString shadowUserId);
    void notify(const std::function<void()>& hook) const;

    ProviderContainer& scope_;
    QString agentId_;
    AgentInfo initial_;
    Hooks hooks_;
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
};
