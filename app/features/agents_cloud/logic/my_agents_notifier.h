#pragma once
// The signed-in user's cloud agents, in the service's order. A reload keeps the shown list until
// the new one or the failure arrives; every screen that changes an agent calls load() again.
//
//   fireAndForget("agents.reload", scope.read(myAgentsProvider.notifier)->load());

#include "app/features/agents_cloud/data/agent_info.h"
#include "platform/async/task.h"
#include "platform/state/state.h"

#include <QList>

#include <memory>

class AgentRepository;

using AgentList = QList<AgentInfo>;

class MyAgentsNotifier : public StateNotifier<AsyncValue<AgentList>>,
                         public std::enable_shared_from_this<MyAgentsNotifier> {
public:
    explicit MyAgentsNotifier(std::shared_ptr<AgentRepository> repository);

    // Never fails: a failure becomes the error state (without the previous list).
    Task<void> load();

private:
    static Task<void> run(std::weak_ptr<MyAgentsNotifier> weak, std::shared_ptr<AgentRepository> repository);

    std::shared_ptr<AgentRepository> repository_;
};

// Replaced on every change of the authentication state; loads at once while signed in.
extern const NotifierProvider<MyAgentsNotifier> myAgentsProvider;
