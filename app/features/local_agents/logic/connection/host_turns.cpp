/*
 * Takes one prompt through a host run and brings the outcome into the chat. run() builds the
 * prompt and the tool grant, registers the turn under its chat, awaits the host, then unregisters
 * the turn and picks an ending: failure text, silence or the reply. cancel() acts from outside on
 * that same registered turn, through the cancel handle the host publishes and the cancelled flag
 * that run() reads afterwards. Both depend on the turn being in the map while the host runs.
 */
#include "app/features/local_agents/logic/connection/host_turns.h"

#include "app/core/services/local_agent/hermes_homes.h"
#include "app/features/local_agents/logic/activity/agent_activity_provider.h"
#include "app/features/local_agents/logic/connection/agent_outbound.h"
#include "app/features/local_agents/logic/connection/ask_registry.h"
#include "app/features/local_agents/logic/connection/connection_log.h"
#include "app/features/local_agents/logic/connection/outbound_chunker.h"
#include "app/features/local_agents/logic/connection/prompt_renderer.h"
#include "app/features/local_agents/logic/connection/turn_failure_text.h"
#include "app/features/local_agents/logic/connection/turn_tools.h"
#include "app/features/local_agents/logic/halvorn_dir.h"
#include "app/features/local_agents/logic/mcp/chat_tools.h"
#include "app/l10n/app_localizations.h"
#include "platform/log/logger.h"
#include "platform/time/clock.h"

#include <QDir>
#include <QProcessEnvironment>

#include <chrono>

HostTurns::HostTurns(Ports ports) : ports_(std::move(ports)) {}

// Only marks the turns and does not stop the host; run() reads the flag once the host has
// returned.
void HostTurns::markAllCancelled()
{
    for (const std::shared_ptr<InFlightTurn>& turn : inFlight_)
        turn->cancelled = true;
}

Task<void> HostTurns::run(QString prompt, QString chatId, QString peerId,
                                         std::optional<QString> wokenBy, bool withMedia, QStringList readablePaths,
                                         QString history, bool inGroup, std::optional<QString> triggerMessageId)
{
    const AppLocalizations& l = appL10n();
    if (wokenBy && ports_.deps.isLocalAgentUserId && ports_.deps.isLocalAgentUserId(*wokenBy)) {
        // Agents answering agents: the fourth wake in a row runs nothing until a person speaks.
        if (++consecutiveAgentWakes_ > kLoopBrakeLimit)
            co_return;
    } else if (wokenBy) {
        consecutiveAgentWakes_ = 0;
    }
    ports_.outbound.startTyping(chatId, peerId, inGroup);
    // The turn's commands reach the activity log while it runs; the log entry ends with it.
    std::optional<AgentActivityTurn> activity;
    if (ports_.deps.activityLog) {
        if (const std::shared_ptr<AgentActivityLog> log = ports_.deps.activityLog())
            activity = log->beginTurn(binding().agentId, binding().hostId);
    }
    // A destructor ends the log entry because run() has many early returns and can also be left by
    // an exception.
    struct ActivityEnd {
        std::optional<AgentActivityTurn>& turn;
        ~ActivityEnd()
        {
            if (turn)
                turn->end();
        }
    } activityEnd{activity};
    std::optional<QString> runCommand;
    if (ports_.deps.declaredRunCommand)
        runCommand = co_await ports_.deps.declaredRunCommand(binding().hostId);
    // A non-empty run command makes this a declared service, which changes the prompt, the repair
    // text and the notices further down.
    const bool declaredService = runCommand && !runCommand->isEmpty();
    if (!history.isEmpty())
        prompt = history + QLatin1Char('\n') + prompt;
    const qsizetype hash = binding().hostId.indexOf(QLatin1Char('#'));
    // The adapter is the part before the first '#': "hermes#work" gives "hermes", while an id
    // without '#', or one that starts with it, is used whole.
    const QString adapter = hash > 0 ? binding().hostId.left(hash) : binding().hostId;
    if (!binding().workspaceRoot.isEmpty() || adapter == QLatin1String("machine-channel"))
        prompt += QStringLiteral("\n\n") + renderWorkspaceLocationPrompt(ports_.agentFolder());
    // Shared with the tool grant: mentionSent, read after the run, is how a message sent through
    // the tools is noticed.
    auto scope = std::make_shared<McpTurnScope>();
    scope->chatId = chatId;
    scope->isGroup = inGroup;
    scope->triggerMessageId = triggerMessageId;
    const std::optional<HostToolSurface> surface = ports_.tools.grant(scope);
    // A turn without a tool surface says so, unless a declared service offers its own.
    if (declaredService)
        prompt += QStringLiteral("\n\n") + renderDeclaredServiceTurnPrompt(binding().nickname);
    else if (!surface)
        prompt += QStringLiteral("\n\n") + renderToolsUnavailablePrompt();
    if (adapter == QLatin1String("hermes")) {
        // The agent's own skills reach the bound profile (its work directory) before the turn.
        try {
            const QString skillsSource = QDir(HalvornDir::pathFor(ports_.agentFolder())).filePath(QStringLiteral("skills"));
            co_await HermesProfileSkills::ensure(binding().workdir, skillsSource);
        } catch (const std::exception& e) {
            // Logged only; the turn runs all the same.
            kConnectionLog.w("the agent's skills did not reach the Hermes profile", e);
        }
    }
    auto turn = std::make_shared<InFlightTurn>();
    // Registered before the host starts, so that cancel() finds the turn even while no cancel
    // handle has come yet.
    inFlight_.insert(chatId, turn);
    HostRunRequest request;
    request.cwd = binding().workdir;
    request.workspaceRoot = binding().workspaceRoot;
    request.agentId = binding().agentId;
    request.agentName = binding().nickname;
    request.prompt = prompt;
    if (declaredService)
        request.runCommand = runCommand;
    request.readablePaths = readablePaths;
    request.hostProfile = binding().hostProfile;
    request.conversationId = chatId;
    request.timeout = std::chrono::seconds(ports_.turnTimeoutSeconds());
    request.model = binding().model;
    request.character = binding().character;
    request.reasoningEffort = binding().effort;
    request.allowOwnerCapabilities = ports_.deps.ownerCapabilitiesAllowed && ports_.deps.ownerCapabilitiesAllowed();
    request.agentWorkspace = HalvornDir::pathFor(ports_.agentFolder());
    request.systemPromptAppend = ports_.systemPrompt();
    request.toolSurface = surface;
    if (activity)
        request.onActivity = activity->reporter();
    std::weak_ptr<void> alive = ports_.liveness();
    request.onApproval = [alive, self = this](HostApprovalRequest approval) -> Task<bool> {
        // The lock is held across the question, so this object stays alive until the answer is in.
        // When it is already gone, the request is refused.
        const std::shared_ptr<void> keep = alive.lock();
        if (!keep)
            co_return false;
        HostTurns* const me = self;
        // The summary is how the host worded the request: it is shown, never a grant's key.
        Json input = Json::object();
        if (!approval.summary.isEmpty())
            input["message"] = approval.summary.toStdString();
        // The details are copied after the summary, so a "message" key among them replaces it.
        if (approval.details.is_object())
            for (auto it = approval.details.begin(); it != approval.details.end(); ++it)
                input[it.key()] = it.value();
        // A request that names no kind is put to the owner as Bash.
        const QString tool = approval.kind.isEmpty() ? QStringLiteral("Bash") : approval.kind;
        const std::optional<QString> noOrigin;
        const AskDecision decision = co_await me->ports_.asks.askPermission(input, noOrigin, tool);
        co_return decision.allowed;
    };
    // Held weakly, so the callback does not keep the turn alive; a handle that arrives after the
    // turn is gone is ignored.
    std::weak_ptr<InFlightTurn> weakTurn = turn;
    request.onCancelable = [weakTurn](std::function<void()> cancel) {
        if (auto t = weakTurn.lock()) {
            t->cancel = std::move(cancel);
            t->published.complete();
            // A stop that came before the handle sleeps in cancel() and is woken here.
            for (Completer<>& waiter : t->stopWaiters) waiter.complete();
            t->stopWaiters.clear();
        }
    };
    HostTurn result;
    try {
        result = co_await ports_.deps.host->run(request);
    } catch (const std::exception& e) {
        // The exception becomes an ordinary failure, so the steps below still run: the turn is
        // unregistered, waiting stops are woken and typing ends.
        result.failure = HostTurnFailure::other;
        result.detail = QString::fromUtf8(e.what());
    }
    // The entry goes before the stop waiters are woken, because cancel() looks it up again to tell
    // a finished turn from one whose handle has arrived. The comparison spares an entry that
    // another turn has put under the same chat.
    if (inFlight_.value(chatId) == turn)
        inFlight_.remove(chatId);
    // Whether the host listed the tools this turn; none without a surface.
    std::optional<bool> mounted;
    // Three states matter below: empty when no surface was granted, false when the host never
    // listed the tools, true when it did.
    if (surface)
        mounted = ports_.tools.finish(*surface);
    for (Completer<>& waiter : turn->stopWaiters) waiter.complete();
    turn->stopWaiters.clear();
    ports_.outbound.stopTyping(chatId, peerId);
    lastTurnEndedAt_ = QDateTime::fromMSecsSinceEpoch(Clock::current().nowMs());
    if (result.failed()) {
        // A stopped turn ends without a failure text: cancel() sends its own answer, and after a
        // dispose none is wanted.
        if (turn->cancelled)
            co_return;
        const bool resumable = result.sessionId.has_value();
        const QString detail = result.detail.value_or(QString());
        std::optional<QString> repair;
        // The detail last noted for this chat goes into the decision, so a repeated failure can be
        // told from a new one. The note changes only when a repair text is attached.
        if (shouldAttachRepairPrompt(repairNotes_.contains(chatId) ? std::optional<QString>(repairNotes_.value(chatId)) : std::nullopt,
                                     detail, *result.failure, declaredService)) {
            repairNotes_.insert(chatId, detail.trimmed());
            repair = l.localAgentDeclaredRepairLead() + QStringLiteral("\n\n") +
                     renderDeclaredServiceRepairPrompt(runCommand.value_or(QString()), detail.trimmed(),
                                                       QProcessEnvironment::systemEnvironment().value(QStringLiteral("PATH")),
                                                       ports_.turnTimeoutSeconds(), binding().workdir);
        }
        const QString line = renderTurnFailure(l, *ports_.deps.host, *result.failure, resumable, detail, inGroup);
        // The details (paths, the repair text) are the owner's business, not the group's.
        if (inGroup && !binding().conversationId.isEmpty() && binding().conversationId != chatId) {
            ports_.outbound.sendText(chatId, line);
            std::optional<QString> forOwner = failureDetailForOwner(l, *ports_.deps.host, *result.failure, resumable, detail);
            if (repair)
                forOwner = forOwner ? *forOwner + QStringLiteral("\n\n") + *repair : *repair;
            if (forOwner)
                ports_.outbound.sendText(binding().conversationId, *forOwner);
        } else {
            ports_.outbound.sendText(chatId, repair ? line + QStringLiteral("\n\n") + *repair : line);
        }
        ports_.outbound.sendAdvisory(chatId, result.advisory);
        co_return;
    }
    const SuppressionCheck check = applySuppression(result.reply(), withMedia);
    // Checked before the empty case, so a suppressed reply does not bring up the notice for a
    // silent declared service.
    if (check.suppressed)
        co_return;
    // The notice needs mounted to be exactly false; an empty value, meaning that no surface was
    // granted, keeps it back.
    if (check.text.trimmed().isEmpty()) {
        // A declared service that said nothing and never listed its tools gets told how to look.
        if (declaredService && !turn->cancelled && !scope->mentionSent && mounted == std::optional<bool>(false))
            ports_.outbound.sendText(chatId, l.localAgentDeclaredTurnSilent());
        co_return;
    }
    // A mention message sent through the tools was the turn's reply.
    if (scope->mentionSent)
        co_return;
    for (const QString& chunk : chunkForWire(check.text))
        ports_.outbound.sendText(chatId, chunk);
    // Recorded once as the whole trimmed text, however many chunks were sent.
    ports_.outbound.recordOutbound(chatId, check.text.trimmed());
    // A declared service stops here, so its successful turns carry no advisory, not even one the
    // host returned.
    if (declaredService)
        co_return;
    // A host that never listed its tools this turn is told so, unless it gave its own advisory.
    std::optional<HostAdvisory> advisory = result.advisory;
    if (!advisory && mounted == std::optional<bool>(false))
        advisory = HostAdvisory{HostAdvisoryKind::toolSurfaceNeverConnected, ports_.deps.host->displayName()};
    ports_.outbound.sendAdvisory(chatId, advisory);
}

// Stops the chat's running turn, waiting up to 5 s for a handle the host has not published yet.
// Jobs queued behind the turn are left in place.
Task<AgentStopOutcome> HostTurns::cancel(QString chatId)
{
    const AppLocalizations& l = appL10n();
    // This copy keeps the turn alive over the wait, even after run() has removed it from the map.
    std::shared_ptr<InFlightTurn> turn = inFlight_.value(chatId);
    if (!turn) {
        ports_.outbound.sendText(chatId, l.localAgentStopNothing());
        co_return AgentStopOutcome::nothingRunning;
    }
    if (!turn->cancel) {
        // Whichever comes first ends the wait: the handle, the end of the turn or the guard timer.
        Completer<> waited;
        TimerHandle guard = Clock::current().schedule(kStopWaitMs, [waited]() mutable { waited.complete(); });
        turn->stopWaiters.push_back(waited);
        co_await waited.future();
        // Comparing the pointer, not just looking for an entry, also catches a later turn in the
        // same chat, which this stop was not meant for.
        if (inFlight_.value(chatId) != turn) {
            ports_.outbound.sendText(chatId, l.localAgentStopNothing());
            co_return AgentStopOutcome::nothingRunning;
        }
    }
    // Still no handle after the wait: the turn runs on with its cancelled flag unset, so its
    // outcome, a failure included, is handled as usual.
    if (!turn->cancel) {
        ports_.outbound.sendText(chatId, l.localAgentStopUnsupported(ports_.deps.host->displayName()));
        co_return AgentStopOutcome::unsupported;
    }
    // Set before the handle is called, because run() may resume with a failure as soon as the host
    // stops and would then post a failure text.
    turn->cancelled = true;
    // The turn may be waiting inside onApproval for the owner's answer, so the open question is
    // cancelled too.
    ports_.asks.cancelPending();
    try {
        turn->cancel();
    } catch (const std::exception& e) {
        kConnectionLog.w("the host's cancel failed", e);
    }
    // The stop does not touch waiting jobs: with two of them the owner gets the text that carries
    // the number 2, with none the plain one.
    const int waiting = ports_.queued(chatId);
    ports_.outbound.sendText(chatId, waiting == 0 ? l.localAgentStopDone() : l.localAgentStopDoneQueued(waiting));
    co_return AgentStopOutcome::stopped;
}
