#pragma once
// The way other features open an agent's management page without knowing its widgets: bound
// by the application to the desktop page in a modal sheet. Each call completes when the page
// closed, with true when it asks its opener to close too (the agent was deleted); null when no
// page was shown. Unbound members open nothing.
//
//   auto opener = scope.read(agentManageOpenerProvider);
//   std::optional<bool> closed = co_await opener.openForProfile(view, profile);

#include "app/core/models/user_profile.h"
#include "app/features/agents_cloud/data/agent_info.h"
#include "platform/async/task.h"
#ifndef Q_MOC_RUN // moc cannot parse the concepts these use
#include "platform/state/state.h"
#endif

#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

class QWidget;

struct AgentManageOpener {
    std::function<Task<std::optional<bool>>(QPointer<QWidget> context, AgentInfo info, QString agentId)> open;
    // Refuses a profile without an agent id with a warning bar.
    std::function<Task<std::optional<bool>>(QPointer<QWidget> context, UserProfile profile)> openForProfile;
};

extern const Provider<AgentManageOpener> agentManageOpenerProvider;

// The first data of the page opened from a user's profile.
AgentInfo agentInfoFromProfile(const UserProfile& profile);
