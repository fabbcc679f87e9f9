/*
 * Holds the connections of the local agents in one list and drives their scheduled wake-ups from a
 * shared timer. Bindings come in through ensureConnected, which either updates a live connection
 * or makes, registers and connects a new one. Each timer tick walks a copy of the list; for a
 * connected agent it reads the schedule from the agent folder, then runs a due entry or a
 * heartbeat through wake. The coroutines interleave at their suspension points, so shared state is
 * changed before awaiting and looked up again afterwards. The object must be owned by a
 * shared_ptr, because its coroutines call shared_from_this.
 */
#include "app/features/local_agents/logic/runtime/local_agent_runtime.h"

#include "app/core/services/local_agent/session_chain_store.h"
#include "app/features/local_agents/logic/halvorn_dir.h"
#include "platform/async/fire_and_forget.h"
#include "platform/log/logger.h"

#include <exception>

namespace {

constexpr Logger kRuntimeLog("local_agents.runtime");

// Builds one line per missed entry from date label, time label and task; without a date label the
// line begins with the space.
QStringList missedLinesOf(const QList<ScheduleEntry>& missed)
{
    QStringList lines;
    for (const ScheduleEntry& entry : missed)
        lines.append(entry.dateLabel().value_or(QString()) + u' ' + entry.timeLabel() + QStringLiteral(" · ") + entry.task);
    return lines;
}

} // namespace

// Without a chain store a private one is made, so stop can purge without a null check.
LocalAgentRuntime::LocalAgentRuntime(LocalAgentConnectionFactory factory, std::shared_ptr<AgentConnectApi> api,
                                     HostById hostById, LocalAgentRuntimeCallbacks callbacks,
                                     std::shared_ptr<SessionChainStore> sessionChains)
    : factory_(std::move(factory)), api_(std::move(api)), hostById_(std::move(hostById)),
      callbacks_(std::move(callbacks)),
      sessionChains_(sessionChains ? std::move(sessionChains) : std::make_shared<SessionChainStore>())
{
}

LocalAgentRuntime::~LocalAgentRuntime() = default;

QString LocalAgentRuntime::agentFolderOf(const LocalAgentBinding& binding)
{
    return binding.workspaceRoot.isEmpty() ? binding.workdir : binding.workspaceRoot;
}

// The position holds until connections_ next changes, so it must not be kept across a suspension.
int LocalAgentRuntime::indexOf(const QString& agentId) const
{
    for (size_t i = 0; i < connections_.size(); ++i)
        if (connections_[i].first == agentId) return static_cast<int>(i);
    return -1;
}

// Takes the connection out of the list before it is disposed, so lookups made while the dispose is
// pending no longer find it.
LocalAgentConnectionPtr LocalAgentRuntime::takeConnection(const QString& agentId)
{
    const int at = indexOf(agentId);
    if (at < 0) return nullptr;
    LocalAgentConnectionPtr connection = std::move(connections_[at].second);
    connections_.erase(connections_.begin() + at);
    return connection;
}

LocalAgentConnectionPtr LocalAgentRuntime::connectionOf(const QString& agentId) const
{
    const int at = indexOf(agentId);
    return at < 0 ? nullptr : connections_[at].second;
}

std::optional<QDateTime> LocalAgentRuntime::nextRunFor(const QString& agentId) const
{
    // Filled in by tickOne, so an agent that has not been ticked yet reads the same as one with no
    // next run.
    return nextRuns_.value(agentId, std::nullopt);
}

std::optional<QDateTime> LocalAgentRuntime::lastTurnAt(const QString& agentId) const
{
    const LocalAgentConnectionPtr connection = connectionOf(agentId);
    return connection ? connection->lastTurnEndedAt() : std::nullopt;
}

QStringList LocalAgentRuntime::connectedAgentIds() const
{
    QStringList ids;
    for (const Entry& entry : connections_)
        if (entry.second->isRealtimeConnected()) ids.append(entry.first);
    return ids;
}

LocalAgentConnectionDeps LocalAgentRuntime::depsFor(const LocalAgentBinding& binding,
                                                    std::shared_ptr<const LocalAgentHost> host)
{
    // The runtime owns its connections, so a strong pointer inside their dependencies would form a
    // cycle that frees neither. Once the runtime is gone, the user id check answers false.
    std::weak_ptr<LocalAgentRuntime> weak = weak_from_this();
    const QString hostId = binding.hostId;
    LocalAgentConnectionDeps deps;
    deps.host = std::move(host);
    deps.api = api_;
    deps.binding = binding;
    deps.onBindingChanged = callbacks_.persistBinding;
    // Asks again at each call, so a changed setting takes effect on a live connection; without the
    // callback the answer is no.
    deps.ownerCapabilitiesAllowed = [allowed = callbacks_.serviceToolsAllowed, hostId] {
        return allowed && allowed(hostId);
    };
    deps.activityLog = callbacks_.activityLog;
    deps.isLocalAgentUserId = [weak](const QString& userId) {
        const auto runtime = weak.lock();
        return runtime && runtime->isLocalAgentUserId(userId);
    };
    deps.onInboundRecorded = callbacks_.onInboundRecorded;
    deps.routeOwnerMessage = callbacks_.routeOwnerMessage;
    deps.declaredRunCommand = callbacks_.declaredRunCommand;
    deps.effortLevels = callbacks_.effortLevels;
    deps.sessionChains = sessionChains_;
    return deps;
}

Task<void> LocalAgentRuntime::start(QList<LocalAgentBinding> bindings)
{
    // Keeps the runtime alive across the suspensions below even if its last outside owner lets go;
    // the same line in the other coroutines does the same.
    const auto self = shared_from_this();
    for (LocalAgentBinding& binding : bindings) co_await ensureConnected(std::move(binding));
}

Task<void> LocalAgentRuntime::ensureConnected(LocalAgentBinding binding)
{
    const auto self = shared_from_this();
    if (const LocalAgentConnectionPtr live = connectionOf(binding.agentId)) {
        live->adoptOwnerKnobs(binding);
        co_return;
    }
    std::shared_ptr<const LocalAgentHost> host = hostById_ ? hostById_(binding.hostId) : nullptr;
    if (!host || !factory_) co_return;
    LocalAgentConnectionPtr connection = factory_(depsFor(binding, std::move(host)));
    if (!connection) co_return;
    // Registered before connect suspends, so a second call for the same agent meanwhile finds this
    // entry and does not make another connection.
    connections_.emplace_back(binding.agentId, connection);
    syncClock();
    localAgentUserIds_.insert(binding.userId);
    try {
        co_await connection->connect();
    } catch (const std::exception& error) {
        // The connection stays registered after a failed connect: ticks pass over it while it is
        // not connected, and stop, stopAll or retainOnly still disposes it.
        kRuntimeLog.w("connect of a local agent failed", error);
    } catch (...) {
        kRuntimeLog.w("connect of a local agent failed", std::current_exception());
    }
}

Task<void> LocalAgentRuntime::disposeLogged(LocalAgentConnectionPtr connection)
{
    // A failing dispose must not leave the connections after it online.
    try {
        co_await connection->dispose();
    } catch (...) {
        kRuntimeLog.w("dispose of a local agent connection failed", std::current_exception());
    }
}

Task<void> LocalAgentRuntime::retainOnly(QSet<QString> agentIds)
{
    const auto self = shared_from_this();
    // The ids are collected first because takeConnection erases from the list being walked, and
    // the list can also change during each dispose.
    QStringList leaving;
    for (const Entry& entry : connections_)
        if (!agentIds.contains(entry.first)) leaving.append(entry.first);
    for (const QString& agentId : leaving) {
        LocalAgentConnectionPtr connection = takeConnection(agentId);
        clock_.forget(agentId);
        nextRuns_.remove(agentId);
        // Null when another call took this connection while an earlier dispose was pending.
        if (connection) co_await disposeLogged(std::move(connection));
    }
    syncClock();
}

Task<void> LocalAgentRuntime::stop(QString agentId)
{
    const auto self = shared_from_this();
    // Connection, user id, clock and next run all go before the first suspension, so a tick
    // running meanwhile no longer wakes this agent.
    LocalAgentConnectionPtr connection = takeConnection(agentId);
    if (connection) localAgentUserIds_.remove(connection->binding().userId);
    clock_.forget(agentId);
    nextRuns_.remove(agentId);
    syncClock();
    if (connection) co_await disposeLogged(std::move(connection));
    // Purged after the dispose, so chain entries written while the connection closes go too. This
    // runs even when the agent had no connection.
    co_await sessionChains_->purge(agentId);
}

Task<void> LocalAgentRuntime::stopAll()
{
    const auto self = shared_from_this();
    // The list is emptied before the first dispose, so a connection registered while these are
    // closing is left alone.
    std::vector<Entry> snapshot = std::move(connections_);
    connections_.clear();
    clock_.clear();
    nextRuns_.clear();
    syncClock();
    for (Entry& entry : snapshot) co_await disposeLogged(std::move(entry.second));
}

Task<std::optional<QString>> LocalAgentRuntime::setModel(QString agentId, std::optional<QString> model)
{
    // This copy of the pointer keeps the connection alive during the change even if stop removes
    // it from the list.
    const LocalAgentConnectionPtr connection = connectionOf(agentId);
    if (!connection) co_return QString(kAgentOffline);
    co_return co_await connection->trySetModel(std::move(model));
}

Task<void> LocalAgentRuntime::savePersona(QString agentFolder, QString persona)
{
    const auto self = shared_from_this();
    // Written first, because the reload makes each connection read the persona again.
    HalvornDir::writePersona(agentFolder, persona);
    co_await reloadPersona(std::move(agentFolder));
}

Task<void> LocalAgentRuntime::reloadPersona(QString agentFolder)
{
    const auto self = shared_from_this();
    std::vector<Task<void>> running;
    // The tasks are gathered before the first await, since the list could change during a
    // suspension and break this loop.
    for (const Entry& entry : connections_)
        if (agentFolderOf(entry.second->binding()) == agentFolder) running.push_back(entry.second->ensureWorkspace());
    for (Task<void>& reload : running) {
        // Caught per task, so one failing agent does not keep the others from being awaited.
        try {
            co_await reload;
        } catch (...) {
            kRuntimeLog.w("persona reload of a local agent failed", std::current_exception());
        }
    }
}

// Starts the timer with the first connection and cancels it with the last, so it has to be called
// after connections_ changes.
void LocalAgentRuntime::syncClock()
{
    if (!connections_.empty() && !tickTimer_.active()) {
        // The timer is a member of the runtime; a weak pointer keeps it from holding its owner
        // alive.
        std::weak_ptr<LocalAgentRuntime> weak = weak_from_this();
        const auto fire = [weak] {
            if (const auto runtime = weak.lock()) fireAndForget("local_agents.tick", runtime->tick());
        };
        tickTimer_ = Clock::current().periodic(kTickMs, fire);
        // The first tick comes at once instead of after 60 seconds.
        fire();
    } else if (connections_.empty() && tickTimer_.active()) {
        tickTimer_.cancel();
    }
}

// Comparing the pointer as well as the id matters after a suspension: an agent stopped and added
// again has the same id but a new connection, and the old one must not be woken.
bool LocalAgentRuntime::stillTickable(const LocalAgentConnectionPtr& connection) const
{
    const int at = indexOf(connection->binding().agentId);
    return at >= 0 && connections_[at].second == connection && connection->isRealtimeConnected();
}

Task<void> LocalAgentRuntime::tick()
{
    const auto self = shared_from_this();
    const QDateTime now = Clock::current().now();
    // Turns are awaited inside the loop, so it walks a copy; the shared pointers keep removed
    // connections valid until stillTickable skips them.
    std::vector<LocalAgentConnectionPtr> snapshot;
    for (const Entry& entry : connections_) snapshot.push_back(entry.second);
    for (const LocalAgentConnectionPtr& connection : snapshot) {
        if (!stillTickable(connection)) continue;
        const LocalAgentBinding binding = connection->binding();
        try {
            // Ticks can overlap, since the timer does not wait for turns. During a five-minute
            // turn, later ticks find the agent waking and start no second turn for it.
            if (clock_.isWaking(binding.agentId)) {
                // What comes due while the agent is busy waits for its wake-up to end.
                clock_.takeDue(binding.agentId, HalvornDir::readSchedule(agentFolderOf(binding)), now);
                continue;
            }
            co_await tickOne(connection, now);
        } catch (...) {
            kRuntimeLog.w("schedule tick of a local agent failed", std::current_exception());
        }
    }
}

Task<void> LocalAgentRuntime::tickOne(LocalAgentConnectionPtr connection, QDateTime now)
{
    const LocalAgentBinding binding = connection->binding();
    const QString agentId = binding.agentId;
    const QString folder = agentFolderOf(binding);
    AgentSchedule schedule = HalvornDir::readSchedule(folder);
    const QList<ScheduleEntry> stale = schedule.staleOnceAt(now);
    if (!stale.isEmpty()) {
        Task<std::optional<AgentSchedule>> dropping = dropEntries(folder, stale);
        std::optional<AgentSchedule> updated = co_await std::move(dropping);
        // When dropping gives no updated schedule, the one read above serves this tick.
        if (updated) schedule = std::move(*updated);
    }
    nextRuns_.insert(agentId, schedule.nextRunAfter(now));
    // Collected here but marked as told in wake. With nothing due and no heartbeat, the function
    // returns and they stay untold for a later tick.
    const QList<ScheduleEntry> missed = clock_.untoldMissed(agentId, schedule, now);
    std::optional<ScheduleEntry> due = clock_.takeDue(agentId, schedule, now);
    if (!due) {
        // A heartbeat is considered only when no entry is due; the absent task is what marks the
        // turn as one.
        if (!clock_.takeHeartbeat(agentId, binding.heartbeatMinutes, now)) co_return;
        try {
            Task<void> waking = wake(connection, missed, std::nullopt);
            co_await std::move(waking);
        } catch (...) {
            kRuntimeLog.w("heartbeat wake of a local agent failed", std::current_exception());
        }
    } else {
        Task<void> running = runDue(connection, missed, std::move(*due), now);
        co_await std::move(running);
    }
    // Entries that came due during the wake, or that share its minute, run one after another.
    while (stillTickable(connection)) {
        // Time and schedule are read afresh each round, because the turn before may have taken
        // minutes and the file may have changed. The missed list is empty here, as the first wake
        // already told it.
        const QDateTime at = Clock::current().now();
        std::optional<ScheduleEntry> next = clock_.takeDue(agentId, HalvornDir::readSchedule(folder), at);
        if (!next) break;
        Task<void> running = runDue(connection, QList<ScheduleEntry>(), std::move(*next), at);
        co_await std::move(running);
    }
}

Task<void> LocalAgentRuntime::runDue(LocalAgentConnectionPtr connection, QList<ScheduleEntry> missed,
                                     ScheduleEntry entry, QDateTime now)
{
    const QString agentId = connection->binding().agentId;
    // Held rather than handled at once, because the clean-up below awaits, which C++ does not
    // allow inside a catch block.
    std::exception_ptr failure;
    try {
        Task<void> waking = wake(connection, std::move(missed), entry.task);
        co_await std::move(waking);
    } catch (...) {
        failure = std::current_exception();
    }
    if (entry.repeat == ScheduleRepeat::once) {
        // A one-off goes after its wake-up even when that failed.
        QList<ScheduleEntry> dropped;
        dropped.append(entry);
        Task<std::optional<AgentSchedule>> dropping = dropEntries(agentFolderOf(connection->binding()), dropped);
        std::optional<AgentSchedule> updated = co_await std::move(dropping);
        if (updated) {
            if (std::optional<QDateTime> next = updated->nextRunAfter(now)) nextRuns_.insert(agentId, next);
        }
    }
    // Logged and not rethrown, so the loop in tickOne goes on to the next due entry.
    if (failure) kRuntimeLog.w("scheduled wake of a local agent failed", failure);
}

Task<void> LocalAgentRuntime::wake(LocalAgentConnectionPtr connection, QList<ScheduleEntry> missed,
                                   std::optional<QString> task)
{
    const QString agentId = connection->binding().agentId;
    // From here until endWake, other ticks leave this agent alone.
    clock_.beginWake(agentId);
    // Told before the turn runs, so a failing turn does not repeat the notice.
    clock_.markMissedTold(agentId, missed);
    std::exception_ptr failure;
    try {
        Task<void> turn = connection->runScheduled(std::move(task), missedLinesOf(missed));
        co_await std::move(turn);
    } catch (...) {
        // Kept until endWake has run; otherwise a failed turn would leave the agent marked as
        // waking and later ticks would keep skipping it. The callers log the rethrown failure.
        failure = std::current_exception();
    }
    clock_.endWake(agentId);
    if (failure) std::rethrow_exception(failure);
}

Task<std::optional<AgentSchedule>> LocalAgentRuntime::dropEntries(QString agentFolder, QList<ScheduleEntry> entries)
{
    return dropScheduleEntries(std::move(agentFolder), std::move(entries));
}
