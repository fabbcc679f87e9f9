#pragma once
// The signed-in user's cloud agents, one tile each in the service's order, on the "/agents"
// route: the way in to registering a new agent (the add action and the empty state) and to
// managing one (a tile).
//
//   pages.page("/agents", [s](const RouteState&, AppRouter&) -> QWidget* { return new MyAgentsPage(*s); });

#include "app/features/agents_cloud/data/agent_info.h"
#include "app/features/agents_cloud/logic/my_agents_notifier.h"
#include "platform/async/task.h"
#include "platform/state/state.h"

#include <QFrame>
#include <QWidget>

#include <functional>

template <typename T> class AsyncValueView;

// The second line of a tile: platform and bio, the empty ones left out, joined with " · ".
QString myAgentsTileSubtitle(const AgentInfo& agent);

class MyAgentsTile : public QFrame {
    Q_OBJECT
public:
    MyAgentsTile(ProviderContainer& scope, AgentInfo agent, std::function<void(const AgentInfo&)> onTap,
                 QWidget* parent = nullptr);
    const AgentInfo& agent() const { return agent_; }
    void tap();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    AgentInfo agent_;
    std::function<void(const AgentInfo&)> onTap_;
};

class MyAgentsPage : public QWidget {
    Q_OBJECT
public:
    using OpenAgent = std::function<void(QWidget* context, const AgentInfo& agent)>;
    explicit MyAgentsPage(ProviderContainer& scope, QWidget* parent = nullptr);

    // What a tile opens: the agent's management page.
    void setOpenAgent(OpenAgent open) { openAgent_ = std::move(open); }
    // The continue-on-desktop gate, then the create-agent page; the list reloads afterwards.
    Task<void> registerAgent();

private:
    void rebuild();

    ProviderContainer& scope_;
    OpenAgent openAgent_;
    AsyncValueView<AgentList>* view_;
    ProviderSubscription sub_;
};
