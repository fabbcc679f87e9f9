/*
 * Sends the greeting and the pipe offers, with the outside work done through the functions in
 * deps_. A pipe offer starts either from repeated quoting or from a registration that matches the
 * last spawn, and both paths meet in postPipeSuggest, whose card answers into
 * onPipeSuggestDecision. Per-scope flags in the preference store remember greetings and refusals,
 * while the quote counts, open cards and last spawn live in memory. Coroutines hold the lifeline
 * while suspended; callbacks that may come much later hold it weakly.
 */
#include "app/features/local_agents/logic/machine_channel/machine_greetings.h"

#include "app/features/local_agents/logic/machine_channel/machine_channel_controller.h"
#include "app/features/local_agents/logic/machine_channel/machine_channel_link.h"
#include "app/features/local_agents/logic/machine_channel/machine_project_history.h"
#include "app/features/local_agents/logic/machine_channel/session_presence.h"
#include "app/l10n/app_localizations.h"
#include "platform/async/fire_and_forget.h"
#include "platform/log/logger.h"
#include "platform/prefs/preference_store.h"

namespace {

constexpr Logger kMachineGreetingsLog("machine_channel.greetings");

// A store that cannot be read counts as set: nothing is sent twice.
bool machineFlagSet(const std::shared_ptr<PreferenceStore>& prefs, const QString& key)
{
    if (!prefs) return true;
    try {
        return prefs->getBool(key).value_or(false);
    } catch (const std::exception&) {
        return true;
    }
}

void setMachineFlag(const std::shared_ptr<PreferenceStore>& prefs, const QString& key)
{
    if (!prefs) return;
    try {
        prefs->setBool(key, true);
    } catch (const std::exception& e) {
        kMachineGreetingsLog.w("a machine channel flag was not stored", e);
    }
}

} // namespace

QString machineScopedPreferenceKey(const QString& key, const QString& scope)
{
    // For example, key "machine_channel_greeted" with scope "work" gives
    // "machine_channel_greeted_work".
    return scope.isEmpty() ? key : key + QLatin1Char('_') + scope;
}

MachineGreetings::MachineGreetings(MachineGreetingsDeps deps) : deps_(std::move(deps)) {}

std::shared_ptr<MachineChannelLink> MachineGreetings::linkOf(const QString& scope) const
{
    const auto agent = deps_.agentOf(scope);
    return agent ? agent->link : nullptr;
}

void MachineGreetings::forgetScope(const QString& scope)
{
    // Clears the in-memory state; the stored greeting and decline flags are not touched here. The
    // last spawn is shared by all scopes, so it is dropped only when it belongs to this one.
    pipeSuggestions_.erase(scope);
    pipeSuggestionOpen_.erase(scope);
    if (lastSpawn_ && lastSpawn_->scope == scope) lastSpawn_.reset();
}

bool MachineGreetings::alreadyGreeted(const QString& scope) const
{
    return machineFlagSet(deps_.prefs, machineScopedPreferenceKey(QString::fromLatin1(kMachineGreetedKey), scope));
}

Task<void> MachineGreetings::greetOnce(QString scope)
{
    // Held for the whole coroutine, since this is used again after each suspension.
    const std::shared_ptr<void> keep = deps_.lifeline();
    // A main agent being set up changes the greeting into its introduction.
    Task<void> settling = deps_.mainAgentSettled(scope);
    co_await settling;
    try {
        const QString key = machineScopedPreferenceKey(QString::fromLatin1(kMachineGreetedKey), scope);
        // Read after the wait, so a flag set in the meantime still stops a second greeting.
        if (machineFlagSet(deps_.prefs, key)) co_return;
        const auto agent = deps_.agentOf(scope);
        const std::shared_ptr<MachineChannelController> controller = agent ? agent->controller : nullptr;
        if (!controller) co_return;
        Task<void> greeting = controller->sendGreeting();
        co_await greeting;
        // Set after the send has finished without throwing; an exception skips this line, and the
        // next call tries again.
        setMachineFlag(deps_.prefs, key);
    } catch (const std::exception& e) {
        kMachineGreetingsLog.w("the greeting waits for the next activation", e);
    }
}

QString MachineGreetings::sessionLabelOf(const QString& sessionId) const
{
    const std::optional<PresentSession> s = deps_.presence->byId(sessionId);
    // A session that presence doesn't know is shown by its raw id.
    return s ? s->label() : sessionId;
}

Task<bool> MachineGreetings::createFromOwner(QString scope, QString folder, QString task)
{
    const std::shared_ptr<void> keep = deps_.lifeline();
    const std::weak_ptr<void> weak = keep;
    // Runs when the child ends, perhaps long after this coroutine has returned, so it captures
    // copies and a weak lifeline. Exit code 0 stays silent; another code is reported if the scope
    // still has a link by then.
    auto onExit = [this, weak, scope, folder](int exitCode) {
        const std::shared_ptr<void> alive = weak.lock();
        if (!alive || exitCode == 0) return;
        const auto link = linkOf(scope);
        if (!link) return;
        fireAndForget("machine_channel.create_died",
                      sendTextQuietly(link, appL10n().machineChannelCreateDied(projectLabelOf(folder)), kMachineGreetingsLog,
                                      "the exit of a new session was not told"));
    };
    Task<WakeOutcome> creating = deps_.createSessionIn(folder, task, onExit);
    const WakeOutcome outcome = co_await creating;
    // A folder that no longer exists is taken out of this scope's project history, so it isn't
    // kept as a choice.
    if (outcome == WakeOutcome::dirMissing) deps_.projects->remove(folder, scope);
    if (outcome != WakeOutcome::created) co_return false;
    // Remembers one spawn at a time: a later creation replaces it. onSessionRegistered compares
    // against this record.
    lastSpawn_ = LastSpawn{Clock::current().nowMs(), folder, scope};
    co_return true;
}

void MachineGreetings::onSessionRegistered(const QString& sessionId, const QString& cwd, const QString& scope)
{
    // The folder is compared as an exact string, so the registered cwd must be spelled the same as
    // the folder that was asked for.
    if (!lastSpawn_ || lastSpawn_->folder != cwd || lastSpawn_->scope != scope) return;
    const LastSpawn spawn = *lastSpawn_;
    // Used up before the age check, so one spawn answers for at most one registration, and a
    // registration that comes too late clears it as well.
    lastSpawn_.reset();
    if (Clock::current().nowMs() - spawn.atMs > kMachineSpawnClaimWindowMs) return;
    // The lambda captures nothing and takes its values as parameters. Parameters are copied into
    // the coroutine frame, while captures would be gone once the lambda object is destroyed with
    // the coroutine still suspended.
    auto run = []([[maybe_unused]] std::shared_ptr<void> keep, MachineGreetings* me, QString scope, QString sessionId,
                  QString folder) -> Task<void> {
        try {
            const QString question = appL10n().machineChannelPipeSuggestSpawnQuestion(projectLabelOf(folder));
            Task<bool> posting = me->postPipeSuggest(scope, sessionId, question, /*skipDeclineBookkeeping=*/true);
            co_await posting;
        } catch (const std::exception& e) {
            kMachineGreetingsLog.w("a pipe suggestion for a new session was not posted", e);
        }
    };
    fireAndForget("machine_channel.spawn_suggest", run(deps_.lifeline(), this, scope, sessionId, spawn.folder));
}

void MachineGreetings::onSessionAddressed(const QString& scope, const QString& sessionId)
{
    if (!deps_.away()) return;
    const int64_t now = Clock::current().nowMs();
    const auto it = pipeSuggestions_.find(scope);
    int count = 1;
    // The window runs from the latest quote, not the first. Quotes of one session at 0 and 9
    // minutes count 1, then 2; a gap of exactly 600,000 ms, or another session quoted in between,
    // starts again at 1.
    if (it != pipeSuggestions_.end() && it->second.sessionId == sessionId && now - it->second.atMs < kSuggestWindowMs)
        count = it->second.count + 1;
    pipeSuggestions_[scope] = PipeSuggestion{now, count, sessionId};
    if (count < 2) return;
    auto run = []([[maybe_unused]] std::shared_ptr<void> keep, MachineGreetings* me, QString scope, QString sessionId) -> Task<void> {
        try {
            const QString question = appL10n().machineChannelPipeSuggestQuestion(me->sessionLabelOf(sessionId));
            Task<bool> posting = me->postPipeSuggest(scope, sessionId, question, false);
            // The count is cleared once a card is up. If none was posted the entry stays, so
            // another quote within the window tries again.
            if (co_await posting) me->pipeSuggestions_.erase(scope);
        } catch (const std::exception& e) {
            kMachineGreetingsLog.w("a pipe suggestion was not posted", e);
        }
    };
    fireAndForget("machine_channel.pipe_suggest", run(deps_.lifeline(), this, scope, sessionId));
}

Task<bool> MachineGreetings::postPipeSuggest(QString scope, QString sessionId, QString question, bool skipDeclineBookkeeping)
{
    const std::shared_ptr<void> keep = deps_.lifeline();
    const auto agent = deps_.agentOf(scope);
    // One open card per scope; a scope without an agent has nowhere to post.
    if (!agent || pipeSuggestionOpen_.count(scope)) co_return false;
    Task<QList<MachinePipe>> listing = deps_.pipesOf(scope);
    const QList<MachinePipe> pipes = co_await listing;
    if (!pipes.isEmpty()) co_return false;
    // An earlier refusal blocks offers that come from quoting, but not the offer for a session the
    // owner has just started.
    if (!skipDeclineBookkeeping &&
        machineFlagSet(deps_.prefs, machineScopedPreferenceKey(QString::fromLatin1(kMachinePipePromptDeclinedKey), scope)))
        co_return false;
    // Checked again because another call may have opened a card while the pipes were being listed.
    if (pipeSuggestionOpen_.count(scope)) co_return false;
    // Claimed before the post suspends, so an overlapping call sees it. A failed post or the
    // owner's decision releases it.
    pipeSuggestionOpen_.insert(scope);
    const std::weak_ptr<void> weak = keep;
    MachineDecisionHandler handler = [this, weak, scope, sessionId](MachineDecision d) -> Task<QString> {
        const std::shared_ptr<void> alive = weak.lock();
        if (!alive) co_return QString();
        Task<void> deciding = onPipeSuggestDecision(d, scope, sessionId);
        co_await deciding;
        co_return QString();
    };
    // The order matters: onPipeSuggestDecision reads index 1 as the refusal.
    const QStringList options{appL10n().machineChannelPipeSuggestAccept(), appL10n().machineChannelPipeSuggestDecline()};
    Task<std::optional<QString>> posting = agent->controller->postDecision(
        QStringLiteral("pipe_suggest"), std::move(handler), options, kMachinePipeCardPatienceMs, question, QString(),
        QStringLiteral("halvorn"));
    const std::optional<QString> failed = co_await posting;
    // A returned value means the card was not posted; an empty optional is success.
    if (failed) {
        pipeSuggestionOpen_.erase(scope);
        co_return false;
    }
    co_return true;
}

Task<void> MachineGreetings::onPipeSuggestDecision(MachineDecision decision, QString scope, QString sessionId)
{
    const std::shared_ptr<void> keep = deps_.lifeline();
    // Released before the answer is looked at, so a card that timed out doesn't block later
    // offers.
    pipeSuggestionOpen_.erase(scope);
    if (decision.timedOut || !decision.choice) co_return;
    auto say = [](std::shared_ptr<MachineChannelLink> link, QString text) {
        return sendTextQuietly(std::move(link), std::move(text), kMachineGreetingsLog, "a pipe suggestion answer was not sent");
    };
    if (*decision.choice == 1) {
        // Stored for the scope, not the session, so refusing one session's offer ends the quoting
        // offers for the others in that scope too.
        setMachineFlag(deps_.prefs, machineScopedPreferenceKey(QString::fromLatin1(kMachinePipePromptDeclinedKey), scope));
        Task<void> telling = say(linkOf(scope), appL10n().machineChannelPipeSuggestDismissed());
        co_await telling;
        co_return;
    }
    // Listed again because pipes may have been added while the card was waiting, and the next
    // label depends on them.
    Task<QList<MachinePipe>> listing = deps_.pipesOf(scope);
    const QList<MachinePipe> pipes = co_await listing;
    const std::optional<QString> label = nextPipeLabel(pipes, scope);
    // The failure text stands unless a label is found, the pipe is minted and the bind succeeds,
    // so the owner gets one answer whichever step stops.
    QString text = appL10n().machineChannelPipeSuggestFailed();
    if (label) {
        const QString name = machinePipeDisplayName(*label);
        Task<PipeCreateOutcome> minting = deps_.mintPipe(scope, *label, name);
        const PipeCreateOutcome minted = co_await minting;
        if (minted.pipe) {
            Task<bool> binding = deps_.bindFromRemote(minted.pipe->creds.agentId, sessionId);
            if (co_await binding) text = appL10n().machineChannelPipeSuggestDone(name, sessionLabelOf(sessionId));
        }
    }
    Task<void> telling = say(linkOf(scope), text);
    co_await telling;
}
