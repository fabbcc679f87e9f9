// The pipe side of MachineChannelRuntime's interface, served by its MachinePipes.
#include "app/features/local_agents/logic/machine_channel/machine_channel_runtime.h"

// pipes_ is a member of the runtime, so self keeps both alive until the listing has finished, even
// if the last outside owner lets go meanwhile. The creating and binding calls below hold it for
// the same reason.
Task<QList<MachinePipe>> MachineChannelRuntime::pipesOf(QString scope)
{
    auto self = shared_from_this();
    Task<QList<MachinePipe>> listing = pipes_.pipesOf(std::move(scope));
    co_return co_await listing;
}

QList<MachinePipeView> MachineChannelRuntime::pipeViews() const
{
    return pipes_.views();
}

Task<PipeCreateOutcome> MachineChannelRuntime::createPipe(QString scope, QString sessionId)
{
    auto self = shared_from_this();
    Task<PipeCreateOutcome> creating = pipes_.createPipe(std::move(scope), std::move(sessionId));
    co_return co_await creating;
}

Task<bool> MachineChannelRuntime::bindPipe(QString pipeAgentId, QString sessionId)
{
    auto self = shared_from_this();
    Task<bool> binding = pipes_.bindPipe(std::move(pipeAgentId), std::move(sessionId));
    co_return co_await binding;
}

// Plain lookup that suspends nowhere, so it needs no hold on the runtime, unlike the coroutines
// above.
std::shared_ptr<PipeOperator> MachineChannelRuntime::pipeOperatorOf(const QString& pipeAgentId) const
{
    return pipes_.operatorOf(pipeAgentId);
}

std::shared_ptr<MachineChannelLink> MachineChannelRuntime::pipeLinkOf(const QString& pipeAgentId) const
{
    return pipes_.linkOf(pipeAgentId);
}
