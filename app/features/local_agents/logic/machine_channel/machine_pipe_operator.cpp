/*
 * Routes what the owner writes in the pipe conversation. A text can answer the open choice card,
 * become the first task for a picked project folder, or go to the inbox of the bound session,
 * which is then woken. With nothing bound or picked, it leads to a new card. At most one card is
 * open, described by the ask fields, and a timer reports once when messages stay in the inbox. The
 * object must be owned by a shared_ptr, because its coroutines hold on to it through
 * shared_from_this.
 */
#include "app/features/local_agents/logic/machine_channel/machine_pipe_operator.h"

#include "app/core/models/agent_ask.h"
#include "app/features/local_agents/logic/connection/permission_policy.h"
#include "app/features/local_agents/logic/machine_channel/machine_channel_controller.h"
#include "app/features/local_agents/logic/machine_channel/machine_inbox.h"
#include "app/l10n/app_localizations.h"
#include "platform/async/fire_and_forget.h"
#include "platform/log/logger.h"

namespace {

constexpr Logger kPipeOperatorLog("machine_channel.pipe_operator");

} // namespace

QString PipeOperatorCopy::connectAsk() const { return appL10n().machineChannelPipeConnectAsk(); }
QString PipeOperatorCopy::projectAsk() const { return appL10n().machineChannelPipeProjectAsk(); }
QString PipeOperatorCopy::replyHint() const { return appL10n().machineChannelReplyHint(); }
QString PipeOperatorCopy::spawnOption() const { return appL10n().machineChannelPipeSpawnOption(); }
QString PipeOperatorCopy::connectSkip() const { return appL10n().machineChannelPipeConnectSkip(); }
QString PipeOperatorCopy::projectPicked(const QString& p) const { return appL10n().machineChannelPipeProjectPicked(p); }
QString PipeOperatorCopy::spawnStarted(const QString& p) const { return appL10n().machineChannelPipeSpawnStarted(p); }
QString PipeOperatorCopy::spawnFailed(const QString& p) const { return appL10n().machineChannelPipeSpawnFailed(p); }
QString PipeOperatorCopy::idleGuide(const QString& n) const { return appL10n().machineChannelPipeIdleGuide(n); }
QString PipeOperatorCopy::sessionGone(const QString& n) const { return appL10n().machineChannelPipeSessionGone(n); }
QString PipeOperatorCopy::deliveryStalled() const { return appL10n().machineChannelPipeDeliveryStalled(); }

// Options are numbered from 1, so options A and B become "1. A" and "2. B" between the title and
// the hint. The marker goes last and carries the card's id, the number of options and the
// lifetime, so that a reply can name the card it answers.
QString renderPipeChoiceCard(const QString& title, const QString& hint, const QString& askId, const QStringList& options,
                             int64_t lifetimeS)
{
    QStringList lines{title, QString()};
    for (int i = 0; i < options.size(); ++i) lines << QStringLiteral("%1. %2").arg(i + 1).arg(options[i]);
    lines << QString() << hint;
    const QString marker = buildAskMarker({.id = askId,
                                           .kind = AskKind::choice,
                                           .lines = options.size(),
                                           .ttl = std::chrono::seconds(lifetimeS),
                                           .dangerOptions = {}});
    return lines.join(QLatin1Char('\n')) + QStringLiteral("\n\n") + marker;
}

PipeOperator::PipeOperator(PipeOperatorDeps deps) : deps_(std::move(deps)) {}

PipeOperator::~PipeOperator()
{
    dispose();
}

void PipeOperator::dispose()
{
    probeTimer_.cancel();
    probeArmed_ = false;
}

// False when either callback is missing, so the spawn option is offered only if there is at least
// one folder to choose.
bool PipeOperator::canSpawn() const
{
    return deps_.remoteSessionOn && deps_.remoteSessionOn() && deps_.recentProjects && !deps_.recentProjects().isEmpty();
}

QString PipeOperator::mainAgent() const
{
    return deps_.mainAgentName ? deps_.mainAgentName() : QString();
}

// A failed send is logged and swallowed, so the step after a notice still runs.
Task<void> PipeOperator::sendQuiet(QString text)
{
    auto self = shared_from_this();
    try {
        co_await deps_.send(text);
    } catch (const std::exception& e) {
        kPipeOperatorLog.w("a message into the pipe conversation was not sent", e);
    }
}

// For callers that cannot or need not wait. The order relative to messages sent afterwards is not
// awaited here.
void PipeOperator::sendDetached(QString text)
{
    fireAndForget("machine_channel.pipe_send", sendQuiet(std::move(text)));
}

// Forgets the card without posting anything; retireAsk also announces the cancellation. askKind_
// keeps its old value, which is read only while askId_ is set. pickedProject_ is separate and
// survives.
void PipeOperator::clearCard()
{
    askId_.reset();
    askSessionIds_.clear();
    askProjects_.clear();
    askLabels_.clear();
    askOffersSpawn_ = false;
}

Task<bool> PipeOperator::onOwnerText(QString text)
{
    auto self = shared_from_this();
    const QString t = stripAskMarkers(text).trimmed();
    const std::optional<AskReplyMarker> reply = parseAskReplyMarker(text);
    // Plain text is tried against the open card, but a reply marker must carry that card's id. A
    // reply to an older card therefore cannot pick an option from the current one.
    if (askId_ && (!reply || reply->id == *askId_)) {
        if (const std::optional<int> index = parseConnectChoice(t)) {
            Task<void> resolving = resolveConnectAsk(*index);
            co_await resolving;
            co_return true;
        }
        // A marked reply that matches no option closes the card. Plain text that matches none
        // leaves it open, and both continue below as ordinary text.
        if (reply) retireAsk();
    }
    const MachinePipe pipe = deps_.currentPipe();
    // The message after a project choice is the new session's first task. The pick is cleared
    // before the await, so another message arriving meanwhile does not spawn a second session.
    if (pickedProject_ && pipe.boundSessionId.isEmpty() && !t.isEmpty()) {
        const QString folder = *pickedProject_;
        pickedProject_.reset();
        Task<bool> spawning = deps_.spawnInProject(folder, t);
        const bool started = co_await spawning;
        const QString label = projectLabelOf(folder);
        Task<void> telling = sendQuiet(started ? deps_.copy.spawnStarted(label) : deps_.copy.spawnFailed(label));
        co_await telling;
        co_return true;
    }
    if (t.isEmpty()) co_return true;
    if (!pipe.boundSessionId.isEmpty()) {
        const QString s = pipe.boundSessionId;
        // A different session, or one with nothing waiting, starts a new round with its own
        // notice. The check must come before leaveFor, because this text would otherwise count as
        // already waiting.
        if (s != probedSessionId_ || !deps_.inbox->hasFor(s)) resetHonesty(s);
        // Left before the wake call, so the text is there when the session looks.
        deps_.inbox->leaveFor(s, t);
        // Without a wake callback this value stands, and the session is treated as gone.
        WakeOutcome outcome = WakeOutcome::sessionUnknown;
        if (deps_.wake) {
            Task<WakeOutcome> waking = deps_.wake(s);
            outcome = co_await waking;
        }
        if (outcome == WakeOutcome::sessionUnknown) {
            // Marking the probe spent prevents a stalled notice on top of the message that the
            // session is gone.
            probeTimer_.cancel();
            probeArmed_ = false;
            probeSpent_ = true;
            Task<void> telling = sendQuiet(deps_.copy.sessionGone(mainAgent()));
            co_await telling;
            Task<void> posting = postConnectAsk();
            co_await posting;
        } else {
            armHonestyProbe(s);
        }
        co_return true;
    }
    Task<void> posting = postConnectAsk();
    co_await posting;
    co_return true;
}

void PipeOperator::resetHonesty(const QString& sessionId)
{
    probeTimer_.cancel();
    probeArmed_ = false;
    probedSessionId_ = sessionId;
    probeSpent_ = false;
}

// A later message does not restart a running timer, so the delay counts from the first message
// that armed it. The callback holds a weak pointer, so a pending timer does not keep the operator
// alive.
void PipeOperator::armHonestyProbe(const QString& sessionId)
{
    if (probeSpent_ || probeArmed_) return;
    probeArmed_ = true;
    std::weak_ptr<PipeOperator> weak = weak_from_this();
    probeTimer_ = Clock::current().schedule(deps_.probeDelayMs, [weak, sessionId] {
        auto me = weak.lock();
        if (!me) return;
        me->probeArmed_ = false;
        me->fireHonestyProbe(sessionId);
    });
}

// Conditions are checked again because the pipe may have been rebound or the inbox emptied during
// the delay. In those cases the probe is not spent and a later message can arm it again.
void PipeOperator::fireHonestyProbe(const QString& sessionId)
{
    if (probeSpent_) return;
    if (deps_.currentPipe().boundSessionId != sessionId) return;
    if (!deps_.inbox->hasFor(sessionId)) return;
    probeSpent_ = true;
    sendDetached(deps_.copy.deliveryStalled());
}

// Replaces any open card with a list of live sessions. With none live, it offers recent projects
// if spawning is possible, else only the idle guide.
Task<void> PipeOperator::postConnectAsk()
{
    auto self = shared_from_this();
    retireAsk();
    Task<QList<PresentSession>> listing = deps_.presence->live();
    QList<PresentSession> live = co_await listing;
    if (live.isEmpty()) {
        if (canSpawn()) {
            Task<void> posting = postProjectAsk();
            co_await posting;
        } else {
            Task<void> telling = sendQuiet(deps_.copy.idleGuide(mainAgent()));
            co_await telling;
        }
        co_return;
    }
    const QString affinity = deps_.currentPipe().affinityCwd;
    // Sessions in the preferred folder move to the front and otherwise keep their order: folders
    // /x, /p, /p with /p preferred become /p, /p, /x. This must precede the cut to kMaxOffered, or
    // a preferred session could be dropped.
    if (!affinity.isEmpty())
        std::stable_partition(live.begin(), live.end(), [&](const PresentSession& s) { return s.cwd == affinity; });
    if (live.size() > kMaxOffered) live = live.mid(0, kMaxOffered);
    Task<QStringList> naming = disambiguateSessionLabels(live, deps_.sessionTitleOf);
    const QStringList labels = co_await naming;
    const QString id = mintAskId();
    // The card's state is set before sending, so an answer that arrives during the send already
    // finds it. Ids and labels share their indexes.
    askId_ = id;
    askKind_ = AskKindOfCard::connect;
    askSessionIds_.clear();
    for (const PresentSession& s : live) askSessionIds_ << s.id;
    askLabels_ = labels;
    askProjects_.clear();
    const bool spawn = canSpawn();
    // Remembered as offered, because canSpawn may change before the answer and the numbering must
    // still match the card.
    askOffersSpawn_ = spawn;
    QStringList options = labels;
    // The order of sessions, spawn, skip is what parseConnectChoice and resolveConnectAsk count
    // on.
    if (spawn) options << deps_.copy.spawnOption();
    options << deps_.copy.connectSkip();
    const QString card = renderPipeChoiceCard(deps_.copy.connectAsk(), deps_.copy.replyHint(), id, options, kCardLifetimeS);
    try {
        Task<QString> sending = deps_.send(card);
        co_await sending;
    } catch (const std::exception& e) {
        kPipeOperatorLog.w("the connect card was not sent", e);
        // During the await another card may have taken over, and that one must not be cleared.
        if (askId_ == id) clearCard();
    }
}

Task<void> PipeOperator::postProjectAsk()
{
    auto self = shared_from_this();
    retireAsk();
    QStringList projects = deps_.recentProjects ? deps_.recentProjects() : QStringList();
    if (projects.size() > kMaxOffered) projects = projects.mid(0, kMaxOffered);
    // The list is read afresh, so it can be empty even though canSpawn was true a moment ago.
    if (projects.isEmpty()) {
        Task<void> telling = sendQuiet(deps_.copy.idleGuide(mainAgent()));
        co_await telling;
        co_return;
    }
    const QString id = mintAskId();
    askId_ = id;
    askKind_ = AskKindOfCard::project;
    askProjects_ = projects;
    askSessionIds_.clear();
    askLabels_.clear();
    askOffersSpawn_ = false;
    QStringList options;
    for (const QString& folder : projects) options << projectLabelOf(folder);
    const QString card = renderPipeChoiceCard(deps_.copy.projectAsk(), deps_.copy.replyHint(), id, options, kCardLifetimeS);
    try {
        Task<QString> sending = deps_.send(card);
        co_await sending;
    } catch (const std::exception& e) {
        kPipeOperatorLog.w("the project card was not sent", e);
        if (askId_ == id) clearCard();
    }
}

// Returns a zero-based index into the card's options, matched by number or by exact text after
// normalizing.
std::optional<int> PipeOperator::parseConnectChoice(const QString& text) const
{
    const QString n = MachineChannelController::normalizeAnswer(text);
    if (askKind_ == AskKindOfCard::project) {
        if (auto k = parseChoice(n, int(askProjects_.size()))) return k;
        for (int i = 0; i < askProjects_.size(); ++i)
            if (projectLabelOf(askProjects_[i]) == n) return i;
        return std::nullopt;
    }
    const int sessions = int(askSessionIds_.size());
    // m is the index of the skip option. With two sessions and spawn offered, m is 3: indexes 0
    // and 1 are sessions, 2 is spawn and 3 is skip. Without spawn, skip is 2.
    const int m = sessions + (askOffersSpawn_ ? 1 : 0);
    if (auto k = parseChoice(n, m + 1)) return k;
    if (n == deps_.copy.connectSkip()) return m;
    if (askOffersSpawn_ && n == deps_.copy.spawnOption()) return sessions;
    for (int i = 0; i < sessions; ++i) {
        if (i < askLabels_.size() && askLabels_[i] == n) return i;
        // Also accepts the session's present label, which can differ from the one printed on the
        // card.
        if (const auto present = deps_.presence->byId(askSessionIds_[i]); present && present->label() == n) return i;
    }
    return std::nullopt;
}

Task<void> PipeOperator::resolveConnectAsk(int index)
{
    auto self = shared_from_this();
    // Copied first because clearCard empties these fields. Clearing before any await keeps a
    // second answer from resolving the same card again.
    const AskKindOfCard kind = askKind_;
    const QString id = askId_.value_or(QString());
    const QStringList sessionIds = askSessionIds_;
    const QStringList projects = askProjects_;
    const bool offeredSpawn = askOffersSpawn_;
    clearCard();
    // The marker counts from 1 like the card, so index 0 is sent as "choice:1".
    sendDetached(buildAskReplyMarker(id, QStringLiteral("choice:") + QString::number(index + 1)));
    if (kind == AskKindOfCard::connect) {
        // The index just past the sessions means spawn only if the card offered it. Otherwise it
        // is the skip option and falls to the last branch.
        if (offeredSpawn && index == sessionIds.size()) {
            Task<void> posting = postProjectAsk();
            co_await posting;
        } else if (index < sessionIds.size()) {
            Task<bool> binding = deps_.bindFromRemote(sessionIds[index]);
            const bool bound = co_await binding;
            if (!bound) {
                Task<void> telling = sendQuiet(deps_.copy.sessionGone(mainAgent()));
                co_await telling;
            }
        } else {
            Task<void> telling = sendQuiet(deps_.copy.idleGuide(mainAgent()));
            co_await telling;
        }
        co_return;
    }
    if (index < projects.size()) {
        // Nothing is started yet: onOwnerText uses the folder with the owner's next non-empty text
        // while no session is bound.
        pickedProject_ = projects[index];
        Task<void> telling = sendQuiet(deps_.copy.projectPicked(projectLabelOf(projects[index])));
        co_await telling;
    }
}

void PipeOperator::retireAsk()
{
    if (!askId_) return;
    // The id is copied because clearCard resets askId_, and the marker still needs it.
    const QString id = *askId_;
    clearCard();
    sendDetached(buildAskReplyMarker(id, QStringLiteral("cancelled")));
}
