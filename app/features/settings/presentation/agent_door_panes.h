#pragma once
// The agents door's own panes: the landing with its counts, the empty pane, the agent root
// that follows the selected agent (one reload for an unknown id, then "doesn't exist"), and
// the capability root that follows the selected service.

#include "app/features/settings/logic/settings_window_model.h"
#include "app/features/settings/presentation/settings_pages.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class EmptyState;
class QVBoxLayout;

// A card of count rows (agents, capabilities when there are any, tools) and a footnote.
class AgentDoorLanding : public QWidget {
    Q_OBJECT
public:
    AgentDoorLanding(ProviderContainer& scope, std::function<void(SettingsSection)> jumpTo, QWidget* parent = nullptr);
    // Label → shown count, in row order.
    QList<std::pair<QString, QString>> counts() const { return counts_; }

private:
    QList<std::pair<QString, QString>> counts_;
};

// The kit's empty state with the robot and a title; the register action only when given.
QWidget* agentEmptyPane(const QString& title, std::function<void()> onRegister);

class AgentDetailRoot : public QWidget {
    Q_OBJECT
public:
    enum class Shown { empty, manage, notFound, landing };
    AgentDetailRoot(ProviderContainer& scope, const SettingsPages& pages, bool agentsExpanded,
                    std::function<void(SettingsSection)> jumpTo, std::function<void()> openCreateAgent,
                    QWidget* parent = nullptr);
    Shown shown() const { return shown_; }
    QWidget* content() const { return content_; }
    // The agent id whose page is shown, empty otherwise.
    QString shownAgentId() const { return shownAgentId_; }

private:
    void rebuild();
    void show(Shown shown, QWidget* content, QString agentId = {});

    ProviderContainer& scope_;
    const SettingsPages& pages_;
    bool agentsExpanded_;
    std::function<void(SettingsSection)> jumpTo_;
    std::function<void()> openCreateAgent_;
    QVBoxLayout* layout_;
    QPointer<QWidget> content_;
    Shown shown_ = Shown::landing;
    QString shownAgentId_;
    std::optional<QString> reloadedFor_;
    std::vector<ProviderSubscription> subs_;
};

class CapabilityDetailRoot : public QWidget {
    Q_OBJECT
public:
    CapabilityDetailRoot(ProviderContainer& scope, const SettingsPages& pages, std::function<void()> onServiceRemoved,
                         QWidget* parent = nullptr);
    QString shownServiceId() const { return shownServiceId_; }
    QWidget* content() const { return content_; }

private:
    void rebuild();

    ProviderContainer& scope_;
    const SettingsPages& pages_;
    std::function<void()> onServiceRemoved_;
    QVBoxLayout* layout_;
    QPointer<QWidget> content_;
    QString shownServiceId_;
    bool built_ = false;
    std::vector<ProviderSubscription> subs_;
};
