#pragma once
// The rules of the Local Agents tab that hold no widget: how tiles fit a row, which cards the
// Agents section shows in which order, which services a new agent may use, and when a failed
// account deletion means the account is already gone.

#include "app/core/services/local_agent/local_agent_binding.h"
#include "app/core/services/local_agent/local_agent_host.h"
#include "app/features/local_agents/presentation/channel_port.h"

#include <QList>
#include <QString>

#include <exception>
#include <memory>

namespace LocalAgentsTab {
inline constexpr double kGap = 12;
inline constexpr double kServiceTileMin = 216;
inline constexpr double kAgentTileMin = 300;
inline constexpr int kAgentCardHeight = 116;
} // namespace LocalAgentsTab

struct LocalAgentsTileFit {
    int columns = 1;
    double tileWidth = 0;
    bool operator==(const LocalAgentsTileFit&) const = default;
};

// floor((W + 12) / (M + 12)) columns, at least one, sharing W with 12 between them.
LocalAgentsTileFit localAgentsTileFit(double width, double minTile);

// "m:" + scope per identity, "a:" + agent id per binding, "p:" + agent id per pipe.
QList<QString> localAgentsPresentBoardKeys(const QList<LocalAgentsChannelAgent>& identities,
                                           const QList<LocalAgentBinding>& bindings,
                                           const QList<LocalAgentsChannelPipe>& pipes);

// The identities whose conversation no binding holds (empty binding conversations ignored).
QList<LocalAgentsChannelAgent> localAgentsVisibleIdentities(const QList<LocalAgentsChannelAgent>& identities,
                                                            const QList<LocalAgentBinding>& bindings);

using LocalAgentsHostPtr = std::shared_ptr<const LocalAgentHost>;

// The ready services a new agent may use: all but the device channel's, which is offered when it
// declared a run command, or else when no binding uses it yet.
QList<LocalAgentsHostPtr> localAgentsOfferedForNewAgent(const QList<LocalAgentsHostPtr>& ready,
                                                        const QList<QString>& declaredIds,
                                                        const QList<LocalAgentBinding>& bindings);

// The offered list for the page opened after an add: the added service preselected, appended
// when not among the ready ones. Returns the list and the index of the preselected entry.
std::pair<QList<LocalAgentsHostPtr>, int> localAgentsOfferedWithAdded(QList<LocalAgentsHostPtr> offered,
                                                                      const LocalAgentsHostPtr& added);

// A service error whose message, lower-cased, holds "not found" (in the envelope, or in the body
// of an error status): the account went elsewhere.
bool localAgentAlreadyGone(const std::exception_ptr& error);

// The last non-empty segment of a folder path, "/" and "\" both separating.
QString localAgentsProjectLabel(const QString& folder);

// A pipe card's binding text: "Connected: <project>" while a session holds it, else "Idle".
QString localAgentsPipeBindingText(const LocalAgentsChannelPipe& pipe);

// Whether a service binds an agent to one of its profiles instead of a folder (Hermes only).
bool localAgentsBindsProfiles(const LocalAgentHost& host);
