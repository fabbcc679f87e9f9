#pragma once
// The application's route table and its redirects: signed-out users stay on the sign-in pages,
// signed-in users are kept away from them, and a conversation link in a wide window becomes
// the selection of the right-hand pane on "/chat".

#include "app/core/router/chat_selection.h"
#include "platform/router/route_table.h"

#include <functional>
#include <optional>

namespace app_paths {
inline const QString root = QStringLiteral("/");
inline const QString splash = QStringLiteral("/splash");
inline const QString welcome = QStringLiteral("/welcome");
inline const QString authPhone = QStringLiteral("/auth/phone");
inline const QString authEmail = QStringLiteral("/auth/email");
inline const QString authVerify = QStringLiteral("/auth/verify");
inline const QString chat = QStringLiteral("/chat");
inline const QString contacts = QStringLiteral("/contacts");
inline const QString moments = QStringLiteral("/moments");
inline const QString settings = QStringLiteral("/settings");
inline const QString downloads = QStringLiteral("/downloads");
inline const QString zandel = QStringLiteral("/zandel");
inline const QString localAgents = QStringLiteral("/local-agents");
inline const QString agents = QStringLiteral("/agents");
inline const QString agentsCreate = QStringLiteral("/agents/create");
// The full-screen management page of one of the owner's agents.
inline const QString agentManage = QStringLiteral("/agents/:agentId/manage");
inline const QString chatRoom = QStringLiteral("/chat/:sessionId");
inline const QString syncHistory = QStringLiteral("/sync-history");
inline const QString mainShell = QStringLiteral("main");
} // namespace app_paths

// From this window width on, a conversation opens in the right pane instead of a full page.
inline constexpr double kWideLayoutMinWidth = 720;

// "/chat", "/contacts", "/moments", "/settings".
const QList<QString>& primaryTabPaths();

// The top-level redirect, on the matched location.
std::optional<QString> authRedirect(const RouteState& state, bool signedIn);

// The values of a conversation route; the name falls back to defaultName.
ChatSelection chatRouteValues(const RouteState& state, const QString& defaultName);

struct AppRouteInputs {
    std::function<bool()> signedIn;
    std::function<double()> windowWidth; // 0 when no window is known
    std::function<QString()> defaultChatName;
    std::function<void(ChatSelection)> select;
};

// The routes in table order, with the conversation route's own redirect.
std::vector<RouteDef> buildDesktopRoutes(const AppRouteInputs& inputs);

// encodeURIComponent: everything but letters, digits and -_.!~*'() is escaped.
QString encodeUriComponent(const QString& value);

// Where a conversation opens, for every caller: "/chat/" + the id as it is + "?name=…&agent=…
// &group=…", then peerId, msg and draft when not empty, each encoded as a URI component.
QString chatRoomLocation(const QString& conversationId, bool isAgent, bool isGroup, const QString& displayName,
                         const QString& peerId, const QString& messageId = QString(), const QString& draft = QString());
QString chatRoomLocation(const ChatSelection& selection);
