/*
 * Runs one agent's side of the chat. Envelopes arrive from the realtime link, handleEnvelope()
 * sorts them and drops repeats, and whatever deserves a turn becomes a job in chains_, keyed by
 * chat, that ends in a HostTurns run. Scheduled wakes and event turns enter the same chains. The
 * constructor joins the parts through callbacks that read the binding, the token and the disposed
 * flag at the time of use. Running coroutines hold a strong pointer to the connection, while
 * queued jobs hold a weak one and do nothing once it is gone.
 */
#include "app/features/local_agents/logic/connection/local_agent_connection.h"

#include "app/core/network/env.h"
#include "app/core/services/local_agent/transcript_store.h"
#include "app/features/local_agents/data/agent_connect_api.h"
#include "app/features/local_agents/logic/connection/agent_outbound.h"
#include "app/features/local_agents/logic/connection/connection_log.h"
#include "app/features/local_agents/logic/connection/group_side.h"
#include "app/features/local_agents/logic/connection/host_turns.h"
#include "app/features/local_agents/logic/connection/inbound_media_store.h"
#include "app/features/local_agents/logic/connection/local_agent_chat_port.h"
#include "app/features/local_agents/logic/connection/owner_commands.h"
#include "app/features/local_agents/logic/connection/prompt_renderer.h"
#include "app/features/local_agents/logic/connection/realtime_link.h"
#include "app/features/local_agents/logic/connection/turn_tools.h"
#include "app/features/local_agents/logic/halvorn_dir.h"
#include "app/l10n/app_localizations.h"
#include "platform/async/fire_and_forget.h"
#include "platform/log/logger.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>


// The parts are built in order of need: outbound_ and asks_ come before the commands, tools and
// turns that take references to them. The callbacks call weak_from_this() only when invoked,
// because no shared pointer owns the object while the constructor runs.
LocalAgentConnection::LocalAgentConnection(LocalAgentConnectionDeps deps)
    : deps_(std::move(deps)),
      binding_(deps_.binding)
{
    RealtimeLink::Ports linkPorts{deps_};
    linkPorts.binding = [this]() -> const LocalAgentBinding& { return binding_; };
    // The whole binding is replaced by a copy with the new tokens, and parts that ask through
    // their binding callback see it from the next call on.
    linkPorts.adoptTokens = [this](const AgentTokens& tokens) {
        binding_ = binding_.copyWith(LocalAgentBindingChanges{.accessToken = tokens.accessToken,
                                                              .refreshToken = tokens.refreshToken});
    };
    linkPorts.disposed = [this] { return disposed_; };
    linkPorts.liveness = [this]() -> std::weak_ptr<void> { return weak_from_this(); };
    linkPorts.onEnvelope = [this](const Envelope& e) { handleEnvelope(e); };
    linkPorts.onStatus = [this](WsConnStatus s) { onStatus(s); };
    linkPorts.disconnect = [this] { disconnect(); };
    linkPorts.reconnect = [this] { return connect(); };
    linkPorts.refresh = [this] { return refreshTokens(); };
    link_ = std::make_unique<RealtimeLink>(std::move(linkPorts));
    // Relative attachment links are fetched from this origin; the API's own origin wins and the
    // environment's is the fallback.
    const QString origin = deps_.api && !deps_.api->origin().isEmpty() ? deps_.api->origin() : Env::apiOrigin();
    const QString support = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    AgentOutbound::Ports out;
    // None while the connection is being torn down: the registry's dispose may still reach here.
    out.client = [this] { return link_ ? link_->client() : nullptr; };
    out.transcripts = [this]() -> TranscriptStore& { return transcripts(); };
    out.binding = [this]() -> const LocalAgentBinding& { return binding_; };
    outbound_ = std::make_unique<AgentOutbound>(std::move(out));
    AskRegistry::Ports ports;
    ports.agentName = binding_.nickname;
    ports.send = [this](const QString& text) {
        // Throwing here makes a question that cannot be delivered fail at once instead of waiting
        // for an answer nobody can give.
        if (!link_->client())
            throw std::runtime_error("The connection dropped, so this was not sent.");
        outbound_->sendText(binding_.conversationId, text);
    };
    // Grants are read from the agent folder on each call, so the folder is the one place that
    // holds them.
    ports.readGrants = [this] { return HalvornDir::readPermissions(agentFolder()); };
    ports.addGrant = [this](const QString& key) { HalvornDir::addPermission(agentFolder(), key); };
    ports.setWaiting = [this](bool waiting) { outbound_->setWaitingForOwner(waiting); };
    asks_ = std::make_unique<AskRegistry>(std::move(ports));
    OwnerCommands::Ports commandPorts{deps_, *outbound_, *asks_};
    commandPorts.binding = [this]() -> const LocalAgentBinding& { return binding_; };
    commandPorts.transcripts = [this]() -> TranscriptStore& { return transcripts(); };
    commandPorts.persist = [this](LocalAgentBinding b) { return persistBinding(std::move(b)); };
    commandPorts.turnTimeoutSeconds = [this] { return turnTimeoutSeconds(); };
    commandPorts.stop = [this](QString chatId) { return cancelCurrentTurn(std::move(chatId)); };
    commands_ = std::make_unique<OwnerCommands>(std::move(commandPorts));
    TurnTools::Ports toolPorts{deps_, *asks_};
    toolPorts.agentFolder = [this] { return agentFolder(); };
    toolPorts.hasConversation = [this] { return !binding_.conversationId.isEmpty(); };
    toolPorts.disposed = [this] { return disposed_; };
    toolPorts.accessToken = [this] { return link_->accessToken(); };
    toolPorts.liveness = [this]() -> std::weak_ptr<void> { return weak_from_this(); };
    // Each call makes a new port with only a weak pointer, so a tool server that keeps it does not
    // keep the connection alive.
    toolPorts.chatPort = [this]() -> std::shared_ptr<McpChatPort> { return makeLocalAgentChatPort(weak_from_this()); };
    // A wake asked for by a tool runs like a scheduled one, with no missed tasks to report.
    toolPorts.wake = [this](QString task) { return runScheduled(std::move(task), QStringList()); };
    tools_ = std::make_unique<TurnTools>(std::move(toolPorts));
    HostTurns::Ports turnPorts{deps_, *outbound_, *asks_, *tools_};
    turnPorts.binding = [this]() -> const LocalAgentBinding& { return binding_; };
    turnPorts.agentFolder = [this] { return agentFolder(); };
    turnPorts.turnTimeoutSeconds = [this] { return turnTimeoutSeconds(); };
    turnPorts.systemPrompt = [this] { return composeAgentSystemPrompt(communityBehavior_, persona_); };
    turnPorts.queued = [this](const QString& chatId) { return chains_.queued(chatId); };
    turnPorts.liveness = [this]() -> std::weak_ptr<void> { return weak_from_this(); };
    turns_ = std::make_unique<HostTurns>(std::move(turnPorts));
    media_ = std::make_unique<InboundMediaStore>(QDir(support).filePath(QStringLiteral("local_agents/inbox")), origin);
    GroupSide::Ports groupPorts{deps_, binding_.userId};
    groupPorts.accessToken = [this] { return link_->accessToken(); };
    groupPorts.disposed = [this] { return disposed_; };
    // Lets the group side consult the recalls recorded by onRecall() without a list of its own.
    groupPorts.recalled = [this](const QString& messageId) { return recalledIds_.contains(messageId); };
    groupPorts.liveness = [this]() -> std::weak_ptr<void> { return weak_from_this(); };
    // This is how collected group messages come back: accept() hands them to the group side, and a
    // finished batch enters the chat's chain here.
    groupPorts.runBatch = [this](const QString& chatId, QList<AcceptedInbound> batch) { enqueueGroup(chatId, std::move(batch)); };
    group_ = std::make_unique<GroupSide>(std::move(groupPorts));
}

LocalAgentConnection::~LocalAgentConnection()
{
    // The client closes before the parts its events reach go.
    link_.reset();
}

// The folder that persona, grants, schedule and transcripts are all read from; the workdir stands
// in when no workspace root is set.
QString LocalAgentConnection::agentFolder() const
{
    return binding_.workspaceRoot.isEmpty() ? binding_.workdir : binding_.workspaceRoot;
}

// Created at first use and then kept, so the store stays with the folder known at that moment.
TranscriptStore& LocalAgentConnection::transcripts()
{
    if (!transcripts_)
        transcripts_ = std::make_unique<TranscriptStore>(agentFolder());
    return *transcripts_;
}

bool LocalAgentConnection::isRealtimeConnected() const
{
    return link_->connected();
}

int64_t LocalAgentConnection::turnTimeoutSeconds() const
{
    return binding_.timeoutSeconds ? *binding_.timeoutSeconds : kTurnTimeoutDefaultSeconds;
}

// A failure here does not stop the connection. The persona is cleared in that case, so the prompt
// does not go on using one read earlier.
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
    if (disposed_ || link_->client())
        co_return;
    co_await ensureWorkspace();
    // Checked a second time because the object may have been disposed, or another connect() may
    // have opened a client, while the workspace was being prepared. Without this a second client
    // could be opened.
    if (disposed_ || link_->client())
        co_return;
    co_await link_->open();
}

Task<void> LocalAgentConnection::refreshTokens()
{
    auto self = shared_from_this();
    co_await link_->refreshTokens();
}

// Leaves disposed_ untouched, so connect() can open the link again later; dispose() is the final
// end.
void LocalAgentConnection::disconnect()
{
    outbound_->cancelTypingTimer();
    link_->close();
}

Task<void> LocalAgentConnection::dispose()
{
    auto self = shared_from_this();
    // Set before anything else, so that callbacks and coroutines resuming during the teardown
    // already see it. The link is closed last because disposing the registry may still want to
    // send.
    disposed_ = true;
    asks_->dispose();
    group_->dispose();
    tools_->dispose();
    turns_->markAllCancelled();
    disconnect();
    co_return;
}

// Takes over only what the owner can set and keeps the tokens, ids and folders of the running
// connection. Model, effort, timeout and heartbeat are copied even when unset, which clears them,
// while a missing character or an empty nickname leaves the old value.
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
    // Runs on every connect, reconnects included, so a change made while the agent was offline is
    // picked up even though its signal was not received.
    if (status == WsConnStatus::connected) {
        refreshCommunityBehavior();
        group_->pullSettings();
    }
}

void LocalAgentConnection::refreshCommunityBehavior()
{
    if (!deps_.api || disposed_)
        return;
    // The lambda captures nothing and takes the pointer as a parameter: parameters are copied into
    // the coroutine's frame, while captures would live in the closure, which is gone when this
    // function returns.
    auto pull = [](std::shared_ptr<LocalAgentConnection> me) -> Task<void> {
        try {
            const QString text = co_await me->deps_.api->behavior(me->link_->accessToken(), me->binding_.agentId);
            // The connection may have been disposed while the request was under way.
            if (!me->disposed_)
                me->communityBehavior_ = text;
        } catch (const std::exception& e) {
            kConnectionLog.w("behaviour pull failed; the previous text stays", e);
        }
    };
    fireAndForget("local_agents.behavior", pull(shared_from_this()));
}

// Control events are dealt with at once, and only an accepted message goes on to the duplicate
// check and the routing below. An exception from reading the payload costs just this one envelope.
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
        // A change to the title or description alone does not alter the behavior text, so no
        // request is made for it.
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
    // Rejected events end here without a log entry.
    if (!result.acceptedInbound)
        return;
    const AcceptedInbound& m = *result.acceptedInbound;
    // Seen first: a redelivered message, an owner's answer among them, is dropped here, so a
    // replayed "allow" cannot approve a later card.
    if (!m.messageId.isEmpty() && !seenMessageIds_.insert(m.messageId))
        return;
    // Group messages are collected first and come back as batches through enqueueGroup(), so none
    // of the owner handling below applies to them.
    if (m.isGroup) {
        group_->accept(m);
        return;
    }
    // The owner's text is offered in a fixed order: first as the answer to an open question, then
    // as a stop command, then to the routing hook, and only then as a normal message. An answer
    // taken by the registry must not start a turn as well.
    const bool fromOwner = m.senderId == binding_.ownerId;
    if (fromOwner && asks_->tryResolve(m.text))
        return;
    if (fromOwner) {
        const std::optional<AgentCommand> command = parseAgentCommand(m.text);
        // Stop bypasses the chat's chain, where it would wait behind the very turn it is meant to
        // end. Other commands are queued and parsed again in runDirect().
        if (command && command->kind == AgentCommandKind::stop) {
            auto stop = [](std::shared_ptr<LocalAgentConnection> me, QString chatId) -> Task<void> {
                co_await me->cancelCurrentTurn(chatId);
            };
            fireAndForget("local_agents.stop", stop(shared_from_this(), m.chatId));
            return;
        }
        // A true result means the hook has taken the message over, so no turn is queued here.
        if (deps_.routeOwnerMessage && deps_.routeOwnerMessage(m.chatId, m.text, m.replyToMsgId))
            return;
    }
    enqueueDirect(m);
}

// Returns at once and records in the background. The arguments are passed as coroutine parameters,
// so they stay valid after the caller has gone on.
void LocalAgentConnection::recordOutboundMedia(QString chatId, QByteArray bytes, QString caption, QString name)
{
    if (chatId.isEmpty())
        return;
    fireAndForget("local_agents.record_media", [](std::shared_ptr<LocalAgentConnection> me, QString chatId, QByteArray bytes,
                                                  QString caption, QString name) -> Task<void> {
        Task<void> recording = me->outbound_->recordMedia(chatId, bytes, caption, name);
        co_await std::move(recording);
    }(shared_from_this(), chatId, bytes, caption, name));
}

Task<bool> LocalAgentConnection::runOwnerTurn(QString text, QString messageId, std::optional<QString> replyToId,
                                              QString senderName)
{
    // False means that the message was not taken, so the caller still has it. True means only that
    // it was queued or already known, not that the turn has finished.
    if (disposed_ || !link_->client()) co_return false;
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

// The message is copied into the job because the job can run long after the caller's reference has
// ended.
void LocalAgentConnection::enqueueDirect(const AcceptedInbound& message)
{
    std::weak_ptr<LocalAgentConnection> weak = shared_from_this();
    fireAndForget("local_agents.direct", chains_.enqueue(message.chatId, [weak, message]() -> Task<void> {
        if (auto me = weak.lock())
            co_await me->runDirect(message);
    }));
}

// Handles one queued direct message: commands are run and end there, while anything else is
// downloaded, recorded and turned into a prompt. The steps build on each other, as the recording
// needs the landed files and the history is read after it.
Task<void> LocalAgentConnection::runDirect(AcceptedInbound m)
{
    auto self = shared_from_this();
    // Checked when the job starts, since the message may have been recalled while it waited in the
    // chain.
    if (recalledIds_.contains(m.messageId))
        co_return;
    // Only the owner's text is parsed for commands; the same words from someone else are ordinary
    // chat.
    const std::optional<AgentCommand> command =
        m.senderId == binding_.ownerId ? parseAgentCommand(m.text) : std::optional<AgentCommand>();
    if (command) {
        co_await commands_->run(*command, m.chatId);
        co_return;
    }
    const QList<LandedMedia> files = co_await media_->land(m.media, binding_.userId);
    co_await recordInbound(m, files);
    // The message was recorded just above and the prompt shows it too, so it is taken out of the
    // history to avoid showing it twice.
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
    // The media flag follows what the message carried, not what landed, so it is true even when
    // every download failed. The readable list holds only files that exist in the inbox.
    co_await turns_->run(prompt, m.chatId, m.senderId, wokenBy, !m.media.isEmpty(), readable, history, false, m.messageId);
}

// A transcript that cannot be read counts as empty, so the turn runs without history instead of
// failing. Entries dropped here are not replaced by older ones, which can make the window shorter
// than the budget.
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

// Takes references across its waits, so the caller must keep the message and the files alive until
// it completes; both callers hold them in their own coroutine frames.
Task<void> LocalAgentConnection::recordInbound(const AcceptedInbound& m, const QList<LandedMedia>& landed)
{
    // Checked again because a recall may have come in while the attachments were downloading, and
    // its deletion would then have found no entry to remove.
    if (recalledIds_.contains(m.messageId))
        co_return;
    QList<TranscriptFile> files;
    for (int i = 0; i < landed.size(); ++i) {
        // Unnamed files are numbered by their place in the list, starting from 1: the third one
        // becomes "file-3".
        const QString name = landed[i].media.name.isEmpty() ? QStringLiteral("file-%1").arg(i + 1) : landed[i].media.name;
        // Stays unset when archiving fails; the file is then still listed with its name and size.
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
    // Called even when the append failed, but not for a recalled message, which has returned
    // above.
    if (deps_.onInboundRecorded)
        deps_.onInboundRecorded(m.chatId, m.messageId, m.senderId, m.senderName, m.text);
}

Task<AgentStopOutcome> LocalAgentConnection::cancelCurrentTurn(QString chatId)
{
    auto self = shared_from_this();
    co_return co_await turns_->cancel(std::move(chatId));
}

Task<void> LocalAgentConnection::persistBinding(LocalAgentBinding b)
{
    // The new binding takes effect in memory before the save is awaited, so parts that read it
    // meanwhile already see the change, and a failed save does not undo it.
    binding_ = b;
    if (!deps_.onBindingChanged)
        co_return;
    try {
        co_await deps_.onBindingChanged(b);
    } catch (const std::exception& e) {
        kConnectionLog.w("a changed setting could not be saved; it stays in force", e);
    }
}

Task<std::optional<QString>> LocalAgentConnection::trySetModel(std::optional<QString> model)
{
    auto self = shared_from_this();
    co_return co_await commands_->trySetModel(std::move(model));
}

// Queues a turn in the owner's conversation that no message started, and does nothing when there
// is no such conversation. Unlike the other queueing methods it awaits the chain instead of
// leaving the job to run in the background.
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
        // Read when the job runs rather than when it is queued, so edits made in between count. If
        // reading fails, the wake goes ahead without orders.
        QString orders;
        try {
            orders = HalvornDir::readSchedule(me->agentFolder()).standingOrders();
        } catch (const std::exception& e) {
            kConnectionLog.w("the standing orders could not be read", e);
        }
        const QString prompt = renderWakePrompt(
            missedWhileOffline, QDateTime::fromMSecsSinceEpoch(Clock::current().nowMs()), task, orders);
        // Left unset because no sender woke this turn.
        const std::optional<QString> nobody;
        co_await me->turns_->run(prompt, chatId, me->binding_.ownerId, nobody, false);
    };
    co_await chains_.enqueue(chatId, job);
}

void LocalAgentConnection::enqueueGroup(const QString& chatId, QList<AcceptedInbound> batch)
{
    std::weak_ptr<LocalAgentConnection> weak = shared_from_this();
    fireAndForget("local_agents.group", chains_.enqueue(chatId, [weak, chatId, batch]() -> Task<void> {
        if (auto me = weak.lock())
            co_await me->runGroup(chatId, batch);
    }));
}

// Answers a batch of group messages with a single turn. Recalled messages are removed first, so
// the later decisions and batch.last() see only what remains, and an empty batch returns before
// last() is used.
Task<void> LocalAgentConnection::runGroup(QString chatId, QList<AcceptedInbound> batch)
{
    auto self = shared_from_this();
    batch.erase(std::remove_if(batch.begin(), batch.end(),
                               [&](const AcceptedInbound& m) { return recalledIds_.contains(m.messageId); }),
                batch.end());
    if (batch.isEmpty() || batchIsAllAddressedToOthers(batch, binding_.userId))
        co_return;
    // One message that mentions the agent, or everyone, is enough for the whole batch; only then
    // are the earlier lines of the group fetched for the prompt.
    const bool addressed = std::any_of(batch.begin(), batch.end(), [&](const AcceptedInbound& m) {
        return mentionsUs(m.mentions, binding_.userId);
    });
    QStringList prior;
    if (addressed)
        prior = group_->priorLines(chatId);
    // Attachments of all messages are flattened into one list so that a single land() call keeps
    // their file names apart. With two in message 0, none in message 1 and one in message 2,
    // owners is 0, 0, 2.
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
    // Sorts the landed files back to their messages by walking both lists once. If A and B belong
    // to message 0, C to message 2, and B did not land, A matches at cursor 0, then the cursor
    // skips B and C goes to message 2.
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
        // Keyed by sender, so when someone wrote several messages the profile from the last one
        // stays.
        speakers.insert(batch[i].senderId, SpeakerProfile{batch[i].senderId, batch[i].senderName,
                                                          batch[i].senderId == binding_.ownerId, false});
    }
    const QString history = co_await recentWindow(chatId, shown);
    const QString prompt = renderGroupPrompt(landed, batch, QDateTime::fromMSecsSinceEpoch(Clock::current().nowMs()),
                                             binding_.userId, prior, speakers);
    const bool withMedia = !media.isEmpty();
    // The turn is credited to the last message of the batch, both for the waking sender and for
    // the message id passed on.
    const std::optional<QString> wokenBy = batch.last().senderId;
    // The group itself is given as the typing peer, where a direct turn gives the sender.
    co_await turns_->run(prompt, chatId, chatId, wokenBy, withMedia, readable, history, true, batch.last().messageId);
}

// Queues a turn whose prompt comes from an event rather than from a chat message, so nobody is
// named as having woken it and neither files nor history are passed.
void LocalAgentConnection::enqueueEventTurn(QString chatId, QString prompt, QString typingPeer, bool inGroup)
{
    std::weak_ptr<LocalAgentConnection> weak = shared_from_this();
    fireAndForget("local_agents.event_turn",
                  chains_.enqueue(chatId, [weak, chatId, prompt, typingPeer, inGroup]() -> Task<void> {
                      auto me = weak.lock();
                      // The connection may have been disposed while the job waited, and the weak
                      // pointer alone would not show that.
                      if (!me || me->disposed_)
                          co_return;
                      const std::optional<QString> nobody;
                      co_await me->turns_->run(prompt, chatId, typingPeer, nobody, false, QStringList(), QString(), inGroup);
                  }));
}

void LocalAgentConnection::onPermissionOutcome(const PermissionOutcome& outcome)
{
    // The insert comes first and fails for a known id, so a repeated result starts no second turn.
    // Approved and refused outcomes both go on to the prompt.
    if (!seenPermissionRequests_.insert(outcome.requestId) || binding_.conversationId.isEmpty())
        return;
    enqueueEventTurn(binding_.conversationId, renderPermissionOutcomePrompt(outcome), binding_.ownerId, false);
}

void LocalAgentConnection::onRecall(const RecallInstruction& recall)
{
    // Remembered before anything is deleted, because the message may still be queued or
    // downloading; runDirect(), runGroup() and recordInbound() look here and drop it. The deletion
    // then removes an entry that was already written.
    recalledIds_.insert(recall.targetMessageId);
    group_->recall(recall.chatId, recall.targetMessageId);
    fireAndForget("local_agents.recall", transcripts().deleteEntry(recall.chatId, recall.targetMessageId));
}

void LocalAgentConnection::onNotifySignal(const NotifySignal& signal)
{
    // Signals can arrive more than once, and a repeated event id must not start a second turn.
    if (!seenSignalEvents_.insert(signal.eventId))
        return;
    switch (decideSignalAction(signal.type)) {
    case NotifySignalAction::repullGroupSettings:
        group_->pullSettings();
        return;
    case NotifySignalAction::evictConversation:
        evictDissolvedChat(signal.entityId);
        return;
    case NotifySignalAction::momentCommentCreated:
    case NotifySignalAction::momentCommentReplied:
        // The turn runs in the owner's conversation, so both that and the id of the entity
        // concerned are needed.
        if (signal.entityId.isEmpty() || binding_.conversationId.isEmpty())
            return;
        // New comments and replies share this branch, so the type is decided once more to tell the
        // prompt which of the two it was.
        enqueueEventTurn(binding_.conversationId,
                         renderMomentCommentPrompt(signal.entityId, decideSignalAction(signal.type) ==
                                                                        NotifySignalAction::momentCommentReplied),
                         binding_.ownerId, false);
        return;
    case NotifySignalAction::memberJoined:
        // Here the entity id is the chat itself, so it serves as both the chain key and the typing
        // peer, and the turn runs in that group rather than with the owner.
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
    group_->evict(chatId);
    chains_.forget(chatId);
}
