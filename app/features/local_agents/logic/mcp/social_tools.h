#pragma once
// The social tools of a turn on the agent account's own friends, requests, moments, profile
// and registered apps. Actions other people see pass the service's owner-approval gate: a held
// action (21001) or a forbidden one (21003) is answered as a normal result, not a failure.

#include "app/features/local_agents/data/agent_connect_api.h"
#include "platform/async/task.h"
#include "platform/json/json.h"

#include <QString>

#include <functional>
#include <map>

namespace socialtools {

inline constexpr int64_t kGateWaitsForOwner = 21001;
inline constexpr int64_t kGateForbidden = 21003;

Task<QString> runSocialTool(BoundSocialApi social, QString name, Json arguments);

// Runs the action; the two gate answers become texts naming the action phrase.
Task<QString> runGated(QString phrase, std::function<Task<void>()> action, QString success);

// "YYYY-MM-DD HH:MM" in local time; "time unknown" below 1.
QString formatMomentTime(int64_t ms);
QString renderMoment(const AgentMomentRow& row, const std::map<QString, QString>& nicknames);

} // namespace socialtools
