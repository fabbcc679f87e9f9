// Greetings and pipe suggestions of MachineChannelRuntime: each scope is greeted once, and
// while the owner is away a session they keep reaching by quoting is offered a line of its own.
#include "app/features/local_agents/logic/machine_channel/machine_channel_link.h"
#include "app/features/local_agents/logic/machine_channel/machine_channel_runtime.h"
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

// A failed write is only logged, so the message already sent stands. The flag then stays unset,
// and a later check may let the same message through again.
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

bool MachineChannelRuntime::alreadyGreeted(const QString& scope) const
{
    return machineFlagSet(deps_.prefs, machineScopedPreferenceKey(QString::fromLatin1(kMachineGreetedKey), scope));
}

// The order is wait, check the flag, send, then set the flag. An exception from the send skips the
// last step, so the scope stays ungreeted and a later call tries again.
Task<void> MachineChannelRuntime::greetOnce(QString scope)
{
    auto self = shared_from_this();
    // A main agent being set up changes the greeting into its introduction.
    if (const auto wait = mainAgentWaits_.find(scope); wait != mainAgentWaits_.end()) {
        // The completer is copied out of the map because ensureSkillMainAgent erases the entry
        // once it has finished, while this coroutine may still be suspended on the future.
        const std::shared_ptr<Completer<void>> pending = wait->second;
        co_await pending->future();
    }
    try {
        const QString key = machineScopedPreferenceKey(QString::fromLatin1(kMachineGreetedKey), scope);
        // The flag is read after the wait, not before it, so a greeting stored in the meantime is
        // noticed.
        if (machineFlagSet(deps_.prefs, key)) co_return;
        const auto controller = controllerOf(scope);
        if (!controller) co_return;
        Task<void> greeting = controller->sendGreeting();
        co_await greeting;
        setMachineFlag(deps_.prefs, key);
    } catch (const std::exception& e) {
        kMachineGreetingsLog.w("the greeting waits for the next activation", e);
    }
}

// A session that is no longer present has no label, so its raw id stands in and the texts built
// from it still name something.
QString MachineChannelRuntime::sessionLabelOf(const QString& sessionId) const
{
    const std::optional<PresentSession> s = presence_.byId(sessionId);
    return s ? s->label() : sessionId;
}

// Returns true only when the session was created. That success is also remembered in lastSpawn_,
// which suggestForSpawnedSession later matches against the session that registers.
Task<bool> MachineChannelRuntime::createFromOwner(QString scope, QString folder, QString task)
{
    auto self = shared_from_this();
    std::weak_ptr<MachineChannelRuntime> weak = self;
    // The callback can run long after this coroutine has ended, so it holds the runtime weakly and
    // copies scope and folder. Exit code 0 is passed over in silence; another code is told to the
    // scope if it still has a link.
    auto onExit = [weak, scope, folder](int exitCode) {
        auto me = weak.lock();
        if (!me || exitCode == 0) return;
        const auto link = me->linkOf(scope);
        if (!link) return;
        fireAndForget("machine_channel.create_died",
                      sendTextQuietly(link, appL10n().machineChannelCreateDied(projectLabelOf(folder)), kMachineGreetingsLog,
                                      "the exit of a new session was not told"));
    };
    Task<WakeOutcome> creating = createSessionIn(folder, task, onExit);
    const WakeOutcome outcome = co_await creating;
    // A folder that no longer exists is dropped from the scope's projects, so the list stops
    // naming it.
    if (outcome == WakeOutcome::dirMissing) projects_.remove(folder, scope);
    if (outcome != WakeOutcome::created) co_return false;
    lastSpawn_ = LastSpawn{Clock::current().nowMs(), folder, scope};
    co_return true;
}

// Folder and scope must both equal those of the last spawn. A session that does not match leaves
// the record in place for the one that does.
void MachineChannelRuntime::suggestForSpawnedSession(const QString& sessionId, const QString& cwd, const QString& scope)
{
    if (!lastSpawn_ || lastSpawn_->folder != cwd || lastSpawn_->scope != scope) return;
    const LastSpawn spawn = *lastSpawn_;
    // The record is cleared before the age test, so one spawn is claimed at most once and a
    // registration that comes too late uses it up as well.
    lastSpawn_.reset();
    if (Clock::current().nowMs() - spawn.atMs > kSpawnClaimWindowMs) return;
    // The lambda captures nothing and takes its values as parameters, because a coroutine's
    // parameters are copied into its frame while captures would vanish with the closure. The
    // shared pointer keeps the runtime alive until the posting ends.
    auto run = [](std::shared_ptr<MachineChannelRuntime> me, QString scope, QString sessionId, QString folder) -> Task<void> {
        try {
            const QString question = appL10n().machineChannelPipeSuggestSpawnQuestion(projectLabelOf(folder));
            Task<bool> posting = me->postPipeSuggest(scope, sessionId, question, /*skipDeclineBookkeeping=*/true);
            co_await posting;
        } catch (const std::exception& e) {
            kMachineGreetingsLog.w("a pipe suggestion for a new session was not posted", e);
        }
    };
    fireAndForget("machine_channel.spawn_suggest", run(shared_from_this(), scope, sessionId, spawn.folder));
}

// Counts how often in a row the same session is reached in a scope. The first time gives 1 and
// posts nothing; a second within the window gives 2 and posts. Another session, or a longer gap,
// starts again at 1.
void MachineChannelRuntime::maybeSuggestPipe(const QString& scope, const QString& sessionId)
{
    if (!away_) return;
    const int64_t now = Clock::current().nowMs();
    const auto it = pipeSuggestions_.find(scope);
    int count = 1;
    if (it != pipeSuggestions_.end() && it->second.sessionId == sessionId && now - it->second.atMs < kPipeSuggestWindowMs)
        count = it->second.count + 1;
    // The time is renewed on each call, so the window runs from the previous message and not from
    // the first of the row.
    pipeSuggestions_[scope] = PipeSuggestion{now, count, sessionId};
    if (count < 2) return;
    auto run = [](std::shared_ptr<MachineChannelRuntime> me, QString scope, QString sessionId) -> Task<void> {
        try {
            const QString question = appL10n().machineChannelPipeSuggestQuestion(me->sessionLabelOf(sessionId));
            Task<bool> posting = me->postPipeSuggest(scope, sessionId, question, false);
            // The count is forgotten only when the card was really posted. Otherwise it stays, and
            // the next message within the window tries again.
            if (co_await posting) me->pipeSuggestions_.erase(scope);
        } catch (const std::exception& e) {
            kMachineGreetingsLog.w("a pipe suggestion was not posted", e);
        }
    };
    fireAndForget("machine_channel.pipe_suggest", run(shared_from_this(), scope, sessionId));
}

// The result tells whether a card was posted, not what the owner chose; the choice arrives later
// through the handler. A scope with a card still open, or with a pipe already, gets none.
Task<bool> MachineChannelRuntime::postPipeSuggest(QString scope, QString sessionId, QString question,
                                                  bool skipDeclineBookkeeping)
{
    auto self = shared_from_this();
    const auto agent = agentFor(scope);
    if (!agent || pipeSuggestionOpen_.count(scope)) co_return false;
    Task<QList<MachinePipe>> listing = pipesOf(scope);
    const QList<MachinePipe> pipes = co_await listing;
    if (!pipes.isEmpty()) co_return false;
    if (!skipDeclineBookkeeping &&
        machineFlagSet(deps_.prefs, machineScopedPreferenceKey(QString::fromLatin1(kMachinePipePromptDeclinedKey), scope)))
        co_return false;
    // Tested a second time because another call for this scope may have opened a card while the
    // pipes were being listed. No suspension lies between this test and the insert.
    if (pipeSuggestionOpen_.count(scope)) co_return false;
    pipeSuggestionOpen_.insert(scope);
    std::weak_ptr<MachineChannelRuntime> weak = self;
    MachineDecisionHandler handler = [weak, scope, sessionId](MachineDecision d) -> Task<QString> {
        auto me = weak.lock();
        if (!me) co_return QString();
        Task<void> deciding = me->onPipeSuggestDecision(d, scope, sessionId);
        co_await deciding;
        co_return QString();
    };
    const QStringList options{appL10n().machineChannelPipeSuggestAccept(), appL10n().machineChannelPipeSuggestDecline()};
    Task<std::optional<QString>> posting = agent->controller->postDecision(
        QStringLiteral("pipe_suggest"), std::move(handler), options, kPipeCardPatienceMs, question, QString(),
        QStringLiteral("halvorn"));
    const std::optional<QString> failed = co_await posting;
    // A value here is the failure of the posting. The open mark is taken back at once, since no
    // decision will come to clear it in onPipeSuggestDecision.
    if (failed) {
        pipeSuggestionOpen_.erase(scope);
        co_return false;
    }
    co_return true;
}

Task<void> MachineChannelRuntime::onPipeSuggestDecision(MachineDecision decision, QString scope, QString sessionId)
{
    auto self = shared_from_this();
    // Cleared before anything else, so a card that timed out also frees the scope for a later
    // suggestion. Only an explicit decline stores the flag that holds back further ones.
    pipeSuggestionOpen_.erase(scope);
    if (decision.timedOut || !decision.choice) co_return;
    auto say = [](std::shared_ptr<MachineChannelLink> link, QString text) {
        return sendTextQuietly(std::move(link), std::move(text), kMachineGreetingsLog, "a pipe suggestion answer was not sent");
    };
    // Choices count from 0 in the order of the options given to postDecision: 0 accepts, 1
    // declines.
    if (*decision.choice == 1) {
        setMachineFlag(deps_.prefs, machineScopedPreferenceKey(QString::fromLatin1(kMachinePipePromptDeclinedKey), scope));
        Task<void> telling = say(linkOf(scope), appL10n().machineChannelPipeSuggestDismissed());
        co_await telling;
        co_return;
    }
    // The pipes are listed afresh, because the owner may answer long after the card was posted and
    // the next label depends on what exists now.
    Task<QList<MachinePipe>> listing = pipesOf(scope);
    const QList<MachinePipe> pipes = co_await listing;
    const std::optional<QString> label = nextPipeLabel(pipes, scope);
    // The failure text is the starting value. It gives way to the success text only if a label was
    // found, the pipe was minted and the session was bound to it.
    QString text = appL10n().machineChannelPipeSuggestFailed();
    if (label) {
        const QString name = machinePipeDisplayName(*label);
        Task<PipeCreateOutcome> minting = mintPipe(scope, *label, name);
        const PipeCreateOutcome minted = co_await minting;
        if (minted.pipe) {
            Task<bool> binding = bindFromRemote(minted.pipe->creds.agentId, sessionId);
            if (co_await binding) text = appL10n().machineChannelPipeSuggestDone(name, sessionLabelOf(sessionId));
        }
    }
    Task<void> telling = say(linkOf(scope), text);
    co_await telling;
}
