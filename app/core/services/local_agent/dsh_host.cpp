/*
 * Runs agent turns on a DeepSeek harness that is already listening at the attach address, and
 * reports on that harness's condition. A turn waits for its place in the instance's queue, adopts
 * its tool surface, creates a session, subscribes to the broadcast channel and only then sends the
 * prompt; a collector turns the frames into one outcome. The state shared by the turn and its
 * cancel routine tells either side whether the place is held, a session exists and a cancel was
 * sent. Scope guards archive the session and free the place on the way out. The check-up, the
 * probe and the model list use the same instance without creating a session.
 */
#include "app/core/services/local_agent/dsh_host.h"

#include "app/core/services/local_agent/local_agent_process.h"
#include "app/core/services/local_agent/npx_cache_scan.h"
#include "platform/async/fire_and_forget.h"
#include "platform/log/logger.h"
#include "platform/prefs/preference_store.h"
#include "platform/time/clock.h"

#include <QDir>
#include <QFileInfo>

namespace {

const Logger kDshHostLog{"local_agent.dsh_host"};

// A turn goes on with an advisory when its tools are not synced in this time; the probe's lent
// surface gets the longer limit below.
constexpr std::chrono::milliseconds kDshToolSyncLimit{3'000};
constexpr std::chrono::milliseconds kDshProbeSyncLimit{8'000};
const QString kDshNoProvider = QStringLiteral("no active model provider (dsh Settings → Models)");

// Getter and setter share this one string through the reference, so a new address applies to later
// reads from every host object.
QString& dshInstallUrlSetting()
{
    static QString url = QStringLiteral("https://github.com/deepseek-ai/dsh#quick-start");
    return url;
}

HostTurn dshFailure(QString detail, std::optional<QString> sessionId = std::nullopt)
{
    HostTurn turn;
    turn.failure = HostTurnFailure::other;
    turn.detail = std::move(detail);
    turn.sessionId = std::move(sessionId);
    return turn;
}

QString dshErrorText(const std::exception& e)
{
    if (const auto* rpc = dynamic_cast<const DshRpcException*>(&e)) return rpc->text();
    return QString::fromUtf8(e.what());
}

// A missing key and a value of another type both give none, but an empty string comes through, so
// callers that need content test for that as well.
std::optional<QString> dshText(const Json& j, const char* key)
{
    const Json* v = json::find(j, key);
    if (!v || !v->is_string()) return std::nullopt;
    return QString::fromStdString(v->get<std::string>());
}

// What one turn shares with its cancel routine, which the bridge may run at any time.
struct DshTurnRun {
    std::shared_ptr<DshInstance> instance;
    std::shared_ptr<DshRpcClient> rpc;
    std::shared_ptr<DshTurnQueue::Ticket> ticket;
    // Set by run once it holds the place. Until then a cancel only has to leave the queue;
    // afterwards it has to reach the session.
    bool granted = false;
    bool cancelled = false;
    // Separates a wait ended by the time limit from one ended by the owner, since both leave the
    // queue and reach run as a wait without a grant.
    bool waitTimedOut = false;
    // Filled as soon as the harness has created the session; from then on it can be cancelled and
    // will be archived.
    std::optional<QString> sessionId;
    bool cancelSent = false;
};

// Frees the turn's place in the instance's queue on every way out of the turn.
class DshTurnSlot {
public:
    explicit DshTurnSlot(std::shared_ptr<DshTurnRun> run) : run_(std::move(run)) {}
    ~DshTurnSlot()
    {
        // The cancel routine or the wait limit may have left with this ticket already, so leave
        // has to accept the same ticket twice.
        if (run_->ticket) run_->instance->turns().leave(run_->ticket);
    }

private:
    std::shared_ptr<DshTurnRun> run_;
};

// Archives the turn's session, without waiting, on every way out once it exists.
class DshArchiveOnExit {
public:
    explicit DshArchiveOnExit(std::shared_ptr<DshTurnRun> run) : run_(std::move(run)) {}
    ~DshArchiveOnExit()
    {
        // Read at destruction, not at construction: the guard is made before the session exists,
        // and a turn that fails earlier has nothing to archive.
        if (!run_->sessionId) return;
        // A destructor cannot await, so the call runs detached. It takes its own copies of the
        // client and the id because the run may be gone before the reply arrives.
        fireAndForget("dsh.archive", archive(run_->rpc, *run_->sessionId));
    }

private:
    static Task<void> archive(std::shared_ptr<DshRpcClient> rpc, QString sessionId)
    {
        try {
            auto archiving = rpc->call("workspace.archiveSession", Json{{"sessionId", sessionId.toStdString()}});
            co_await std::move(archiving);
        } catch (const std::exception& e) {
            kDshHostLog.w("session not archived", e);
        }
    }
    std::shared_ptr<DshTurnRun> run_;
};

// Sends at most one cancel per session. The flag is set before the await, so when the owner's
// cancel is still under way and run reaches its own cancel, the second call returns at once.
// Without a session it returns leaving the flag unset, so a later call can still send. A failed
// request is dropped, since the turn ends either way.
Task<void> dshCancelSession(std::shared_ptr<DshTurnRun> run)
{
    if (!run->sessionId || run->cancelSent) co_return;
    run->cancelSent = true;
    try {
        auto cancelling = run->rpc->call("session.cancel", Json{{"sessionId", run->sessionId->toStdString()}});
        co_await std::move(cancelling);
    } catch (const std::exception&) {
    }
}

// Holds the run weakly, so a cancel that arrives after the turn has ended finds nothing and does
// nothing. Repeated cancels stop at the flag.
void dshCancelTurn(const std::weak_ptr<DshTurnRun>& weak)
{
    const std::shared_ptr<DshTurnRun> run = weak.lock();
    if (!run || run->cancelled) return;
    run->cancelled = true;
    if (!run->granted && run->ticket) {
        // Still waiting for the harness: give up the place at once.
        run->instance->turns().leave(run->ticket);
        return;
    }
    // If session.create has not returned yet, this sends nothing. run looks at the cancelled flag
    // after the model selection and sends the cancel itself.
    fireAndForget("dsh.cancel", dshCancelSession(run));
}

// Answers one frame in which the harness waits for a ruling. Gives none when the harness accepted
// the answer, else a text saying why it was not delivered, which the collector uses to end the
// turn.
Task<std::optional<QString>> dshAnswer(std::shared_ptr<DshRpcClient> rpc, QString sessionId, DshAnswerableFrame frame,
                                      std::function<Task<bool>(HostApprovalRequest)> onApproval)
{
    Json result;
    // Questions are not put to the owner; they get the cancelled result straight away.
    if (frame.method == QLatin1String("question/requested")) {
        result = dshCancelledResult();
    } else {
        const std::optional<QString> approvalId = dshText(frame.payload, "approvalId");
        // Without the id the answer could not name the approval it belongs to, so nothing is sent.
        if (!approvalId || approvalId->isEmpty()) co_return QString("approval frame carried no approvalId");
        bool allowed = false;
        if (onApproval) {
            try {
                auto asking = onApproval(DeepseekHarnessHost::approvalCard(frame.payload));
                allowed = co_await std::move(asking);
            } catch (const std::exception& e) {
                kDshHostLog.w("the owner could not be asked", e);
                allowed = false;
            }
        }
        // Only a true from the owner gives "allowed-once". A refusal, a missing callback and a
        // callback that throws all become "rejected".
        result = dshOkResult(Json{{"sessionId", sessionId.toStdString()},
                                  {"approvalId", approvalId->toStdString()},
                                  {"outcome", allowed ? "allowed-once" : "rejected"}});
    }
    auto responding = rpc->respond(frame.rpcId, result);
    const DshAnswerReceipt receipt = co_await std::move(responding);
    if (receipt.accepted) co_return std::nullopt;
    co_return frame.method + " → " + receipt.reason.value_or(QString());
}

// Collects one turn's reply and activity from the broadcast frames until its end.
class DshTurnCollector : public std::enable_shared_from_this<DshTurnCollector> {
public:
    // This and the fields below it, down to onApproval, must be set before listen, which may act
    // on a closed channel at once.
    QString sessionId;
    std::shared_ptr<DshRpcClient> rpc;
    std::shared_ptr<DshInstance> instance;
    std::function<void(const HostActivity&)> onActivity;
    std::function<Task<bool>(HostApprovalRequest)> onApproval;
    Completer<DshTurnOutcome> outcome;
    // Set just before the time limit settles the turn, so run recognises its own limit by this
    // flag and not by the reason text, which may also come from the harness.
    bool timedOut = false;

    void listen(std::shared_ptr<DshMuxChannel> channel)
    {
        channel_ = std::move(channel);
        // The listeners hold the collector weakly, so the channel does not keep it alive and late
        // frames are ignored. This needs the collector to be owned by a shared_ptr.
        std::weak_ptr<DshTurnCollector> weak = weak_from_this();
        DshMuxChannel::Listener listener{
            [weak](const Json& frame) {
                if (auto self = weak.lock()) self->onFrame(frame);
            },
            [weak](const QString& error) {
                if (auto self = weak.lock()) self->settle("stream error: " + error);
            },
            [weak] {
                if (auto self = weak.lock()) self->onEnd();
            }};
        subscription_ = channel_->subscribe(std::move(listener));
        // A channel that closed before the subscription might not announce its end any more, so
        // the end is handled here by hand.
        if (channel_->isClosed() && !outcome.isCompleted()) {
            channel_->unsubscribe(subscription_);
            onEnd();
        }
    }

    // The first reason wins and later calls do nothing, which keeps the completer from being
    // completed twice. The subscription goes first, so no further frames arrive for a finished
    // turn. The text gathered so far goes along even when the reason is a failure.
    void settle(const QString& reason)
    {
        if (outcome.isCompleted()) return;
        if (channel_) channel_->unsubscribe(subscription_);
        outcome.complete(DshTurnOutcome{reason, text_});
    }

private:
    void onFrame(const Json& frame)
    {
        // Counts frames of other sessions too: it records that the channel delivered something,
        // which onEnd needs to know.
        frameSeen_ = true;
        if (outcome.isCompleted()) return;
        if (std::optional<DshAnswerableFrame> ask = dshAnswerableFrameOf(frame, sessionId)) {
            // Runs detached, so frames go on being handled while the owner decides.
            fireAndForget("dsh.answer", answer(weak_from_this(), rpc, sessionId, std::move(*ask), onApproval));
            return;
        }
        const std::optional<Json> event = dshSessionEventOf(frame, sessionId);
        if (!event) return;
        // Replaces the earlier text instead of adding to it: after "Looking" and then "Done", the
        // reply is "Done".
        if (const std::optional<QString> text = dshAssistantTextOf(*event)) text_ = text;
        if (onActivity) {
            if (const std::optional<DshToolCall> call = dshToolCallOf(*event)) {
                HostActivity activity;
                activity.id = call->id;
                activity.command = call->command;
                activity.phase = HostActivityPhase::started;
                onActivity(activity);
            }
            if (const std::optional<DshToolResult> result = dshToolResultOf(*event)) {
                HostActivity activity;
                // The call's id links this completion to the activity reported as started above.
                activity.id = result->callId;
                activity.isError = result->isError;
                activity.phase = HostActivityPhase::completed;
                onActivity(activity);
            }
        }
        // Comes last, so text or a tool result in the same event is recorded before the turn
        // settles.
        if (const std::optional<QString> reason = dshTurnEndReasonOf(*event)) settle(*reason);
    }

    // Reconnects once, and only when the channel closed without delivering a frame. After a first
    // frame, part of the turn could be lost in the gap, so the turn settles as "stream closed"
    // instead.
    void onEnd()
    {
        if (outcome.isCompleted()) return;
        if (reconnected_ || frameSeen_) {
            settle("stream closed");
            return;
        }
        // Set before the reconnection starts, so if the new channel closes too, the turn settles
        // and no endless loop of attempts begins.
        reconnected_ = true;
        if (channel_) channel_->unsubscribe(subscription_);
        fireAndForget("dsh.reconnect", reconnect(weak_from_this(), instance));
    }

    static Task<void> reconnect(std::weak_ptr<DshTurnCollector> weak, std::shared_ptr<DshInstance> instance)
    {
        std::shared_ptr<DshMuxChannel> channel;
        try {
            auto connecting = instance->mux();
            channel = co_await std::move(connecting);
        } catch (const std::exception&) {
        }
        // Locked only after the await, because the turn may have ended while the connection was
        // being made. A failed connection leaves the channel null and settles the turn.
        const std::shared_ptr<DshTurnCollector> self = weak.lock();
        if (!self) co_return;
        if (!channel) self->settle("stream closed");
        else self->listen(channel);
    }

    static Task<void> answer(std::weak_ptr<DshTurnCollector> weak, std::shared_ptr<DshRpcClient> rpc, QString sessionId,
                             DshAnswerableFrame frame, std::function<Task<bool>(HostApprovalRequest)> onApproval)
    {
        auto answering = dshAnswer(rpc, sessionId, std::move(frame), onApproval);
        const std::optional<QString> error = co_await std::move(answering);
        if (!error) co_return;
        // Ends the turn now; with its ruling undelivered it could otherwise stand still until the
        // time limit.
        if (const std::shared_ptr<DshTurnCollector> self = weak.lock()) self->settle("undelivered ruling: " + *error);
    }

    std::shared_ptr<DshMuxChannel> channel_;
    int subscription_ = 0;
    std::optional<QString> text_;
    bool reconnected_ = false;
    bool frameSeen_ = false;
};

// Selects the model for one session, filling in what the request leaves out from the harness's
// current choice. With only an effort of "high", the payload carries the described provider and
// model plus "high". A refusal by the harness is logged and the turn goes on, but other exceptions
// pass through to run and fail the turn.
Task<void> dshApplyModelOverride(std::shared_ptr<DshRpcClient> rpc, QString sessionId, std::optional<QString> model,
                                 std::optional<QString> effort)
{
    if (!model && !effort) co_return;
    try {
        auto describing = rpc->call("host.describe", Json::object());
        const Json described = co_await std::move(describing);
        Json payload{{"sessionId", sessionId.toStdString()},
                     {"provider", dshText(described, "provider").value_or(QString()).toStdString()},
                     {"model", (model ? *model : dshText(described, "model").value_or(QString())).toStdString()}};
        if (effort) payload["reasoningEffort"] = effort->toStdString();
        auto selecting = rpc->call("session.selectModel", payload);
        co_await std::move(selecting);
    } catch (const DshRpcException& e) {
        // The session keeps the harness's current model.
        kDshHostLog.w("model selection refused", e);
    }
}

// Waits the instance's queue like a turn, so the probe's surface never replaces a running turn's.
Task<void> dshLendProbeSurface(std::shared_ptr<DshInstance> instance, HostToolSurface surface)
{
    std::shared_ptr<DshTurnQueue::Ticket> ticket = instance->turns().join();
    auto waiting = ticket->granted.future();
    const bool granted = co_await std::move(waiting);
    // The place was not granted, so the surface must not be adopted; there is also nothing to give
    // back.
    if (!granted) co_return;
    try {
        instance->adoptSurface(surface);
        auto syncing = instance->relay().waitToolsSynced(kDshProbeSyncLimit);
        co_await std::move(syncing);
    } catch (...) {
        // The place has to be given up on the failure path as well, or the turns queued behind the
        // probe would keep waiting.
        instance->turns().leave(ticket);
        throw;
    }
    instance->turns().leave(ticket);
}

// A tool list the relay already holds answers the question without a trial. Otherwise the prober
// is lent a way to mount its own surface, and without a prober the result is none, meaning not
// observed.
Task<std::optional<ToolSurfaceObservation>> dshObserveToolSurface(std::shared_ptr<DshInstance> instance,
                                                                   ToolSurfaceProber* prober)
{
    if (instance->relay().holdsToolList())
        co_return ToolSurfaceObservation{true, instance->relay().toolCount().value_or(0)};
    if (!prober) co_return std::nullopt;
    // Captures the instance by value, so the function keeps it alive for as long as the prober
    // holds on to it.
    std::function<Task<void>(HostToolSurface)> lend = [instance](HostToolSurface surface) {
        return dshLendProbeSurface(instance, std::move(surface));
    };
    auto observing = prober->observe(std::move(lend));
    std::optional<ToolSurfaceObservation> observation = co_await std::move(observing);
    co_return observation;
}

HostCheck dshCheck(HostCheckKind kind, HostCheckStatus status, std::optional<QString> detail = std::nullopt,
                   std::optional<HostCheckHint> hint = std::nullopt)
{
    return HostCheck{kind, status, std::move(detail), std::move(hint)};
}

QMap<QString, QString> dshEnvMap(const QProcessEnvironment& env)
{
    QMap<QString, QString> map;
    for (const QString& key : env.keys()) map.insert(key, env.value(key));
    return map;
}

} // namespace

DeepseekHarnessHost::DeepseekHarnessHost(std::shared_ptr<HostExecutableStore> store) : store_(std::move(store)) {}

std::shared_ptr<HostExecutableStore> DeepseekHarnessHost::store() const
{
    // Built on first use when the constructor was given none, then kept, so later calls share the
    // same store.
    if (!store_) store_ = std::make_shared<HostExecutableStore>(std::make_shared<PreferenceStore>());
    return store_;
}

std::optional<QString> DeepseekHarnessHost::installUrl() const
{
    return defaultInstallUrl();
}

QString DeepseekHarnessHost::defaultInstallUrl()
{
    return dshInstallUrlSetting();
}

void DeepseekHarnessHost::setDefaultInstallUrl(const QString& url)
{
    dshInstallUrlSetting() = url;
}

void DeepseekHarnessHost::setManualExecutablePath(const std::optional<QString>& path) const
{
    // Saved in the background, so a search started right after this call may still read the former
    // path.
    fireAndForget("dsh.manual_path", store()->setManualPath("deepseek_harness", path));
}

// Puts the appended system prompt in front of the user's prompt, because session.prompt is sent a
// single text here: "Be brief" and "Hi" become "Be brief", a blank line, "Hi".
QString DeepseekHarnessHost::composeBody(const HostRunRequest& request)
{
    if (request.systemPromptAppend && !request.systemPromptAppend->isEmpty())
        return *request.systemPromptAppend + QStringLiteral("\n\n") + request.prompt;
    return request.prompt;
}

// Builds what the owner sees from a payload that may lack fields. With toolName "shell" and a
// blank reason, kind and summary are both "shell"; with neither field, both are "approval".
HostApprovalRequest DeepseekHarnessHost::approvalCard(const Json& payload)
{
    HostApprovalRequest card;
    const std::optional<QString> tool = dshText(payload, "toolName");
    card.kind = tool && !tool->isEmpty() ? *tool : QStringLiteral("approval");
    const std::optional<QString> reason = dshText(payload, "reason");
    card.summary = reason && !reason->trimmed().isEmpty() ? reason->trimmed() : card.kind;
    card.details = Json::object();
    // Copies just these fields, so anything else in the payload does not reach the card.
    for (const char* key : {"toolName", "callId", "reason", "approvalId"})
        if (payload.is_object() && payload.contains(key)) card.details[key] = payload[key];
    return card;
}

// No command means that neither a program nor a harness folder was found, so installing is
// suggested; otherwise the hint carries the command that starts the harness.
HostCheckHint DeepseekHarnessHost::dshSilenceHint(const std::optional<QString>& command)
{
    if (!command || command->isEmpty()) return HostCheckHint{HostCheckHintKind::install, {}, {}};
    return HostCheckHint{HostCheckHintKind::startHost, command, QStringLiteral("DeepSeek Harness")};
}

bool DeepseekHarnessHost::dshHomeExists(const QProcessEnvironment& env)
{
    const QString dshHome = env.value("DSH_HOME");
    // A set DSH_HOME decides alone: when it names no folder, the home folder is not tried.
    if (!dshHome.isEmpty()) return QFileInfo(dshHome).isDir();
    const QString home = !env.value("HOME").isEmpty() ? env.value("HOME") : env.value("USERPROFILE");
    if (home.isEmpty()) return false;
    return QFileInfo(home + "/.dsh").isDir();
}

QString DeepseekHarnessHost::quotedStartCommand(const QString& executable)
{
    // The quotes keep a path with spaces in one piece: /opt/my tools/dsh becomes "/opt/my
    // tools/dsh" web.
    return u'"' + executable + QStringLiteral("\" web");
}

// Tries the owner's manual path, then a fresh search by name, then the npx cache, and last the
// path remembered from an earlier find. An unreadable store only takes away the stored paths; the
// search still runs.
Task<std::optional<QString>> DeepseekHarnessHost::resolveExecutable() const
{
    HostExecutablePaths paths;
    try {
        paths = co_await store()->pathsFor("deepseek_harness");
    } catch (const std::exception& e) {
        kDshHostLog.w("stored paths unreadable", e);
    }
    // A manual path that is no longer executable is passed over, not reported as an error.
    if (paths.manual && !paths.manual->isEmpty() && isExecutableFile(*paths.manual)) co_return QString(*paths.manual);
    QString found = searchExecutable("dsh", {});
    if (found.isEmpty()) {
        const QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        if (const std::optional<QString> root = npxCacheRoot(dshEnvMap(env)))
            found = npxCachedBinary(*root).value_or(QString());
    }
    if (!found.isEmpty()) {
        try {
            // Remembered for a later run in which the search finds nothing. Failing to save it
            // does not spoil the result.
            co_await store()->rememberPath("deepseek_harness", found);
        } catch (const std::exception& e) {
            kDshHostLog.w("path not remembered", e);
        }
        co_return found;
    }
    if (paths.remembered && isExecutableFile(*paths.remembered)) co_return QString(*paths.remembered);
    co_return std::nullopt;
}

Task<std::optional<QString>> DeepseekHarnessHost::startCommand() const
{
    auto resolving = resolveExecutable();
    const std::optional<QString> executable = co_await std::move(resolving);
    if (executable) co_return quotedStartCommand(*executable);
    // The folder suggests that the harness was used here before, although no program was found, so
    // the npx form is offered.
    if (dshHomeExists()) co_return QString("npx @deepseek-ai/dsh web");
    co_return std::nullopt;
}

QCoro::Task<HostTurn> DeepseekHarnessHost::run(HostRunRequest request) const
{
    const QUrl base = dshAttachBase();
    std::shared_ptr<DshInstance> instance;
    try {
        // The turn's surface is adopted only once it holds the instance: a turn still running
        // keeps the relay pointed at its own surface.
        auto ensuring = DshInstances::ensure(base, std::nullopt);
        instance = co_await std::move(ensuring);
    } catch (const std::exception& e) {
        co_return dshFailure(dshErrorText(e));
    }
    // A null instance means that nothing is listening; a harness that answers wrongly arrives as
    // an exception above.
    if (!instance) co_return dshFailure("no dsh listening at " + base.toString());

    auto turn = std::make_shared<DshTurnRun>();
    turn->instance = instance;
    turn->rpc = instance->rpcClient();
    // Taken before the queue, so waiting uses up the turn's own time: of 60 s, a wait of 20 s
    // leaves at most 40 s for the reply.
    const int64_t deadline = Clock::current().nowMs() + request.timeout.count();
    turn->ticket = instance->turns().join();
    // Made right after joining, so each return below gives the place back.
    DshTurnSlot slot(turn);
    std::weak_ptr<DshTurnRun> weakTurn = turn;
    // Handed out before the wait, so a turn that is still queued can be cancelled too.
    if (request.onCancelable) request.onCancelable([weakTurn] { dshCancelTurn(weakTurn); });
    if (!turn->ticket->granted.isCompleted()) {
        TimerHandle waitLimit = Clock::current().schedule(request.timeout.count(), [weakTurn] {
            const std::shared_ptr<DshTurnRun> waiting = weakTurn.lock();
            if (!waiting || waiting->granted) return;
            // Must be set before leaving, because leaving ends the wait and run then reads the
            // flag to choose between a timeout and a cancel.
            waiting->waitTimedOut = true;
            waiting->instance->turns().leave(waiting->ticket);
        });
        auto queued = turn->ticket->granted.future();
        const bool granted = co_await std::move(queued);
        if (!granted) {
            if (turn->waitTimedOut) {
                HostTurn late;
                late.failure = HostTurnFailure::timeout;
                co_return late;
            }
            co_return dshFailure("turn ended: cancelled");
        }
    }
    turn->granted = true;
    // Catches a cancel that came between the grant and this point. There was no session to cancel
    // then, so stopping here keeps one from being created.
    if (turn->cancelled) co_return dshFailure("turn ended: cancelled");

    // Declared after the slot and so destroyed before it: archiving is started first, then the
    // next turn gets the place.
    DshArchiveOnExit archive(turn);
    std::optional<HostAdvisory> advisory;
    try {
        // Needs the granted place, because the relay serves one surface at a time and a running
        // turn may still be using it.
        instance->adoptSurface(request.toolSurface);
        if (request.toolSurface) {
            auto readying = instance->toolSurfaceReady();
            bool loaded = co_await std::move(readying);
            // A tool list the relay already holds needs no further wait. Otherwise loaded becomes
            // false when the sync misses its limit, and the turn runs on with an advisory.
            if (loaded && !instance->relay().holdsToolList()) {
                auto syncing = instance->relay().waitToolsSynced(kDshToolSyncLimit);
                loaded = co_await std::move(syncing);
            }
            if (!loaded) advisory = HostAdvisory{HostAdvisoryKind::toolSurfaceNotMounted, QString("dsh")};
        }

        auto creating = turn->rpc->call("session.create", Json{{"cwd", request.cwd.toStdString()}});
        const Json created = co_await std::move(creating);
        const std::optional<QString> sessionId = dshText(created, "sessionId");
        if (!sessionId || sessionId->isEmpty()) co_return dshFailure("session.create returned no sessionId");
        // Stored at once, before any further await, so that a cancel or a failure from here on
        // knows the session.
        turn->sessionId = sessionId;
        const QString id = *sessionId;

        auto overriding = dshApplyModelOverride(turn->rpc, id, request.model, request.reasoningEffort);
        co_await std::move(overriding);
        // Covers a cancel that arrived while the session was being created, when there was no id
        // to send. If the cancel came during the model selection, it was already sent and the call
        // below returns at once.
        if (turn->cancelled) {
            auto cancelling = dshCancelSession(turn);
            co_await std::move(cancelling);
            co_return dshFailure("turn ended: cancelled", id);
        }

        // The channel is opened and listened to before the prompt is sent; in the other order the
        // first frames of the reply could be missed.
        auto connecting = instance->mux();
        std::shared_ptr<DshMuxChannel> channel = co_await std::move(connecting);
        auto collector = std::make_shared<DshTurnCollector>();
        collector->sessionId = id;
        collector->rpc = turn->rpc;
        collector->instance = instance;
        collector->onActivity = request.onActivity;
        collector->onApproval = request.onApproval;
        collector->listen(channel);

        const Json prompt{{"sessionId", id.toStdString()},
                          {"mode", "queue"},
                          {"content", Json::array({Json{{"type", "text"}, {"text", composeBody(request).toStdString()}}})}};
        auto prompting = turn->rpc->call("session.prompt", prompt);
        co_await std::move(prompting);

        // A deadline that has already passed gives 0, not a negative delay, so the limit fires at
        // the next chance.
        const int64_t remaining = std::max<int64_t>(0, deadline - Clock::current().nowMs());
        std::weak_ptr<DshTurnCollector> weakCollector = collector;
        TimerHandle limit = Clock::current().schedule(remaining, [weakCollector] {
            const std::shared_ptr<DshTurnCollector> running = weakCollector.lock();
            if (!running || running->outcome.isCompleted()) return;
            // Set before settle, since completing the outcome may resume run, which reads this
            // flag.
            running->timedOut = true;
            running->settle(QStringLiteral("timeout"));
        });
        auto collecting = collector->outcome.future();
        const DshTurnOutcome outcome = co_await std::move(collecting);
        limit.cancel();

        if (collector->timedOut) {
            // The harness does not know of this limit, so it is told to stop the session before
            // the timeout is returned.
            auto cancelling = dshCancelSession(turn);
            co_await std::move(cancelling);
            HostTurn late;
            late.failure = HostTurnFailure::timeout;
            late.sessionId = id;
            co_return late;
        }
        // Any other reason is a failure, including the collector's own, such as "stream closed".
        // The harness may still be working then, so a cancel goes out unless the owner's cancel
        // already did.
        if (outcome.reason != QLatin1String("completed")) {
            auto cancelling = dshCancelSession(turn);
            co_await std::move(cancelling);
            HostTurn ended = dshFailure("turn ended: " + outcome.reason, id);
            ended.advisory = advisory;
            co_return ended;
        }
        HostTurn done;
        done.sessionId = id;
        // A reply without text still returns the session id, with text and advisory left at their
        // defaults.
        if (outcome.text && !outcome.text->isEmpty()) {
            done.text = outcome.text;
            done.advisory = advisory;
        }
        co_return done;
    } catch (const std::exception& e) {
        // The harness unreachable, a time-out, a reply that is not JSON: still a turn value.
        co_return dshFailure(dshErrorText(e), turn->sessionId);
    }
}

// Goes through the checks in order and reports a fresh state after each step. A failed harness or
// login check marks the later ones as skipped and ends the check-up, as they depend on it; a
// failed tool surface check leaves the earlier results standing.
Task<HostCheckup> DeepseekHarnessHost::checkup(std::function<void(const HostCheckup&)> onProgress,
                                               ToolSurfaceProber* toolSurface) const
{
    HostCheckup state = HostCheckup::pending();
    // The one place where the state changes, so the value returned at the end is the last one the
    // progress callback saw.
    auto report = [&](HostCheckup next) {
        state = std::move(next);
        if (onProgress) onProgress(state);
    };
    report(state);
    const QUrl base = dshAttachBase();
    std::shared_ptr<DshInstance> instance;
    try {
        auto ensuring = DshInstances::ensure(base, std::nullopt);
        instance = co_await std::move(ensuring);
    } catch (const std::exception& e) {
        // Carries no hint, unlike the silent harness below. probe relies on that difference to
        // tell a harness that failed from one that is not running.
        report(state.withCheck(dshCheck(HostCheckKind::executable, HostCheckStatus::fail, dshErrorText(e))));
        report(state.skippingAfter(HostCheckKind::executable));
        co_return state;
    }
    if (!instance) {
        auto working = startCommand();
        const std::optional<QString> command = co_await std::move(working);
        report(state.withCheck(dshCheck(HostCheckKind::executable, HostCheckStatus::fail, "no dsh listening at " + base.toString(),
                                        dshSilenceHint(command))));
        report(state.skippingAfter(HostCheckKind::executable));
        co_return state;
    }
    report(state.withCheck(dshCheck(HostCheckKind::executable, HostCheckStatus::pass, base.toString()), instance->version()));

    try {
        auto listing = instance->rpc().call("llm.providers", Json::object());
        const Json providers = co_await std::move(listing);
        // The harness has no login of its own to test here; an active model provider stands in for
        // it.
        if (!dshHasActiveProvider(providers)) {
            report(state.withCheck(dshCheck(HostCheckKind::login, HostCheckStatus::fail, kDshNoProvider)));
            report(state.skippingAfter(HostCheckKind::login));
            co_return state;
        }
    } catch (const std::exception& e) {
        report(state.withCheck(dshCheck(HostCheckKind::login, HostCheckStatus::fail, dshErrorText(e))));
        report(state.skippingAfter(HostCheckKind::login));
        co_return state;
    }
    report(state.withCheck(dshCheck(HostCheckKind::login, HostCheckStatus::pass)));
    // This check-up sends neither a network test nor a trial prompt, so both entries are closed as
    // skipped.
    report(state.withCheck(dshCheck(HostCheckKind::connectivity, HostCheckStatus::skipped)));
    report(state.withCheck(dshCheck(HostCheckKind::roundTrip, HostCheckStatus::skipped)));

    try {
        auto observing = dshObserveToolSurface(instance, toolSurface);
        const std::optional<ToolSurfaceObservation> observation = co_await std::move(observing);
        report(state.withCheck(toolSurfaceCheck(observation, true)));
    } catch (const std::exception& e) {
        report(state.withCheck(dshCheck(HostCheckKind::toolSurface, HostCheckStatus::fail, dshErrorText(e))));
    }
    co_return state;
}

QCoro::Task<HostProbe> DeepseekHarnessHost::probe() const
{
    try {
        // Without a prober no surface is lent, so the probe does not wait in the queue behind a
        // running turn.
        auto checking = checkup(nullptr, nullptr);
        const HostCheckup result = co_await std::move(checking);
        // A harness that cannot be asked (another user's port, say) is a failure, not a missing program.
        const HostCheck& program = result.byKind(HostCheckKind::executable);
        // A failure with a hint means a program to install or start, and goes on to the usual
        // projection.
        if (program.status == HostCheckStatus::fail && !program.hint)
            co_return HostProbe{HostProbeState::failed, std::nullopt, program.detail};
        co_return projectToProbe(result);
    } catch (const std::exception& e) {
        co_return HostProbe{HostProbeState::failed, std::nullopt, QString::fromUtf8(e.what())};
    }
}

// Gives none when no harness is listening, when the request fails and when the catalogue is empty,
// so a returned catalogue has at least one model.
Task<std::optional<DshModelCatalog>> DeepseekHarnessHost::listModels() const
{
    try {
        auto ensuring = DshInstances::ensure(dshAttachBase(), std::nullopt);
        const std::shared_ptr<DshInstance> instance = co_await std::move(ensuring);
        if (!instance) co_return std::nullopt;
        auto listing = instance->rpc().call("llm.models", Json::object());
        const Json value = co_await std::move(listing);
        DshModelCatalog catalog = dshModelCatalogOf(value);
        if (catalog.models.isEmpty()) co_return std::nullopt;
        co_return catalog;
    } catch (const std::exception& e) {
        kDshHostLog.w("model catalogue unavailable", e);
        co_return std::nullopt;
    }
}
