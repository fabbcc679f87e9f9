#include "app/features/local_agents/logic/connection/local_agent_connection.h"

#include "app/core/network/env.h"
#include "app/core/network/ws/handshake.h"
#include "app/core/network/ws/ws_v2_client.h"
#include "app/core/services/local_agent/hermes_homes.h"
#include "app/core/services/local_agent/transcript_store.h"
#include "app/features/local_agents/data/agent_connect_api.h"
#include "app/features/local_agents/logic/connection/inbound_media_store.h"
#include "app/features/local_agents/logic/connection/outbound_chunker.h"
#include "app/features/local_agents/logic/connection/prompt_renderer.h"
#include "app/features/local_agents/logic/connection/turn_failure_text.h"
#include "app/features/local_agents/logic/connection/ws_device_id.h"
#include "app/features/local_agents/logic/activity/agent_activity_provider.h"
#include "app/features/local_agents/logic/eyes/door_flow.h"
#include "app/features/local_agents/logic/eyes/door_memory.h"
#include "app/features/local_agents/logic/eyes/mini_browser_doors.h"
#include "app/features/local_agents/logic/eyes/page_reader.h"
#include "app/features/local_agents/logic/eyes/render_memory.h"
#include "app/features/local_agents/logic/halvorn_dir.h"
#include "app/features/local_agents/logic/mcp/chat_tools.h"
#include "app/features/local_agents/logic/mcp/mcp_actions.h"
#include "app/features/local_agents/logic/mcp/mcp_server.h"
#include "app/features/local_agents/logic/mcp/mcp_tools.h"
#include "app/l10n/app_localizations.h"
#include "platform/async/fire_and_forget.h"
#include "platform/ids/ids.h"
#include "platform/log/logger.h"

#include <QDir>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QRandomGenerator>
#include <QStandardPaths>

#include <chrono>

namespace {

constexpr Logger kConnectionLog("local_agents.connection");

// The agent account's realtime connection carries plain envelopes only.
class PlainEnvelopes final : public EncryptionSwitch {
public:
    bool isEnabledSync() const override { return false; }
};

QString mintTraceId()
{
    return QStringLiteral("trace-%1-%2")
        .arg(Clock::current().nowMs())
        .arg(QString::number(QRandomGenerator::global()->generate(), 36));
}

Envelope outboundEnvelope(const QString& event, const QString& chatId, Json payload)
{
    Envelope e;
    e.event = event;
    e.traceId = mintTraceId();
    e.emittedAt = Clock::current().nowMs();
    e.chatId = chatId;
    e.payload = std::move(payload);
    return e;
}

bool isAgentConnectRefusal(const AgentConnectException& e, const QString& usedToken, const QString& currentToken)
{
    if (!e.code())
        return false;
    return *e.code() == 400 || (*e.code() == 10003 && currentToken == usedToken);
}

} // namespace

LocalAgentConnection::LocalAgentConnection(LocalAgentConnectionDeps deps)
    : deps_(std::move(deps)),
      binding_(deps_.binding),
      accessToken_(binding_.accessToken),
      refreshToken_(binding_.refreshToken),
      plainEnvelopes_(std::make_unique<PlainEnvelopes>())
{
    const QString origin = deps_.api && !deps_.api->origin().isEmpty() ? deps_.api->origin() : Env::apiOrigin();
    const QString support = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    AskRegistry::Ports ports;
    ports.agentName = binding_.nickname;
    ports.send = [this](const QString& text) {
        if (!client_)
            throw std::runtime_error("The connection dropped, so this was not sent.");
        sendText(binding_.conversationId, text);
    };
    ports.readGrants = [this] { return HalvornDir::readPermissions(agentFolder()); };
    ports.addGrant = [this](const QString& key) { HalvornDir::addPermission(agentFolder(), key); };
    ports.setWaiting = [this](bool waiting) { setWaitingForOwner(waiting); };
    asks_ = std::make_unique<AskRegistry>(std::move(ports));
    media_ = std::make_unique<InboundMediaStore>(QDir(support).filePath(QStringLiteral("local_agents/inbox")), origin);
    coalescer_ = std::make_unique<GroupCoalescer>(binding_.userId, [this](const QString& chatId, QList<AcceptedInbound> batch) {
        onGroupFlush(chatId, std::move(batch));
    });
}

LocalAgentConnection::~LocalAgentConnection()
{
    if (client_)
        client_->close();
}

QString LocalAgentConnection::agentFolder() const
{
    return binding_.workspaceRoot.isEmpty() ? binding_.workdir : binding_.workspaceRoot;
}

Task<QString> LocalAgentConnection::ownerPermissionTool(std::weak_ptr<LocalAgentConnection> weak, QString name, Json arguments)
{
    if (name != QLatin1String("owner_permission"))
        throw McpToolError("Unknown tool " + name.toStdString() + ".");
    const Json* tool = json::find(arguments, "tool_name");
    if (!tool || !tool->is_string() || tool->get<std::string>().empty())
        throw McpToolError("tool_name is required.");
    const Json* given = json::find(arguments, "input");
    Json input = given && given->is_object() ? *given : Json::object();
    const auto me = weak.lock();
    if (!me || me->disposed_)
        throw McpStateError("the agent is shutting down");
    AskDecision decision;
    if (me->binding_.conversationId.isEmpty()) {
        decision.message = QStringLiteral("There is no conversation in which to ask the owner, so this command did not run.");
    } else {
        Task<AskDecision> asking = me->asks_->askPermission(input, std::nullopt, QString::fromStdString(tool->get<std::string>()));
        decision = co_await std::move(asking);
    }
    const Json answer = decision.allowed ? Json{{"behavior", "allow"}, {"updatedInput", input}}
                                         : Json{{"behavior", "deny"}, {"message", decision.message.toStdString()}};
    co_return QString::fromStdString(answer.dump());
}

// The chat tools' view of the connection; it holds the connection weakly, so a tool call that
// outlives the agent fails instead of touching a gone connection.
class LocalAgentChatPort final : public McpChatPort {
public:
    explicit LocalAgentChatPort(std::weak_ptr<LocalAgentConnection> connection) : connection_(std::move(connection)) {}

    void sendText(const QString& chatId, const QString& text) override
    {
        const auto me = live();
        if (!me->sendFragments(chatId, Json::array({Json{{"kind", "text"}, {"text", text.toStdString()}}})))
            throw McpToolError("The connection dropped, so this was not sent.");
        me->recordOutbound(chatId, text);
    }

    void sendMention(const QString& chatId, const QList<MentionTarget>& targets, const QString& text) override
    {
        const auto me = live();
        Json mentions = Json::array();
        for (const MentionTarget& t : targets)
            mentions.push_back(Json{{"kind", "mention"}, {"user_id", t.userId.toStdString()}, {"display", t.display.toStdString()}});
        Json fragments = mentions;
        if (!text.trimmed().isEmpty())
            fragments.push_back(Json{{"kind", "text"}, {"text", (QLatin1Char(' ') + text).toStdString()}});
        if (!me->sendFragments(chatId, std::move(fragments), std::move(mentions)))
            throw McpToolError("The connection dropped, so this was not sent.");
    }

    void react(const QString& chatId, const QString& emoji, const QString& messageId) override
    {
        const auto me = live();
        if (!me->client_)
            throw McpToolError("The connection dropped, so the reaction was not added.");
        me->client_->send(outboundEnvelope(
            QStringLiteral("message.reaction"), chatId,
            Json{{"target_message_id", messageId.toStdString()}, {"emoji", emoji.toStdString()}, {"removed", false}}));
    }

    Task<QString> sendMedia(QByteArray bytes, QString chatId, QString fileName, QString mime, QString caption,
                            std::optional<qint64> durationMs) override
    {
        std::shared_ptr<LocalAgentConnection> me = live();
        if (!me->client_ || !me->deps_.api)
            throw McpToolError("The connection dropped, so this was not sent.");
        Task<UploadedMedia> uploading = me->deps_.api->uploadMedia(me->accessToken_, bytes, fileName, mime);
        const UploadedMedia uploaded = co_await std::move(uploading);
        Json media{{"kind", uploaded.kind.toStdString()},
                   {"url", uploaded.url.toStdString()},
                   {"name", uploaded.name.toStdString()},
                   {"mime", uploaded.mime.toStdString()}};
        if (uploaded.size)
            media["size"] = *uploaded.size;
        if (durationMs)
            media["duration"] = *durationMs;
        Json fragments = Json::array();
        if (!caption.trimmed().isEmpty())
            fragments.push_back(Json{{"kind", "text"}, {"text", caption.toStdString()}});
        fragments.push_back(std::move(media));
        if (!me->sendFragments(chatId, std::move(fragments)))
            throw McpToolError("The connection dropped, so this was not sent.");
        me->recordOutboundMedia(chatId, bytes, caption, uploaded.name.isEmpty() ? fileName : uploaded.name);
        co_return uploaded.kind;
    }

    Task<QList<AgentConversationRow>> listConversations() override
    {
        std::shared_ptr<LocalAgentConnection> me = live();
        if (!me->deps_.api)
            throw McpToolError("The connection dropped, so the conversations could not be listed.");
        Task<QList<AgentConversationRow>> listing = me->deps_.api->conversations(me->accessToken_);
        QList<AgentConversationRow> rows = co_await std::move(listing);
        if (rows.size() > 50)
            rows = rows.mid(0, 50);
        co_return rows;
    }

    Task<QList<AgentGroupMember>> groupMembers(QString chatId) override
    {
        std::shared_ptr<LocalAgentConnection> me = live();
        if (!me->deps_.api)
            throw McpToolError("The connection dropped, so the members could not be listed.");
        Task<QList<AgentGroupMember>> listing = me->deps_.api->groupMembers(me->accessToken_, chatId, me->binding_.userId);
        co_return co_await std::move(listing);
    }

    Task<AskAnswer> askOwnerChoice(QList<AskOption> options, QString question, McpTurnScope scope) override
    {
        std::shared_ptr<LocalAgentConnection> me = live();
        if (me->binding_.conversationId.isEmpty())
            co_return AskAnswer{};
        const AppLocalizations& l = appL10n();
        if (scope.isGroup)
            me->sendText(scope.chatId, l.localAgentAskingOwnerInGroup());
        const std::optional<QString> origin =
            scope.isGroup ? l.localAgentOriginGroup(l.localAgentOriginGroupUnnamed()) : l.localAgentOriginDirect();
        Task<AskAnswer> asking = me->asks_->askChoice(options, origin, question);
        co_return co_await std::move(asking);
    }

    BoundSocialApi social() override
    {
        const auto me = live();
        if (!me->deps_.api)
            throw McpToolError("The connection dropped, so this was not done.");
        return me->deps_.api->social(me->accessToken_);
    }

private:
    std::shared_ptr<LocalAgentConnection> live() const
    {
        std::shared_ptr<LocalAgentConnection> me = connection_.lock();
        if (!me || me->disposed_)
            throw McpStateError("the agent is shutting down");
        return me;
    }

    std::weak_ptr<LocalAgentConnection> connection_;
};

std::optional<HostToolSurface> LocalAgentConnection::grantToolSurface(std::shared_ptr<McpTurnScope> scope)
{
    if (disposed_ || !deps_.startMcpServer || halvornMcpToolNames().isEmpty())
        return std::nullopt;
    try {
        if (!mcpServer_)
            mcpServer_ = deps_.startMcpServer();
        if (!mcpServer_)
            return std::nullopt;
        if (deps_.host->usesListingToken() && !listingToken_)
            listingToken_ = mintMcpToken();
        if (listingToken_)
            mcpServer_->grantListing(*listingToken_);
        const QString token = mintMcpToken();
        McpTurnTools tools;
        tools.agentFolder = agentFolder();
        std::weak_ptr<LocalAgentConnection> weak = weak_from_this();
        std::shared_ptr<RenderMemory> renderMemory;
        if (deps_.prefs)
            renderMemory = std::make_shared<SharedPreferencesRenderMemory>(*deps_.prefs);
        tools.pageReader = std::make_shared<HttpPageReader>(HttpPageFetcher(), std::make_shared<MiniBrowserPageRenderer>(), renderMemory,
                                                            doorFlowFor(*scope, renderMemory));
        tools.zandel = deps_.zandel;
        tools.accessToken = [weak] {
            const auto me = weak.lock();
            return me ? me->accessToken_ : QString();
        };
        auto port = std::make_shared<LocalAgentChatPort>(weak);
        tools.otherTools = [weak, port, scope](QString name, Json arguments) -> Task<QString> {
            if (name == QLatin1String("owner_permission"))
                return ownerPermissionTool(weak, std::move(name), std::move(arguments));
            return chattools::runChatTool(port, scope, std::move(name), std::move(arguments));
        };
        mcpServer_->grant(token, mcpTurnToolHandler(std::move(tools)));
        HostToolSurface surface;
        surface.endpoint = mcpServer_->endpoint();
        surface.token = token;
        surface.toolNames = halvornToolNamesForHost(!deps_.host->withholdsPageReader());
        surface.serverName = QStringLiteral("halvorn");
        surface.permissionTool = QStringLiteral("owner_permission");
        surface.toolTimeout = std::chrono::milliseconds(150'000);
        surface.listingToken = listingToken_;
        return surface;
    } catch (const std::exception& e) {
        kConnectionLog.w("the tool server did not start; the turn runs without tools", e);
        return std::nullopt;
    }
}

std::shared_ptr<DoorFlow> LocalAgentConnection::doorFlowFor(const McpTurnScope& scope, std::shared_ptr<RenderMemory> renderMemory)
{
    std::weak_ptr<LocalAgentConnection> weak = weak_from_this();
    DoorFlow::Hooks hooks;
    hooks.askOwner = [weak](QString siteKey) -> Task<bool> {
        const auto me = weak.lock();
        if (!me || me->disposed_)
            co_return false;
        const AppLocalizations& l = appL10n();
        const QList<AskOption> options{{l.localAgentDoorCardOpen()}, {l.localAgentDoorCardDecline()}};
        const std::optional<QString> origin = l.localAgentDoorCardOrigin();
        Task<AskAnswer> asking = me->asks_->askDoor(options, origin, l.localAgentDoorCardQuestion(siteKey), kDoorPatienceMs);
        const AskAnswer answer = co_await std::move(asking);
        co_return answer.index == std::optional<int>(0);
    };
    hooks.openDoor = [](QUrl uri, QString siteKey) -> Task<bool> {
        const AppLocalizations& l = appL10n();
        Task<bool> opening = miniBrowserOpenDoor(uri, siteKey, l.localAgentDoorWindowDone(), l.localAgentDoorWindowHint());
        co_return co_await std::move(opening);
    };
    std::shared_ptr<PreferenceStore> prefs = deps_.prefs;
    hooks.remember = [renderMemory, prefs](QString siteKey) -> Task<void> {
        if (renderMemory)
            renderMemory->remember(siteKey);
        if (prefs)
            SharedPreferencesDoorMemory(*prefs).remember(siteKey);
        co_return;
    };
    hooks.runTask = [weak](QString task) -> Task<void> {
        if (const auto me = weak.lock()) {
            Task<void> waking = me->runScheduled(task, QStringList());
            co_await std::move(waking);
        }
    };
    return std::make_shared<DoorFlow>(scope.isGroup, !binding_.conversationId.isEmpty(), std::move(hooks));
}

TranscriptStore& LocalAgentConnection::transcripts()
{
    if (!transcripts_)
        transcripts_ = std::make_unique<TranscriptStore>(agentFolder());
    return *transcripts_;
}

bool LocalAgentConnection::isRealtimeConnected() const
{
    return client_ && client_->status() == WsConnStatus::connected;
}

int64_t LocalAgentConnection::turnTimeoutSeconds() const
{
    return binding_.timeoutSeconds ? *binding_.timeoutSeconds : kTurnTimeoutDefaultSeconds;
}

Task<void> LocalAgentConnection::ensureWorkspace()
{
    auto self = shared_from_this();
    try {
        co_await HalvornDir::ensureScaffold(agentFolder());
        persona_ = HalvornDir::readPersona(agentFolder());
    } catch (const std::exception& e) {
        kConnectionLog.w("the agent folder could not be prepared; running without a persona", e);
        persona_.reset();
    }
}

Task<void> LocalAgentConnection::connect()
{
    auto self = shared_from_this();
    if (disposed_ || client_)
        co_return;
    co_await ensureWorkspace();
    if (disposed_ || client_)
        co_return;
    const QString deviceId = deriveWsDeviceId(binding_.userId, binding_.ownerId);
    const QString origin = deps_.api && !deps_.api->origin().isEmpty() ? deps_.api->origin() : Env::apiOrigin();
    const QUrl url(Env::wsBaseUrlFor(origin));
    std::weak_ptr<LocalAgentConnection> weak = self;
    WsV2Client::Options options;
    options.handshakeCapabilities = buildAgentHandshakeCapabilities();
    auto client = std::make_shared<WsV2Client>(
        [deviceId]() -> Task<QString> { co_return QString(deviceId); },
        [url]() -> Task<std::shared_ptr<WsChannelAdapter>> { co_return openWsChannel(url); }, *plainEnvelopes_,
        [weak]() -> Task<std::optional<QString>> {
            auto me = weak.lock();
            if (!me)
                co_return std::nullopt;
            co_return std::optional<QString>(me->accessToken_);
        },
        options);
    client_ = client;
    envelopeSub_ = client->envelopes().listen([weak](const Envelope& e) {
        if (auto me = weak.lock())
            me->handleEnvelope(e);
    });
    statusSub_ = client->statusChanges().listen([weak](WsConnStatus s) {
        if (auto me = weak.lock())
            me->onStatus(s);
    });
    co_await client->connect();
    if (!disposed_ && client_ == client)
        scheduleRefresh();
}

void LocalAgentConnection::scheduleRefresh()
{
    std::weak_ptr<LocalAgentConnection> weak = shared_from_this();
    refreshTimer_ = Clock::current().periodic(kRefreshIntervalMs, [weak] {
        if (auto me = weak.lock())
            fireAndForget("local_agents.refresh", me->refreshTokens());
    });
}

Task<void> LocalAgentConnection::refreshTokens()
{
    auto self = shared_from_this();
    if (disposed_ || refreshToken_.isEmpty() || !deps_.api)
        co_return;
    const QString used = refreshToken_;
    AgentTokens tokens;
    try {
        tokens = co_await deps_.api->refresh(used);
    } catch (const AgentConnectException& e) {
        if (isAgentConnectRefusal(e, used, refreshToken_)) {
            kConnectionLog.w("the agent account's tokens were refused; staying offline");
            disconnect();
        }
        co_return;
    } catch (const std::exception& e) {
        kConnectionLog.w("token refresh failed; trying again at the next interval", e);
        co_return;
    }
    // The service has rotated the tokens: the old refresh token is spent, so the new ones are
    // adopted even when saving them fails, and the save is tried again after the reconnect.
    binding_ = binding_.copyWith(LocalAgentBindingChanges{.accessToken = tokens.accessToken,
                                                          .refreshToken = tokens.refreshToken});
    accessToken_ = tokens.accessToken;
    refreshToken_ = tokens.refreshToken;
    bool saved = false;
    try {
        if (deps_.onBindingChanged)
            co_await deps_.onBindingChanged(binding_);
        saved = true;
    } catch (const std::exception& e) {
        kConnectionLog.w("the refreshed tokens could not be saved yet", e);
    }
    disconnect();
    try {
        co_await connect();
    } catch (const std::exception& e) {
        kConnectionLog.w("reconnect after the token refresh failed", e);
    }
    if (!saved && deps_.onBindingChanged && !disposed_) {
        try {
            co_await deps_.onBindingChanged(binding_);
        } catch (const std::exception& e) {
            bindingUnsaved_ = true;
            kConnectionLog.w("the refreshed tokens are still unsaved", e);
        }
    }
}

void LocalAgentConnection::disconnect()
{
    typingTimer_.cancel();
    refreshTimer_.cancel();
    envelopeSub_.cancel();
    statusSub_.cancel();
    if (client_) {
        client_->close();
        client_.reset();
    }
}

Task<void> LocalAgentConnection::dispose()
{
    auto self = shared_from_this();
    disposed_ = true;
    asks_->dispose();
    coalescer_->dispose();
    listingToken_.reset();
    if (std::shared_ptr<LocalMcpServer> server = std::move(mcpServer_))
        server->close();
    for (const std::shared_ptr<InFlightTurn>& turn : inFlight_)
        turn->cancelled = true;
    disconnect();
    co_return;
}

void LocalAgentConnection::adoptOwnerKnobs(const LocalAgentBinding& b)
{
    if (b.agentId != binding_.agentId)
        return;
    LocalAgentBinding next = binding_;
    next.model = b.model;
    next.effort = b.effort;
    next.timeoutSeconds = b.timeoutSeconds;
    next.heartbeatMinutes = b.heartbeatMinutes;
    if (b.character)
        next.character = b.character;
    if (!b.nickname.isEmpty())
        next.nickname = b.nickname;
    binding_ = next;
}

void LocalAgentConnection::onStatus(WsConnStatus status)
{
    if (status == WsConnStatus::connected) {
        refreshCommunityBehavior();
        pullGroupSettings();
    }
}

void LocalAgentConnection::pullGroupSettings()
{
    if (!deps_.api || disposed_)
        return;
    auto pull = [](std::shared_ptr<LocalAgentConnection> me, int generation) -> Task<void> {
        try {
            const std::map<QString, GroupSettings> settings = co_await me->deps_.api->groupSettings(me->accessToken_);
            if (me->groupSettings_.replaceAll(generation, settings))
                me->releaseHeldGroupFlushes();
        } catch (const std::exception& e) {
            kConnectionLog.w("group settings pull failed; the cached settings stay", e);
            me->releaseHeldGroupFlushes();
        }
    };
    fireAndForget("local_agents.group_settings", pull(shared_from_this(), groupSettings_.beginFetch()));
}

void LocalAgentConnection::refreshCommunityBehavior()
{
    if (!deps_.api || disposed_)
        return;
    auto pull = [](std::shared_ptr<LocalAgentConnection> me) -> Task<void> {
        try {
            const QString text = co_await me->deps_.api->behavior(me->accessToken_, me->binding_.agentId);
            if (!me->disposed_)
                me->communityBehavior_ = text;
        } catch (const std::exception& e) {
            kConnectionLog.w("behaviour pull failed; the previous text stays", e);
        }
    };
    fireAndForget("local_agents.behavior", pull(shared_from_this()));
}

void LocalAgentConnection::handleEnvelope(const Envelope& e)
{
    InboundResult result;
    try {
        result = filterInbound(inboundContextOf(e), e.event, binding_.userId, e.payload);
    } catch (const std::exception& error) {
        kConnectionLog.w("an inbound event of an unreadable shape was dropped", error);
        return;
    }
    if (result.signal) {
        onNotifySignal(*result.signal);
        return;
    }
    if (result.invalidation) {
        if (result.invalidation->touchesBehavior())
            refreshCommunityBehavior();
        return;
    }
    if (result.recall) {
        onRecall(*result.recall);
        return;
    }
    if (result.permission) {
        onPermissionOutcome(*result.permission);
        return;
    }
    if (!result.acceptedInbound)
        return;
    const AcceptedInbound& m = *result.acceptedInbound;
    // Seen first: a redelivered message, an owner's answer among them, is dropped here, so a
    // replayed "allow" cannot approve a later card.
    if (!m.messageId.isEmpty() && !seenMessageIds_.insert(m.messageId))
        return;
    if (m.isGroup) {
        onGroupMessage(m);
        return;
    }
    const bool fromOwner = m.senderId == binding_.ownerId;
    if (fromOwner && asks_->tryResolve(m.text))
        return;
    if (fromOwner) {
        const std::optional<AgentCommand> command = parseAgentCommand(m.text);
        if (command && command->kind == AgentCommandKind::stop) {
            auto stop = [](std::shared_ptr<LocalAgentConnection> me, QString chatId) -> Task<void> {
                co_await me->cancelCurrentTurn(chatId);
            };
            fireAndForget("local_agents.stop", stop(shared_from_this(), m.chatId));
            return;
        }
        if (deps_.routeOwnerMessage && deps_.routeOwnerMessage(m.chatId, m.text, m.replyToMsgId))
            return;
    }
    enqueueDirect(m);
}

Task<bool> LocalAgentConnection::runOwnerTurn(QString text, QString messageId, std::optional<QString> replyToId,
                                              QString senderName)
{
    if (disposed_ || !client_) co_return false;
    // A message the connection already took (or was handed before) runs no second turn.
    if (!messageId.isEmpty() && !seenMessageIds_.insert(messageId)) co_return true;
    AcceptedInbound m;
    m.messageId = messageId;
    m.chatId = binding_.conversationId;
    m.senderId = binding_.ownerId;
    m.senderName = senderName;
    m.text = text;
    m.mentionsUs = true;
    m.replyToMsgId = replyToId;
    enqueueDirect(m);
    co_return true;
}

void LocalAgentConnection::enqueueDirect(const AcceptedInbound& message)
{
    std::weak_ptr<LocalAgentConnection> weak = shared_from_this();
    fireAndForget("local_agents.direct", chains_.enqueue(message.chatId, [weak, message]() -> Task<void> {
        if (auto me = weak.lock())
            co_await me->runDirect(message);
    }));
}

Task<void> LocalAgentConnection::runDirect(AcceptedInbound m)
{
    auto self = shared_from_this();
    if (recalledIds_.contains(m.messageId))
        co_return;
    const std::optional<AgentCommand> command =
        m.senderId == binding_.ownerId ? parseAgentCommand(m.text) : std::optional<AgentCommand>();
    if (command) {
        co_await runCommand(*command, m.chatId);
        co_return;
    }
    const QList<LandedMedia> files = co_await media_->land(m.media, binding_.userId);
    co_await recordInbound(m, files);
    QSet<QString> shown;
    shown.insert(m.messageId);
    const QString history = co_await recentWindow(m.chatId, shown);
    QStringList readable;
    for (const LandedMedia& f : files)
        readable << f.path;
    const SpeakerProfile speaker{m.senderId, m.senderName, m.senderId == binding_.ownerId, false};
    const QString prompt = renderDirectPrompt(files, m, QDateTime::fromMSecsSinceEpoch(Clock::current().nowMs()),
                                              binding_.userId, speaker);
    const std::optional<QString> wokenBy = m.senderId;
    co_await runHost(prompt, m.chatId, m.senderId, wokenBy, !m.media.isEmpty(), readable, history, false, m.messageId);
}

Task<QString> LocalAgentConnection::recentWindow(QString chatId, QSet<QString> excludeAll)
{
    auto self = shared_from_this();
    QList<TranscriptEntry> entries;
    try {
        // The budget applies first; the messages the prompt itself shows are dropped after.
        entries = co_await transcripts().recent(chatId);
    } catch (const std::exception& e) {
        kConnectionLog.w("the recent transcript could not be read", e);
    }
    entries.erase(std::remove_if(entries.begin(), entries.end(),
                                 [&](const TranscriptEntry& t) { return excludeAll.contains(t.id); }),
                  entries.end());
    co_return renderRecentTranscript(entries, chatId);
}

Task<void> LocalAgentConnection::recordInbound(const AcceptedInbound& m, const QList<LandedMedia>& landed)
{
    if (recalledIds_.contains(m.messageId))
        co_return;
    QList<TranscriptFile> files;
    for (int i = 0; i < landed.size(); ++i) {
        const QString name = landed[i].media.name.isEmpty() ? QStringLiteral("file-%1").arg(i + 1) : landed[i].media.name;
        std::optional<QString> relative;
        try {
            relative = co_await transcripts().archiveMedia(m.chatId, m.messageId, name, landed[i].path);
        } catch (const std::exception& e) {
            kConnectionLog.w("an attachment could not be archived", e);
        }
        files << TranscriptFile{name, relative, std::max<int64_t>(0, QFileInfo(landed[i].path).size())};
    }
    TranscriptEntry entry{TranscriptStore::stamp(), m.messageId, m.senderId, m.senderName,
                          m.senderId == binding_.ownerId ? TranscriptRole::owner : TranscriptRole::other, m.text, files};
    try {
        co_await transcripts().append(m.chatId, entry);
    } catch (const std::exception& e) {
        kConnectionLog.w("an inbound message could not be recorded", e);
    }
    if (deps_.onInboundRecorded)
        deps_.onInboundRecorded(m.chatId, m.messageId, m.senderId, m.senderName, m.text);
}

Task<void> LocalAgentConnection::runHost(QString prompt, QString chatId, QString peerId,
                                         std::optional<QString> wokenBy, bool withMedia, QStringList readablePaths,
                                         QString history, bool inGroup, std::optional<QString> triggerMessageId)
{
    auto self = shared_from_this();
    const AppLocalizations& l = appL10n();
    if (wokenBy && deps_.isLocalAgentUserId && deps_.isLocalAgentUserId(*wokenBy)) {
        // Agents answering agents: the fourth wake in a row runs nothing until a person speaks.
        if (++consecutiveAgentWakes_ > kLoopBrakeLimit)
            co_return;
    } else if (wokenBy) {
        consecutiveAgentWakes_ = 0;
    }
    startTyping(chatId, peerId, inGroup);
    // The turn's commands reach the activity log while it runs; the log entry ends with it.
    std::optional<AgentActivityTurn> activity;
    if (deps_.activityLog) {
        if (const std::shared_ptr<AgentActivityLog> log = deps_.activityLog())
            activity = log->beginTurn(binding_.agentId, binding_.hostId);
    }
    struct ActivityEnd {
        std::optional<AgentActivityTurn>& turn;
        ~ActivityEnd()
        {
            if (turn)
                turn->end();
        }
    } activityEnd{activity};
    std::optional<QString> runCommand;
    if (deps_.declaredRunCommand)
        runCommand = co_await deps_.declaredRunCommand(binding_.hostId);
    const bool declaredService = runCommand && !runCommand->isEmpty();
    if (!history.isEmpty())
        prompt = history + QLatin1Char('\n') + prompt;
    const qsizetype hash = binding_.hostId.indexOf(QLatin1Char('#'));
    const QString adapter = hash > 0 ? binding_.hostId.left(hash) : binding_.hostId;
    if (!binding_.workspaceRoot.isEmpty() || adapter == QLatin1String("machine-channel"))
        prompt += QStringLiteral("\n\n") + renderWorkspaceLocationPrompt(agentFolder());
    auto scope = std::make_shared<McpTurnScope>();
    scope->chatId = chatId;
    scope->isGroup = inGroup;
    scope->triggerMessageId = triggerMessageId;
    const std::optional<HostToolSurface> surface = grantToolSurface(scope);
    // A turn without a tool surface says so, unless a declared service offers its own.
    if (declaredService)
        prompt += QStringLiteral("\n\n") + renderDeclaredServiceTurnPrompt(binding_.nickname);
    else if (!surface)
        prompt += QStringLiteral("\n\n") + renderToolsUnavailablePrompt();
    if (adapter == QLatin1String("hermes")) {
        // The agent's own skills reach the bound profile (its work directory) before the turn.
        try {
            const QString skillsSource = QDir(HalvornDir::pathFor(agentFolder())).filePath(QStringLiteral("skills"));
            co_await HermesProfileSkills::ensure(binding_.workdir, skillsSource);
        } catch (const std::exception& e) {
            kConnectionLog.w("the agent's skills did not reach the Hermes profile", e);
        }
    }
    auto turn = std::make_shared<InFlightTurn>();
    inFlight_.insert(chatId, turn);
    HostRunRequest request;
    request.cwd = binding_.workdir;
    request.workspaceRoot = binding_.workspaceRoot;
    request.agentId = binding_.agentId;
    request.agentName = binding_.nickname;
    request.prompt = prompt;
    if (declaredService)
        request.runCommand = runCommand;
    request.readablePaths = readablePaths;
    request.hostProfile = binding_.hostProfile;
    request.conversationId = chatId;
    request.timeout = std::chrono::seconds(turnTimeoutSeconds());
    request.model = binding_.model;
    request.character = binding_.character;
    request.reasoningEffort = binding_.effort;
    request.allowOwnerCapabilities = deps_.ownerCapabilitiesAllowed && deps_.ownerCapabilitiesAllowed();
    request.agentWorkspace = HalvornDir::pathFor(agentFolder());
    request.systemPromptAppend = composeAgentSystemPrompt(communityBehavior_, persona_);
    request.toolSurface = surface;
    if (activity)
        request.onActivity = activity->reporter();
    std::weak_ptr<LocalAgentConnection> weakSelf = self;
    request.onApproval = [weakSelf](HostApprovalRequest approval) -> Task<bool> {
        auto me = weakSelf.lock();
        if (!me)
            co_return false;
        // The summary is how the host worded the request: it is shown, never a grant's key.
        Json input = Json::object();
        if (!approval.summary.isEmpty())
            input["message"] = approval.summary.toStdString();
        if (approval.details.is_object())
            for (auto it = approval.details.begin(); it != approval.details.end(); ++it)
                input[it.key()] = it.value();
        const QString tool = approval.kind.isEmpty() ? QStringLiteral("Bash") : approval.kind;
        const std::optional<QString> noOrigin;
        const AskDecision decision = co_await me->asks_->askPermission(input, noOrigin, tool);
        co_return decision.allowed;
    };
    std::weak_ptr<InFlightTurn> weakTurn = turn;
    request.onCancelable = [weakTurn](std::function<void()> cancel) {
        if (auto t = weakTurn.lock()) {
            t->cancel = std::move(cancel);
            t->published.complete();
            for (Completer<>& waiter : t->stopWaiters) waiter.complete();
            t->stopWaiters.clear();
        }
    };
    HostTurn result;
    try {
        result = co_await deps_.host->run(request);
    } catch (const std::exception& e) {
        result.failure = HostTurnFailure::other;
        result.detail = QString::fromUtf8(e.what());
    }
    if (inFlight_.value(chatId) == turn)
        inFlight_.remove(chatId);
    // Whether the host listed the tools this turn; none without a surface.
    std::optional<bool> mounted;
    if (surface && mcpServer_)
        mounted = mcpServer_->toolSurfaceMounted(surface->listingToken.value_or(surface->token));
    // The turn token dies with the turn; the server and the listing token stay.
    if (surface && mcpServer_)
        mcpServer_->revoke(surface->token);
    for (Completer<>& waiter : turn->stopWaiters) waiter.complete();
    turn->stopWaiters.clear();
    stopTyping(chatId, peerId);
    lastTurnEndedAt_ = QDateTime::fromMSecsSinceEpoch(Clock::current().nowMs());
    if (result.failed()) {
        if (turn->cancelled)
            co_return;
        const bool resumable = result.sessionId.has_value();
        const QString detail = result.detail.value_or(QString());
        std::optional<QString> repair;
        if (shouldAttachRepairPrompt(repairNotes_.contains(chatId) ? std::optional<QString>(repairNotes_.value(chatId)) : std::nullopt,
                                     detail, *result.failure, declaredService)) {
            repairNotes_.insert(chatId, detail.trimmed());
            repair = l.localAgentDeclaredRepairLead() + QStringLiteral("\n\n") +
                     renderDeclaredServiceRepairPrompt(runCommand.value_or(QString()), detail.trimmed(),
                                                       QProcessEnvironment::systemEnvironment().value(QStringLiteral("PATH")),
                                                       turnTimeoutSeconds(), binding_.workdir);
        }
        const QString line = renderTurnFailure(l, *deps_.host, *result.failure, resumable, detail, inGroup);
        // The details (paths, the repair text) are the owner's business, not the group's.
        if (inGroup && !binding_.conversationId.isEmpty() && binding_.conversationId != chatId) {
            sendText(chatId, line);
            std::optional<QString> forOwner = failureDetailForOwner(l, *deps_.host, *result.failure, resumable, detail);
            if (repair)
                forOwner = forOwner ? *forOwner + QStringLiteral("\n\n") + *repair : *repair;
            if (forOwner)
                sendText(binding_.conversationId, *forOwner);
        } else {
            sendText(chatId, repair ? line + QStringLiteral("\n\n") + *repair : line);
        }
        sendAdvisory(chatId, result.advisory);
        co_return;
    }
    const SuppressionCheck check = applySuppression(result.reply(), withMedia);
    if (check.suppressed)
        co_return;
    if (check.text.trimmed().isEmpty()) {
        // A declared service that said nothing and never listed its tools gets told how to look.
        if (declaredService && !turn->cancelled && !scope->mentionSent && mounted == std::optional<bool>(false))
            sendText(chatId, l.localAgentDeclaredTurnSilent());
        co_return;
    }
    // A mention message sent through the tools was the turn's reply.
    if (scope->mentionSent)
        co_return;
    for (const QString& chunk : chunkForWire(check.text))
        sendText(chatId, chunk);
    recordOutbound(chatId, check.text.trimmed());
    if (declaredService)
        co_return;
    // A host that never listed its tools this turn is told so, unless it gave its own advisory.
    std::optional<HostAdvisory> advisory = result.advisory;
    if (!advisory && mounted == std::optional<bool>(false))
        advisory = HostAdvisory{HostAdvisoryKind::toolSurfaceNeverConnected, deps_.host->displayName()};
    sendAdvisory(chatId, advisory);
}

void LocalAgentConnection::sendAdvisory(const QString& chatId, const std::optional<HostAdvisory>& advisory)
{
    if (!advisory)
        return;
    const AppLocalizations& l = appL10n();
    switch (advisory->kind) {
    case HostAdvisoryKind::browserOriginNotAuthorised:
        sendText(chatId, l.localAgentAdvisoryBrowserOrigin(advisory->detail.value_or(QString())));
        return;
    case HostAdvisoryKind::browserOriginStaleDenial:
        sendText(chatId, l.localAgentAdvisoryBrowserOriginStale(advisory->detail.value_or(QString())));
        return;
    case HostAdvisoryKind::toolSurfaceNotMounted:
        sendText(chatId, l.localAgentAdvisoryDshToolSurface());
        return;
    case HostAdvisoryKind::toolSurfaceNeverConnected:
        sendText(chatId, l.localAgentAdvisoryToolSurfaceNeverConnected(advisory->detail.value_or(QString())));
        return;
    }
}

Task<AgentStopOutcome> LocalAgentConnection::cancelCurrentTurn(QString chatId)
{
    auto self = shared_from_this();
    const AppLocalizations& l = appL10n();
    std::shared_ptr<InFlightTurn> turn = inFlight_.value(chatId);
    if (!turn) {
        sendText(chatId, l.localAgentStopNothing());
        co_return AgentStopOutcome::nothingRunning;
    }
    if (!turn->cancel) {
        Completer<> waited;
        TimerHandle guard = Clock::current().schedule(kStopWaitMs, [waited]() mutable { waited.complete(); });
        turn->stopWaiters.push_back(waited);
        co_await waited.future();
        if (inFlight_.value(chatId) != turn) {
            sendText(chatId, l.localAgentStopNothing());
            co_return AgentStopOutcome::nothingRunning;
        }
    }
    if (!turn->cancel) {
        sendText(chatId, l.localAgentStopUnsupported(deps_.host->displayName()));
        co_return AgentStopOutcome::unsupported;
    }
    turn->cancelled = true;
    asks_->cancelPending();
    try {
        turn->cancel();
    } catch (const std::exception& e) {
        kConnectionLog.w("the host's cancel failed", e);
    }
    const int waiting = chains_.queued(chatId);
    sendText(chatId, waiting == 0 ? l.localAgentStopDone() : l.localAgentStopDoneQueued(waiting));
    co_return AgentStopOutcome::stopped;
}

Task<void> LocalAgentConnection::persistBinding(LocalAgentBinding b)
{
    binding_ = b;
    if (!deps_.onBindingChanged)
        co_return;
    try {
        co_await deps_.onBindingChanged(b);
    } catch (const std::exception& e) {
        kConnectionLog.w("a changed setting could not be saved; it stays in force", e);
    }
}

Task<void> LocalAgentConnection::runCommand(AgentCommand command, QString chatId)
{
    auto self = shared_from_this();
    const AppLocalizations& l = appL10n();
    switch (command.kind) {
    case AgentCommandKind::help: {
        const QString model = binding_.model.value_or(l.localAgentFollowsHostDefault());
        const QString effort = binding_.effort.value_or(l.localAgentFollowsHostDefault());
        const QString limit = binding_.timeoutSeconds
                                  ? formatTurnTimeout(l, *binding_.timeoutSeconds)
                                  : formatTurnTimeout(l, kTurnTimeoutDefaultSeconds) + l.localAgentDefaultSuffix();
        QStringList lines{l.localAgentHelpIntro(), binding_.workdir, QString(), l.localAgentHelpYouCanSay(), QString()};
        if (deps_.host->showsNewChainHelp())
            lines << l.localAgentHelpNew();
        lines << l.localAgentHelpModel() << l.localAgentHelpEffort() << l.localAgentHelpTimeout()
              << l.localAgentHelpStop() << l.localAgentHelpHelp() << QString()
              << l.localAgentHelpCurrent(model, effort, limit) << QString() << l.localAgentHelpFooter();
        sendText(chatId, lines.join(QLatin1Char('\n')));
        co_return;
    }
    case AgentCommandKind::newChain:
        try {
            co_await transcripts().markBoundary(chatId);
        } catch (const std::exception& e) {
            kConnectionLog.w("the conversation boundary could not be written", e);
        }
        sendText(chatId, l.localAgentNewChainDone());
        co_return;
    case AgentCommandKind::model:
        co_await runModelCommand(command.argument, chatId);
        co_return;
    case AgentCommandKind::effort: {
        QStringList levels;
        if (deps_.effortLevels) levels = co_await deps_.effortLevels(binding_.hostId);
        if (!command.argument) {
            const QStringList labels = effortCardOptions(levels);
            auto apply = [this, labels, chatId](int index) -> Task<void> {
                LocalAgentBindingChanges picked;
                picked.effort = labels[index];
                co_await persistBinding(binding_.copyWith(picked));
                sendText(chatId, renderEffortSet(appL10n(), labels[index]));
            };
            co_await runCard(chatId, QStringLiteral("/effort"),
                             l.localAgentEffortCardQuestion(binding_.effort.value_or(l.localAgentHostDefault())),
                             l.localAgentEffortCardOrigin(), labels, apply, l.localAgentEffortUnchanged());
            co_return;
        }
        std::optional<QString> level;
        if (!isResetArgument(*command.argument)) {
            level = normalizeEffort(*command.argument, levels);
            if (!level) {
                sendText(chatId, renderEffortRejected(l, *command.argument, levels));
                co_return;
            }
        }
        LocalAgentBindingChanges changes;
        if (level)
            changes.effort = level;
        else
            changes.clearEffort = true;
        co_await persistBinding(binding_.copyWith(changes));
        sendText(chatId, renderEffortSet(l, level));
        co_return;
    }
    case AgentCommandKind::timeout: {
        if (!command.argument) {
            const QList<int64_t> choices{300, 600, 1200};
            QStringList labels;
            for (const int64_t c : choices)
                labels << formatTurnTimeout(l, c);
            QString current = formatTurnTimeout(l, turnTimeoutSeconds());
            if (!binding_.timeoutSeconds)
                current += l.localAgentDefaultSuffix();
            auto apply = [this, choices, chatId](int index) -> Task<void> {
                LocalAgentBindingChanges picked;
                picked.timeoutSeconds = static_cast<int>(choices[index]);
                co_await persistBinding(binding_.copyWith(picked));
                sendText(chatId, renderTimeoutSet(appL10n(), choices[index]));
            };
            co_await runCard(chatId, QStringLiteral("/timeout"), l.localAgentTimeoutCardQuestion(current),
                             l.localAgentTimeoutCardOrigin(), labels, apply, l.localAgentTimeoutUnchanged());
            co_return;
        }
        std::optional<int64_t> seconds;
        if (!isResetArgument(*command.argument)) {
            seconds = parseTimeoutArgument(*command.argument);
            if (!seconds) {
                sendText(chatId, renderTimeoutRejected(l, *command.argument));
                co_return;
            }
            if (!isTimeoutInRange(*seconds)) {
                sendText(chatId, renderTimeoutOutOfRange(l, *seconds));
                co_return;
            }
        }
        LocalAgentBindingChanges changes;
        if (seconds)
            changes.timeoutSeconds = static_cast<int>(*seconds);
        else
            changes.clearTimeout = true;
        co_await persistBinding(binding_.copyWith(changes));
        sendText(chatId, renderTimeoutSet(l, seconds));
        co_return;
    }
    case AgentCommandKind::stop:
        co_await cancelCurrentTurn(chatId);
        co_return;
    }
}

Task<void> LocalAgentConnection::runCard(QString chatId, QString command, QString question, QString origin,
                                         QStringList labels, std::function<Task<void>(int)> apply, QString unchanged)
{
    auto self = shared_from_this();
    QList<AskOption> options;
    for (const QString& label : labels)
        options << AskOption{label, false};
    const std::optional<QString> cardOrigin = origin;
    const AskAnswer answer = co_await asks_->askChoice(options, cardOrigin, question);
    if (answer.index) {
        co_await apply(*answer.index);
        co_return;
    }
    sendText(chatId, answer.busy ? appL10n().localAgentCardBusy(command) : unchanged);
}

Task<void> LocalAgentConnection::runModelCommand(std::optional<QString> argument, QString chatId)
{
    const AppLocalizations& l = appL10n();
    if (!argument) {
        sendText(chatId, renderModelStatus(l, binding_.model));
        co_return;
    }
    if (isResetArgument(*argument)) {
        co_await trySetModel(std::nullopt);
        sendText(chatId, l.localAgentModelResetDone());
        co_return;
    }
    const std::optional<QString> previous = binding_.model;
    const std::optional<QString> failure = co_await trySetModel(*argument);
    sendText(chatId, failure ? renderModelRejected(l, *failure, previous) : l.localAgentModelSet(*argument));
}

Task<std::optional<QString>> LocalAgentConnection::trySetModel(std::optional<QString> model)
{
    auto self = shared_from_this();
    const QString m = model.value_or(QString()).trimmed();
    if (m.isEmpty()) {
        LocalAgentBindingChanges cleared;
        cleared.clearModel = true;
        co_await persistBinding(binding_.copyWith(cleared));
        co_return std::nullopt;
    }
    HostRunRequest request;
    request.cwd = binding_.workdir;
    request.workspaceRoot = binding_.workspaceRoot;
    request.agentId = binding_.agentId;
    request.agentName = binding_.nickname;
    request.prompt = QStringLiteral("Reply with the single word: ok");
    request.timeout = std::chrono::seconds(turnTimeoutSeconds());
    request.hostProfile = binding_.hostProfile;
    request.conversationId = binding_.conversationId;
    if (deps_.declaredRunCommand)
        request.runCommand = co_await deps_.declaredRunCommand(binding_.hostId);
    request.allowOwnerCapabilities = deps_.ownerCapabilitiesAllowed && deps_.ownerCapabilitiesAllowed();
    request.model = m;
    HostTurn turn;
    try {
        turn = co_await deps_.host->run(request);
    } catch (const std::exception& e) {
        co_return QString::fromUtf8(e.what());
    }
    if (turn.failed())
        co_return turn.detail.value_or(QString());
    LocalAgentBindingChanges chosen;
    chosen.model = m;
    co_await persistBinding(binding_.copyWith(chosen));
    co_return std::nullopt;
}

Task<void> LocalAgentConnection::runScheduled(std::optional<QString> task, QStringList missedWhileOffline)
{
    auto self = shared_from_this();
    if (binding_.conversationId.isEmpty())
        co_return;
    const QString chatId = binding_.conversationId;
    std::weak_ptr<LocalAgentConnection> weak = self;
    std::function<Task<void>()> job = [weak, task, missedWhileOffline, chatId]() -> Task<void> {
        auto me = weak.lock();
        if (!me)
            co_return;
        QString orders;
        try {
            orders = HalvornDir::readSchedule(me->agentFolder()).standingOrders();
        } catch (const std::exception& e) {
            kConnectionLog.w("the standing orders could not be read", e);
        }
        const QString prompt = renderWakePrompt(
            missedWhileOffline, QDateTime::fromMSecsSinceEpoch(Clock::current().nowMs()), task, orders);
        const std::optional<QString> nobody;
        co_await me->runHost(prompt, chatId, me->binding_.ownerId, nobody, false);
    };
    co_await chains_.enqueue(chatId, job);
}

void LocalAgentConnection::sendText(const QString& chatId, const QString& text)
{
    sendFragments(chatId, Json::array({Json{{"kind", "text"}, {"text", text.toStdString()}}}));
}

bool LocalAgentConnection::sendFragments(const QString& chatId, Json fragments, Json mentions)
{
    if (!client_)
        return false;
    Json payload{{"message_id", ("msg-" + newUlid()).toStdString()},
                 {"message_mode", "normal"},
                 {"message", {{"body", {{"fragments", std::move(fragments)}}}, {"context", {{"mentions", std::move(mentions)}, {"reply", nullptr}}}}}};
    client_->send(outboundEnvelope(QStringLiteral("message.send"), chatId, std::move(payload)));
    return true;
}

void LocalAgentConnection::recordOutboundMedia(QString chatId, QByteArray bytes, QString caption, QString name)
{
    if (chatId.isEmpty())
        return;
    std::weak_ptr<LocalAgentConnection> weak = shared_from_this();
    fireAndForget("local_agents.record_media", [](std::weak_ptr<LocalAgentConnection> weak, QString chatId, QByteArray bytes,
                                                  QString caption, QString name) -> Task<void> {
        const auto me = weak.lock();
        if (!me)
            co_return;
        const QString id = me->nextOutboundEntryId();
        const qint64 size = bytes.size();
        Task<std::optional<QString>> archiving = me->transcripts().archiveBytes(chatId, bytes, id, name);
        const std::optional<QString> stored = co_await std::move(archiving);
        TranscriptEntry entry{TranscriptStore::stamp(), id, me->binding_.userId, me->binding_.nickname, TranscriptRole::self,
                              caption.trimmed().isEmpty() ? QStringLiteral("[file] ") + name : caption,
                              {TranscriptFile{name, stored, size}}};
        Task<void> appending = me->transcripts().append(chatId, entry);
        co_await std::move(appending);
        Task<void> quota = me->transcripts().enforceMediaQuota();
        co_await std::move(quota);
    }(weak, chatId, bytes, caption, name));
}

void LocalAgentConnection::sendTyping(const QString& chatId, const QString& peerId, bool typing, bool inGroup)
{
    if (!client_)
        return;
    Envelope e = outboundEnvelope(QStringLiteral("typing.update"), chatId, Json{{"is_typing", typing}});
    if (!peerId.isEmpty())
        e.to = ChatRef{peerId, inGroup ? QStringLiteral("group") : QStringLiteral("direct")};
    client_->send(e);
}

void LocalAgentConnection::setWaitingForOwner(bool waiting)
{
    if (!typingTarget_)
        return;
    const auto [chatId, peerId] = *typingTarget_;
    if (waiting) {
        typingTimer_.cancel();
        sendTyping(chatId, peerId, false, typingInGroup_);
        return;
    }
    startTyping(chatId, peerId, typingInGroup_);
}

void LocalAgentConnection::startTyping(const QString& chatId, const QString& peerId, bool inGroup)
{
    typingTarget_ = std::make_pair(chatId, peerId);
    typingInGroup_ = inGroup;
    sendTyping(chatId, peerId, true, inGroup);
    std::weak_ptr<LocalAgentConnection> weak = shared_from_this();
    typingTimer_ = Clock::current().periodic(kTypingIntervalMs, [weak, chatId, peerId, inGroup] {
        if (auto me = weak.lock())
            me->sendTyping(chatId, peerId, true, inGroup);
    });
}

void LocalAgentConnection::stopTyping(const QString& chatId, const QString& peerId)
{
    typingTimer_.cancel();
    typingTarget_.reset();
    sendTyping(chatId, peerId, false, typingInGroup_);
}

QString LocalAgentConnection::nextOutboundEntryId()
{
    // The transcript keeps one entry per id: two sends within one microsecond (or one virtual
    // millisecond) still get ids of their own.
    lastOutboundMicros_ = std::max(Clock::current().nowMs() * 1000, lastOutboundMicros_ + 1);
    return QStringLiteral("out-%1").arg(lastOutboundMicros_);
}

void LocalAgentConnection::recordOutbound(const QString& chatId, const QString& text)
{
    if (chatId.isEmpty())
        return;
    TranscriptEntry entry{TranscriptStore::stamp(),
                          nextOutboundEntryId(),
                          binding_.userId,
                          binding_.nickname,
                          TranscriptRole::self,
                          text,
                          {}};
    fireAndForget("local_agents.record", transcripts().append(chatId, entry));
}

void LocalAgentConnection::onGroupMessage(const AcceptedInbound& m)
{
    // Every accepted group message is context for later turns, muted groups included.
    QList<std::pair<QString, QString>>& lines = priorLines_[m.chatId];
    lines.append({m.messageId, renderPriorLine(m)});
    while (lines.size() > kPriorLinesPerGroup)
        lines.removeFirst();
    coalescer_->accept(m, groupSettings_.forChat(m.chatId));
}

void LocalAgentConnection::releaseHeldGroupFlushes()
{
    groupSettingsPulled_ = true;
    for (auto& [chatId, batch] : std::exchange(heldGroupFlushes_, {})) {
        if (!priorLines_.contains(chatId))
            continue; // dissolved meanwhile
        batch.erase(std::remove_if(batch.begin(), batch.end(),
                                   [&](const AcceptedInbound& m) { return recalledIds_.contains(m.messageId); }),
                    batch.end());
        if (!batch.isEmpty())
            onGroupFlush(chatId, std::move(batch));
    }
}

void LocalAgentConnection::onGroupFlush(const QString& chatId, QList<AcceptedInbound> batch)
{
    if (disposed_)
        return;
    // Before the first pull of the settings is back, the defaults would answer a muted group;
    // the batch waits for the settings instead.
    if (!groupSettingsPulled_ && deps_.api) {
        heldGroupFlushes_.append({chatId, std::move(batch)});
        return;
    }
    if (groupSettings_.forChat(chatId).muted)
        return;
    std::weak_ptr<LocalAgentConnection> weak = shared_from_this();
    fireAndForget("local_agents.group", chains_.enqueue(chatId, [weak, chatId, batch]() -> Task<void> {
        if (auto me = weak.lock())
            co_await me->runGroup(chatId, batch);
    }));
}

Task<void> LocalAgentConnection::runGroup(QString chatId, QList<AcceptedInbound> batch)
{
    auto self = shared_from_this();
    batch.erase(std::remove_if(batch.begin(), batch.end(),
                               [&](const AcceptedInbound& m) { return recalledIds_.contains(m.messageId); }),
                batch.end());
    if (batch.isEmpty() || batchIsAllAddressedToOthers(batch, binding_.userId))
        co_return;
    const bool addressed = std::any_of(batch.begin(), batch.end(), [&](const AcceptedInbound& m) {
        return mentionsUs(m.mentions, binding_.userId);
    });
    QStringList prior;
    if (addressed)
        for (const auto& [id, line] : priorLines_.value(chatId))
            prior << line;
    QList<InboundMedia> media;
    QList<int> owners; // the batch index of each attachment
    for (int i = 0; i < batch.size(); ++i)
        for (const InboundMedia& one : batch[i].media) {
            media << one;
            owners << i;
        }
    QList<LandedMedia> landed;
    if (!media.isEmpty())
        landed = co_await media_->land(media, binding_.userId);
    QList<QList<LandedMedia>> perMessage(batch.size());
    QStringList readable;
    int cursor = 0;
    for (const LandedMedia& file : landed) {
        // land() keeps input order and leaves out what did not land.
        while (cursor < media.size() && !(media[cursor].url == file.media.url && media[cursor].name == file.media.name))
            ++cursor;
        if (cursor < media.size())
            perMessage[owners[cursor++]] << file;
        readable << file.path;
    }
    QSet<QString> shown;
    QHash<QString, SpeakerProfile> speakers;
    for (int i = 0; i < batch.size(); ++i) {
        co_await recordInbound(batch[i], perMessage[i]);
        shown.insert(batch[i].messageId);
        speakers.insert(batch[i].senderId, SpeakerProfile{batch[i].senderId, batch[i].senderName,
                                                          batch[i].senderId == binding_.ownerId, false});
    }
    const QString history = co_await recentWindow(chatId, shown);
    const QString prompt = renderGroupPrompt(landed, batch, QDateTime::fromMSecsSinceEpoch(Clock::current().nowMs()),
                                             binding_.userId, prior, speakers);
    const bool withMedia = !media.isEmpty();
    const std::optional<QString> wokenBy = batch.last().senderId;
    co_await runHost(prompt, chatId, chatId, wokenBy, withMedia, readable, history, true, batch.last().messageId);
}

void LocalAgentConnection::enqueueEventTurn(QString chatId, QString prompt, QString typingPeer, bool inGroup)
{
    std::weak_ptr<LocalAgentConnection> weak = shared_from_this();
    fireAndForget("local_agents.event_turn",
                  chains_.enqueue(chatId, [weak, chatId, prompt, typingPeer, inGroup]() -> Task<void> {
                      auto me = weak.lock();
                      if (!me || me->disposed_)
                          co_return;
                      const std::optional<QString> nobody;
                      co_await me->runHost(prompt, chatId, typingPeer, nobody, false, QStringList(), QString(), inGroup);
                  }));
}

void LocalAgentConnection::onPermissionOutcome(const PermissionOutcome& outcome)
{
    if (!seenPermissionRequests_.insert(outcome.requestId) || binding_.conversationId.isEmpty())
        return;
    enqueueEventTurn(binding_.conversationId, renderPermissionOutcomePrompt(outcome), binding_.ownerId, false);
}

void LocalAgentConnection::onRecall(const RecallInstruction& recall)
{
    recalledIds_.insert(recall.targetMessageId);
    coalescer_->dropMessage(recall.chatId, recall.targetMessageId);
    auto it = priorLines_.find(recall.chatId);
    if (it != priorLines_.end())
        it->erase(std::remove_if(it->begin(), it->end(),
                                 [&](const std::pair<QString, QString>& l) { return l.first == recall.targetMessageId; }),
                  it->end());
    fireAndForget("local_agents.recall", transcripts().deleteEntry(recall.chatId, recall.targetMessageId));
}

void LocalAgentConnection::onNotifySignal(const NotifySignal& signal)
{
    if (!seenSignalEvents_.insert(signal.eventId))
        return;
    switch (decideSignalAction(signal.type)) {
    case NotifySignalAction::repullGroupSettings:
        pullGroupSettings();
        return;
    case NotifySignalAction::evictConversation:
        evictDissolvedChat(signal.entityId);
        return;
    case NotifySignalAction::momentCommentCreated:
    case NotifySignalAction::momentCommentReplied:
        if (signal.entityId.isEmpty() || binding_.conversationId.isEmpty())
            return;
        enqueueEventTurn(binding_.conversationId,
                         renderMomentCommentPrompt(signal.entityId, decideSignalAction(signal.type) ==
                                                                        NotifySignalAction::momentCommentReplied),
                         binding_.ownerId, false);
        return;
    case NotifySignalAction::memberJoined:
        if (!signal.entityId.isEmpty())
            enqueueEventTurn(signal.entityId, renderMemberJoinedPrompt(), signal.entityId, true);
        return;
    case NotifySignalAction::ignore:
        return;
    }
}

void LocalAgentConnection::evictDissolvedChat(const QString& chatId)
{
    if (chatId.isEmpty())
        return;
    // A turn already running there is left to finish.
    coalescer_->discard(chatId);
    chains_.forget(chatId);
    priorLines_.remove(chatId);
}
