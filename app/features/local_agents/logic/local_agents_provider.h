#pragma once
// The list of local agents bound to this computer, loaded from the agent store and written back
// through it one change at a time: every operation joins one chain, starts from the list the
// one before published, and fails only its own caller. A notifier built while local agents are
// off never reads the file and holds an empty list.
//
//   co_await scope.read(localAgentsProvider.notifier)->add(binding);
//   AsyncValue<QList<LocalAgentBinding>> list = scope.read(localAgentsProvider);

#include "app/core/services/local_agent/local_agent_binding.h"
#include "app/core/services/local_agent/local_agent_store.h"
#include "platform/async/serial_chain.h"
#include "platform/async/task.h"
#include "platform/state/async_value.h"
#include "platform/state/state.h"

#include <QList>

#include <functional>
#include <memory>
#include <optional>

using LocalAgentList = QList<LocalAgentBinding>;

class LocalAgentsNotifier : public StateNotifier<AsyncValue<LocalAgentList>>,
                            public std::enable_shared_from_this<LocalAgentsNotifier> {
public:
    LocalAgentsNotifier(std::shared_ptr<LocalAgentStore> store, bool enabled);

    Task<void> load();
    Task<void> add(LocalAgentBinding binding);
    // Without a binding of that agent id nothing changes.
    Task<void> replace(LocalAgentBinding binding);
    // Deletes the store file when no binding remains.
    Task<void> remove(QString agentId);

    // The first published binding whose folder is exactly this path; pending operations are
    // not waited for.
    std::optional<LocalAgentBinding> bindingForWorkdir(const QString& path) const;
    // The published list (empty while loading).
    LocalAgentList bindings() const;
    bool enabled() const { return enabled_; }

private:
    Task<void> serialized(std::function<Task<void>(LocalAgentsNotifier&)> op);
    Task<void> loadNow();
    Task<void> addNow(LocalAgentBinding binding);
    Task<void> replaceNow(LocalAgentBinding binding);
    Task<void> removeNow(QString agentId);

    std::shared_ptr<LocalAgentStore> store_;
    bool enabled_;
    SerialChain chain_;
};

// The one agent store of the process.
extern const Provider<std::shared_ptr<LocalAgentStore>> localAgentStoreProvider;
// Rebuilt (and loaded again) whenever the local-agents switch changes.
extern const NotifierProvider<LocalAgentsNotifier> localAgentsProvider;
