/*
 * Switches away mode on or off and, while it is on, sends a periodic report of active sessions for
 * a scope. apply() works in a fixed order: the flag, the saved state, the report timers, a note to
 * the live sessions, the pipes, and a publish at the end. The timers run report(), which reads
 * session transcripts on a worker and sends one text over the scope's link. away_ joins the two
 * halves, since startReporting() arms nothing while it is false.
 */
#include "app/features/local_agents/logic/machine_channel/machine_away_mode.h"

#include "app/features/local_agents/logic/machine_channel/machine_channel_link.h"
#include "app/features/local_agents/logic/machine_channel/machine_inbox.h"
#include "platform/async/fire_and_forget.h"
#include "platform/async/worker.h"
#include "platform/log/logger.h"

#include <chrono>

namespace {

constexpr Logger kMachineAwayLog("machine_channel.runtime");

const QString kAwayText = QStringLiteral(
    "Your partner has stepped away from this computer. Until they say they are back: ask over the Halvorn channel at "
    "decision points, notify at milestones, and never end the work in silence.");
const QString kBackText = QStringLiteral("Your partner is back at this computer.");

} // namespace

MachineAwayMode::MachineAwayMode(MachineAwayModeDeps deps) : deps_(std::move(deps)) {}

Task<int> MachineAwayMode::apply(bool away, QString sessionId)
{
    if (away_ == away) co_return 0;
    // Set before the timers are restarted, because startReporting reads it: on return the old
    // timers are cancelled and no new ones are armed.
    away_ = away;
    deps_.persist();
    for (const QString& scope : deps_.scopes()) restartReporting(scope);
    const QString text = away ? kAwayText : kBackText;
    const int told = co_await tellSessions(text, sessionId);
    if (away && !sessionId.isEmpty()) {
        Task<void> acquiring = deps_.acquirePipeFor(sessionId);
        co_await acquiring;
    } else if (!away) {
        Task<void> releasing = deps_.releaseAllPipes();
        co_await releasing;
    }
    deps_.publish();
    co_return told;
}

Task<int> MachineAwayMode::tellSessions(QString text, QString excludedId)
{
    const QList<PresentSession> live = co_await deps_.presence->live();
    int told = 0;
    for (const PresentSession& s : live) {
        if (s.id == excludedId) continue;
        deps_.inbox->leaveFor(s.id, text);
        ++told;
    }
    co_return told;
}

void MachineAwayMode::startReporting(const QString& scope)
{
    const auto agent = deps_.agentOf(scope);
    if (!agent || !away_ || !agent->settings.reportInterval) return;
    const int64_t intervalMs = std::chrono::duration_cast<std::chrono::milliseconds>(*agent->settings.reportInterval).count();
    // The timer holds a weak lifeline, so it does not keep the owner alive, and `this` is touched
    // only after the lock succeeds.
    const std::weak_ptr<void> weak = deps_.lifeline();
    agent->reportTimer = Clock::current().periodic(intervalMs, [this, weak, scope] {
        if (const std::shared_ptr<void> me = weak.lock()) fireAndForget("machine_channel.report", report(scope));
    });
}

// Cancels first, so that a changed interval replaces the old timer; startReporting may then arm
// none.
void MachineAwayMode::restartReporting(const QString& scope)
{
    if (const auto agent = deps_.agentOf(scope)) agent->reportTimer.cancel();
    startReporting(scope);
}

Task<void> MachineAwayMode::report(QString scope)
{
    // Held across the awaits below, so that `this` stays valid until the report ends.
    const std::shared_ptr<void> keep = deps_.lifeline();
    try {
        if (!deps_.agentOf(scope)) co_return;
        const QList<PresentSession> live = co_await deps_.presence->live(scope);
        const QDateTime now = Clock::current().now();
        QList<SessionReportEntry> entries;
        for (const PresentSession& s : live) {
            Task<std::optional<SessionStats>> reading = readStatsFromDisk(s);
            const std::optional<SessionStats> stats = co_await reading;
            // The limit is 600,000 ms, ten minutes: a session last active 9 minutes ago is
            // reported, one at 11 minutes is left out, and so is one without stats or a last
            // activity.
            if (!stats || !stats->lastActivity || stats->lastActivity->msecsTo(now) > kActiveWithinMs) continue;
            entries.append({s.label(), stats});
        }
        const std::optional<QString> text = composeSessionReport(entries, reportCopy_);
        // Looked up again after the awaits, since the scope may have gone while transcripts were
        // being read.
        const auto agent = deps_.agentOf(scope);
        if (!text || !agent) co_return;
        co_await agent->link->sendText(*text);
    } catch (const std::exception& e) {
        kMachineAwayLog.w("an away report was dropped", e);
    }
}

Task<std::optional<SessionStats>> MachineAwayMode::readStatsFromDisk(PresentSession session)
{
    if (!session.hostSessionId) co_return std::nullopt;
    // A long session's transcript is a large read: never on the event loop.
    const QString id = *session.hostSessionId;
    Task<std::optional<SessionStats>> reading = runOnWorker([id]() -> std::optional<SessionStats> {
        const std::optional<QString> file = findClaudeTranscript(id);
        if (!file) return std::nullopt;
        return readSessionStats(*file);
    });
    co_return co_await reading;
}
