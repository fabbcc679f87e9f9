#pragma once
// The entry points of an agent's management page: the desktop page in a modal sheet for an
// agent record or for a user profile that belongs to an agent, and the binding that puts them
// behind agentManageOpenerProvider for the features that cannot see this page.
//
//   std::optional<bool> closed = co_await openAgentManage(scope, this, info, info.id);
//   if (closed.value_or(false)) popModalResult(this, true);

#include "app/core/models/user_profile.h"
#include "app/features/agents_cloud/data/agent_info.h"
#include "platform/async/task.h"
#ifndef Q_MOC_RUN // moc cannot parse the concepts these use
#include "platform/state/state.h"
#endif

#include <QPointer>
#include <QString>

#include <optional>

class QWidget;

// Completes when the page closed: true when it asks its opener to close too (after the agent
// was deleted); null when it closed otherwise or the context was gone.
Task<std::optional<bool>> openAgentManage(ProviderContainer& scope, QPointer<QWidget> context, AgentInfo info, QString agentId);

// A profile without an agent id shows the "can't be managed yet" warning and completes with null.
Task<std::optional<bool>> openAgentManageForProfile(ProviderContainer& scope, QPointer<QWidget> context, UserProfile profile);

// Binds agentManageOpenerProvider to the two above.
ProviderOverride agentManageOpenerBinding();
