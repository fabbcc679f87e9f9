#pragma once
// The user's own agents in one group: per agent a mute switch and an activity level from
// "@ only" to real time, sent to the service with the values shown at once and restored when
// the service refuses. One change per agent at a time.

#include "app/features/chat/data/agent_group_settings.h"
#include "app/features/groups/logic/agent_activity_level.h"
#ifndef Q_MOC_RUN
#include "platform/state/state.h"
#endif

#include <QMap>
#include <QSet>
#include <QWidget>

#include <memory>
#include <vector>

class AppSwitch;
class QSlider;
class QVBoxLayout;

// The card of one agent: header, mute row and the activity slider with its labels.
class AgentGovernanceCard : public QWidget {
    Q_OBJECT
public:
    struct Inputs {
        OwnerAgentSettings agent;
        AgentGroupSettings settings;
        bool busy = false;
        std::function<void(bool)> onMuted;
        std::function<void(const AgentActivityStop&)> onActivity;
        std::function<void()> onCustom;
    };
    AgentGovernanceCard(ProviderContainer& scope, Inputs inputs, QWidget* parent = nullptr);
    AppSwitch* muteSwitch() const { return switch_; }
    QSlider* slider() const { return slider_; }
    QWidget* customButton() const { return custom_; }
    const QList<AgentActivityStop>& stops() const { return stops_; }
    // The labels shown under the slider (only the selected one when they do not fit).
    QList<QString> shownLabels() const;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void layoutLabels();
    Inputs inputs_;
    QList<AgentActivityStop> stops_;
    int selected_ = 0;
    AppSwitch* switch_ = nullptr;
    QSlider* slider_ = nullptr;
    QWidget* custom_ = nullptr;
    QWidget* labels_ = nullptr;
};

class AgentGovernancePage : public QWidget {
    Q_OBJECT
public:
    AgentGovernancePage(ProviderContainer& scope, QString chatId, QWidget* parent = nullptr);
    ~AgentGovernancePage() override;

    QList<AgentGovernanceCard*> cards() const { return cards_; }
    bool inFlight(const QString& agentId) const { return inFlight_.contains(agentId); }
    AgentGroupSettings effective(const OwnerAgentSettings& agent) const;

    void patchActivity(const OwnerAgentSettings& agent, const AgentActivityStop& stop);
    void patchMuted(const OwnerAgentSettings& agent, bool muted);
    void openCustomActivity(const OwnerAgentSettings& agent);

private:
    void rebuild();
    void send(const QString& agentId, AgentGroupSettings previous, AgentGroupSettingsChanges changes);
    ProviderContainer& scope_;
    QString chatId_;
    QVBoxLayout* layout_;
    QWidget* content_ = nullptr;
    QList<AgentGovernanceCard*> cards_;
    QMap<QString, AgentGroupSettings> local_;
    QSet<QString> inFlight_;
    std::vector<ProviderSubscription> subs_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
