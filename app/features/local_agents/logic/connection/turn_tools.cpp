/*
 * Lends a host turn its tools through a local MCP server. grant() starts the server when there is
 * none, ties a handler to a new token and returns the surface the host needs; finish() takes that
 * token back, and dispose() closes the server. Server and listing token are shared between turns.
 * The handler's callbacks can run after this object is gone, so those that use it first lock the
 * liveness handle.
 */
#include "app/features/local_agents/logic/connection/turn_tools.h"

#include "app/features/local_agents/logic/connection/ask_registry.h"
#include "app/features/local_agents/logic/connection/connection_log.h"
#include "app/features/local_agents/logic/eyes/door_flow.h"
#include "app/features/local_agents/logic/eyes/door_memory.h"
#include "app/features/local_agents/logic/eyes/mini_browser_doors.h"
#include "app/features/local_agents/logic/eyes/page_reader.h"
#include "app/features/local_agents/logic/eyes/render_memory.h"
#include "app/features/local_agents/logic/mcp/chat_tools.h"
#include "app/features/local_agents/logic/mcp/mcp_actions.h"
#include "app/features/local_agents/logic/mcp/mcp_server.h"
#include "app/features/local_agents/logic/mcp/mcp_tools.h"
#include "app/l10n/app_localizations.h"
#include "platform/log/logger.h"

#include <chrono>

TurnTools::TurnTools(Ports ports) : ports_(std::move(ports)) {}

// Static, with the object passed as a pointer: tools may be touched only after alive has been
// locked. Name and arguments are taken by value so that they live in the coroutine while the owner
// decides. Bad arguments are refused before the owner is asked.
Task<QString> TurnTools::ownerPermissionTool(std::weak_ptr<void> alive, TurnTools* tools, QString name, Json arguments)
{
    if (name != QLatin1String("owner_permission"))
        throw McpToolError("Unknown tool " + name.toStdString() + ".");
    const Json* tool = json::find(arguments, "tool_name");
    if (!tool || !tool->is_string() || tool->get<std::string>().empty())
        throw McpToolError("tool_name is required.");
    const Json* given = json::find(arguments, "input");
    // A missing input, or one that is not an object, becomes {}, so an allow still carries an
    // object in updatedInput.
    Json input = given && given->is_object() ? *given : Json::object();
    // Held until the coroutine ends, so the lock also covers the wait for the owner.
    const std::shared_ptr<void> keep = alive.lock();
    if (!keep || tools->ports_.disposed())
        throw McpStateError("the agent is shutting down");
    AskDecision decision;
    if (!tools->ports_.hasConversation()) {
        decision.message = QStringLiteral("There is no conversation in which to ask the owner, so this command did not run.");
    } else {
        Task<AskDecision> asking = tools->ports_.asks.askPermission(input, std::nullopt, QString::fromStdString(tool->get<std::string>()));
        decision = co_await std::move(asking);
    }
    // The answer is JSON text. An allow returns the input unchanged, a deny carries the message,
    // as in {"behavior":"deny","message":"..."}.
    const Json answer = decision.allowed ? Json{{"behavior", "allow"}, {"updatedInput", input}}
                                         : Json{{"behavior", "deny"}, {"message", decision.message.toStdString()}};
    co_return QString::fromStdString(answer.dump());
}

// Returns nothing when the turn has to run without tools: after disposal, with no way to start a
// server, with no tool names, or when the setup throws.
std::optional<HostToolSurface> TurnTools::grant(std::shared_ptr<McpTurnScope> scope)
{
    const LocalAgentConnectionDeps& deps = ports_.deps;
    if (ports_.disposed() || !deps.startMcpServer || halvornMcpToolNames().isEmpty())
        return std::nullopt;
    try {
        // Started on first need and kept for later turns. A failed start leaves the pointer empty,
        // so the next grant tries again.
        if (!mcpServer_)
            mcpServer_ = deps.startMcpServer();
        if (!mcpServer_)
            return std::nullopt;
        // Minted once and granted again for each turn, unlike the turn token below.
        if (deps.host->usesListingToken() && !listingToken_)
            listingToken_ = mintMcpToken();
        if (listingToken_)
            mcpServer_->grantListing(*listingToken_);
        const QString token = mintMcpToken();
        McpTurnTools tools;
        tools.agentFolder = ports_.agentFolder();
        std::weak_ptr<void> alive = ports_.liveness();
        std::shared_ptr<RenderMemory> renderMemory;
        // Without preferences this stays null, and the users of the render memory have to cope
        // with that.
        if (deps.prefs)
            renderMemory = std::make_shared<SharedPreferencesRenderMemory>(*deps.prefs);
        // The reader and the door flow share one render memory, so what the door flow remembers is
        // in the same object the reader holds.
        tools.pageReader = std::make_shared<HttpPageReader>(HttpPageFetcher(), std::make_shared<MiniBrowserPageRenderer>(), renderMemory,
                                                            doorFlowFor(*scope, renderMemory));
        tools.zandel = deps.zandel;
        // Asks for the token at each call, so a long turn does not hold on to one that has been
        // rotated; once the connection is gone it gives the empty text.
        tools.accessToken = [alive, self = this] {
            const std::shared_ptr<void> keep = alive.lock();
            return keep ? self->ports_.accessToken() : QString();
        };
        std::shared_ptr<McpChatPort> port = ports_.chatPort();
        tools.otherTools = [alive, self = this, port, scope](QString name, Json arguments) -> Task<QString> {
            // Permission requests are answered here with the owner's decision; other names go to
            // the chat tools.
            if (name == QLatin1String("owner_permission"))
                return ownerPermissionTool(alive, self, std::move(name), std::move(arguments));
            return chattools::runChatTool(port, scope, std::move(name), std::move(arguments));
        };
        mcpServer_->grant(token, mcpTurnToolHandler(std::move(tools)));
        HostToolSurface surface;
        surface.endpoint = mcpServer_->endpoint();
        surface.token = token;
        // The flag is inverted: the argument is true when the host does not withhold the page
        // reader.
        surface.toolNames = halvornToolNamesForHost(!deps.host->withholdsPageReader());
        surface.serverName = QStringLiteral("halvorn");
        surface.permissionTool = QStringLiteral("owner_permission");
        // 150,000 ms is two and a half minutes.
        surface.toolTimeout = std::chrono::milliseconds(150'000);
        surface.listingToken = listingToken_;
        return surface;
    } catch (const std::exception& e) {
        kConnectionLog.w("the tool server did not start; the turn runs without tools", e);
        return std::nullopt;
    }
}

std::optional<bool> TurnTools::finish(const HostToolSurface& surface)
{
    if (!mcpServer_)
        return std::nullopt;
    // Asked before the revoke, while the turn token is still granted. The listing token is the one
    // to look up when the surface has one.
    const std::optional<bool> mounted = mcpServer_->toolSurfaceMounted(surface.listingToken.value_or(surface.token));
    // The turn token dies with the turn; the server and the listing token stay.
    mcpServer_->revoke(surface.token);
    return mounted;
}

void TurnTools::dispose()
{
    // A later grant would mint a new one.
    listingToken_.reset();
    // Moved out first, so mcpServer_ is already empty while close() runs and a second dispose()
    // does nothing.
    if (std::shared_ptr<LocalMcpServer> server = std::move(mcpServer_))
        server->close();
}

// Builds the steps of a door: ask the owner, open the window, remember the site and run the task
// afterwards. Whether there is a conversation is read once, here, and not again when a hook runs.
std::shared_ptr<DoorFlow> TurnTools::doorFlowFor(const McpTurnScope& scope, std::shared_ptr<RenderMemory> renderMemory)
{
    std::weak_ptr<void> alive = ports_.liveness();
    DoorFlow::Hooks hooks;
    hooks.askOwner = [alive, self = this](QString siteKey) -> Task<bool> {
        const std::shared_ptr<void> keep = alive.lock();
        if (!keep || self->ports_.disposed())
            co_return false;
        const AppLocalizations& l = appL10n();
        // The order matters: index 0 is the option to open, which the comparison below relies on.
        const QList<AskOption> options{{l.localAgentDoorCardOpen()}, {l.localAgentDoorCardDecline()}};
        const std::optional<QString> origin = l.localAgentDoorCardOrigin();
        Task<AskAnswer> asking = self->ports_.asks.askDoor(options, origin, l.localAgentDoorCardQuestion(siteKey), kDoorPatienceMs);
        const AskAnswer answer = co_await std::move(asking);
        // An answer without an index counts as a no.
        co_return answer.index == std::optional<int>(0);
    };
    hooks.openDoor = [](QUrl uri, QString siteKey) -> Task<bool> {
        const AppLocalizations& l = appL10n();
        Task<bool> opening = miniBrowserOpenDoor(uri, siteKey, l.localAgentDoorWindowDone(), l.localAgentDoorWindowHint());
        co_return co_await std::move(opening);
    };
    // The hook holds its own share of the store, so it can remember a site without locking the
    // liveness handle.
    std::shared_ptr<PreferenceStore> prefs = ports_.deps.prefs;
    hooks.remember = [renderMemory, prefs](QString siteKey) -> Task<void> {
        if (renderMemory)
            renderMemory->remember(siteKey);
        if (prefs)
            SharedPreferencesDoorMemory(*prefs).remember(siteKey);
        co_return;
    };
    // When the connection is gone the task is dropped without an error.
    hooks.runTask = [alive, self = this](QString task) -> Task<void> {
        if (const std::shared_ptr<void> keep = alive.lock()) {
            Task<void> waking = self->ports_.wake(task);
            co_await std::move(waking);
        }
    };
    return std::make_shared<DoorFlow>(scope.isGroup, ports_.hasConversation(), std::move(hooks));
}
