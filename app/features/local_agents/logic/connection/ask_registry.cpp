/*
 * Puts questions to the owner as chat cards and turns the reply, or its absence, into an answer
 * for the agent. An ask method renders the card, stores a Pending with a test for fitting replies,
 * starts its timer, sends the card and waits on the future. Incoming owner text goes through
 * tryResolve, which completes that future; the timer, a failed send, cancelPending or dispose
 * complete it with no value. There are two independent slots of one question each: pending_ for
 * choices and permissions, door_ for askDoor. A slot is emptied before its future is completed, so
 * a resumed waiter can ask again.
 */
#include "app/features/local_agents/logic/connection/ask_registry.h"

#include "app/core/models/agent_ask.h"
#include "app/l10n/app_localizations.h"
#include "platform/log/logger.h"

#include <QRegularExpression>

namespace {

constexpr Logger kAskLog("local_agents.asks");

// Trailing whitespace is cut so that exactly one blank line separates the text from the marker.
QString askWithMarker(const QString& text, const QString& marker)
{
    QString t = text;
    while (!t.isEmpty() && t.back().isSpace())
        t.chop(1);
    return t + QStringLiteral("\n\n") + marker;
}

// Keeps an option on its one numbered line: a label of "Yes,\n go" is shown as "Yes, go".
QString collapseSpaces(const QString& text)
{
    static const QRegularExpression runs(QStringLiteral("\\s+"));
    return QString(text).replace(runs, QStringLiteral(" ")).trimmed();
}

QString blockerForOwner(const AppLocalizations& l, PersistBlocker blocker)
{
    switch (blocker) {
    case PersistBlocker::noCategory:
        return l.localAgentGrantBlockerNoCategory();
    case PersistBlocker::shellWrapper:
        return l.localAgentGrantBlockerShellWrapper();
    case PersistBlocker::shellMetacharacters:
        break;
    }
    return l.localAgentGrantBlockerShellMetacharacters();
}

// These are clauses without capital or full stop, because askPermission sets them inside a
// sentence in brackets.
QString blockerForAgent(PersistBlocker blocker)
{
    switch (blocker) {
    case PersistBlocker::noCategory:
        return QStringLiteral("this kind of request has no category to generalise over (which command, which site), so "
                              "remembering it would allow everything from now on");
    case PersistBlocker::shellWrapper:
        return QStringLiteral("only the outer shell is visible here, so remembering it would allow every command at once");
    case PersistBlocker::shellMetacharacters:
        break;
    }
    return QStringLiteral("this command contains shell metacharacters");
}

} // namespace

// One open question, shared by its slot and the waiting coroutine, so it survives the slot being
// emptied. The timer callback holds it only weakly: the timer is a member, and a strong pointer
// there would make the object keep itself alive.
struct AskRegistry::Pending {
    QString askId;
    // Only tests a text and consumes nothing; tryResolve may call it for a message that turns out
    // to be ordinary chat.
    std::function<bool(const QString&)> accepts;
    Completer<std::optional<QString>> answer;
    TimerHandle timer;
};

QString renderChoiceCard(const QString& agentName, const QString& question, const QString& askId,
                         const QList<AskOption>& options, int64_t lifetimeMs, const std::optional<QString>& origin)
{
    const AppLocalizations& l = appL10n();
    QStringList lines{l.localAgentAskChoiceTitle(agentName, question), QString()};
    // Holds zero-based positions, while the printed list counts from one: a dangerous first option
    // is printed as 1 and stored as 0.
    std::set<int64_t> danger;
    for (int i = 0; i < options.size(); ++i) {
        lines << QStringLiteral("%1. %2").arg(i + 1).arg(collapseSpaces(options[i].label));
        if (options[i].danger)
            danger.insert(i);
    }
    if (origin && !origin->trimmed().isEmpty())
        lines << QString() << origin->trimmed();
    // Whole seconds, rounded down: a lifetime of 1500 ms is shown as 1.
    lines << QString() << l.localAgentAskChoiceReplyHint()
          << l.localAgentAskChoiceTimeoutHint(QString::number(lifetimeMs / 1000));
    const QString marker = buildAskMarker({.id = askId, .kind = AskKind::choice, .lines = options.size(),
                                           .ttl = std::chrono::milliseconds(lifetimeMs), .dangerOptions = danger});
    return askWithMarker(lines.join(QLatin1Char('\n')), marker);
}

QString renderPermissionCard(const QString& agentName, const QString& description, const QString& askId,
                             const std::optional<QString>& origin)
{
    const AppLocalizations& l = appL10n();
    const QString d = elideMiddle(description);
    QStringList lines{l.localAgentAskPermissionTitle(agentName), QString(), d};
    if (origin && !origin->trimmed().isEmpty())
        lines << QString() << origin->trimmed();
    lines << QString() << l.localAgentAskPermissionReplyHint()
          << l.localAgentAskPermissionTimeoutHint(QString::number(AskRegistry::kDefaultLifetimeMs / 1000));
    // The line count is taken from d, the text the card really shows, and not from the full
    // description. The lifetime has to match the one askPermission waits for.
    const QString marker =
        buildAskMarker({.id = askId, .kind = AskKind::permission, .lines = d.split(QLatin1Char('\n')).size(),
                        .ttl = std::chrono::milliseconds(AskRegistry::kDefaultLifetimeMs)});
    return askWithMarker(lines.join(QLatin1Char('\n')), marker);
}

AskRegistry::AskRegistry(Ports ports) : ports_(std::move(ports)) {}

// The timer callbacks hold a bare this, so both timers must be cancelled before the object goes,
// and anyone still waiting gets no answer.
AskRegistry::~AskRegistry()
{
    dispose();
}

// The pending question is offered the text first, and the door card sees only what that one does
// not accept. False means neither took it.
bool AskRegistry::tryResolve(const QString& text)
{
    // The local pointer keeps the question alive after its slot is reset below.
    std::shared_ptr<Pending> p = pending_;
    if (!p || !p->accepts(text)) {
        std::shared_ptr<Pending> door = door_;
        if (!door || !door->accepts(text))
            return false;
        // The waiting state is left alone here, since askDoor never set it.
        door->timer.cancel();
        door_.reset();
        door->answer.complete(text);
        return true;
    }
    // The timer is stopped and the slot freed before the answer is completed, so neither a late
    // timeout nor a new question from the resumed waiter meets the old one.
    p->timer.cancel();
    pending_.reset();
    if (ports_.setWaiting)
        ports_.setWaiting(false);
    p->answer.complete(text);
    return true;
}

// The common end for a pending question without an answer: its timer, a failed send and dispose
// all come through here. It does not touch the door card.
bool AskRegistry::cancelPending()
{
    std::shared_ptr<Pending> p = pending_;
    if (!p)
        return false;
    p->timer.cancel();
    pending_.reset();
    if (ports_.setWaiting)
        ports_.setWaiting(false);
    p->answer.complete(std::nullopt);
    return true;
}

void AskRegistry::dispose()
{
    // Set before any future is completed, so a waiter that resumes and asks again is turned away
    // instead of opening a new card.
    disposed_ = true;
    cancelPending();
    if (std::shared_ptr<Pending> door = std::exchange(door_, nullptr)) {
        door->timer.cancel();
        door->answer.complete(std::nullopt);
    }
}

// Overwrites pending_ without looking, so callers must first check that it is empty. Gives the
// accepted reply text, or none after a timeout, a cancellation or a failed send.
Task<std::optional<QString>> AskRegistry::await(QString card, QString askId, std::function<bool(const QString&)> accepts,
                                                int64_t lifetimeMs)
{
    auto p = std::make_shared<Pending>();
    p->askId = askId;
    p->accepts = std::move(accepts);
    std::weak_ptr<Pending> weak = p;
    // The lifetime counts from before the card is sent.
    p->timer = Clock::current().schedule(lifetimeMs, [this, weak] {
        // The comparison keeps the timer of an earlier question from cancelling a later one that
        // now holds the slot.
        std::shared_ptr<Pending> still = weak.lock();
        if (still && pending_ == still)
            cancelPending();
    });
    // Stored before the card is sent, so that a reply arriving at once already finds its question.
    pending_ = p;
    if (ports_.setWaiting)
        ports_.setWaiting(true);
    try {
        ports_.send(card);
    } catch (const std::exception& e) {
        kAskLog.w("a card could not be sent", e);
        // Ends the question now instead of letting the caller wait out the whole lifetime for a
        // card nobody saw. The future is then already completed and the wait below gives no value.
        if (pending_ == p)
            cancelPending();
    }
    std::optional<QString> reply = co_await p->answer.future();
    co_return reply;
}

// A failed acknowledgement is only logged: the owner's decision has been made and stands without
// it.
void AskRegistry::ack(const QString& askId, const QString& outcome, const QString& text)
{
    try {
        ports_.send(askWithMarker(text, buildAskReplyMarker(askId, outcome)));
    } catch (const std::exception& e) {
        kAskLog.w("an acknowledgement could not be sent", e);
    }
}

// Asks one question with numbered options. True in the last field of the answer says another
// question was already open; a timeout or a disposed registry gives the default answer.
Task<AskAnswer> AskRegistry::askChoice(QList<AskOption> options, std::optional<QString> origin, QString question,
                                       int64_t lifetimeMs)
{
    if (pending_)
        co_return AskAnswer{std::nullopt, QString(), true};
    if (disposed_)
        co_return AskAnswer{};
    const QString askId = mintAskId();
    const QString card = renderChoiceCard(ports_.agentName, question, askId, options, lifetimeMs, origin);
    const int count = options.size();
    std::function<bool(const QString&)> accepts = [count](const QString& t) { return parseChoice(t, count).has_value(); };
    const std::optional<QString> reply = co_await await(card, askId, accepts, lifetimeMs);
    if (!reply)
        co_return AskAnswer{};
    // The value can be taken unchecked because accepts has already parsed this same text with the
    // same count. The index counts from zero and the acknowledgement from one, so index 0 is
    // reported as "choice:1".
    const int index = *parseChoice(*reply, count);
    const QString label = options[index].label;
    ack(askId, QStringLiteral("choice:%1").arg(index + 1), appL10n().localAgentAskAckChoice(label));
    co_return AskAnswer{index, label, false};
}

// Has its own slot, so its card can stay open while a choice or permission is being asked. Since
// ordinary messages and replies to that other question pass by it too, it accepts far less than
// askChoice does.
Task<AskAnswer> AskRegistry::askDoor(QList<AskOption> options, std::optional<QString> origin, QString question,
                                     int64_t lifetimeMs)
{
    if (door_)
        co_return AskAnswer{std::nullopt, QString(), true};
    if (disposed_)
        co_return AskAnswer{};
    const QString askId = mintAskId();
    const QString card = renderChoiceCard(ports_.agentName, question, askId, options, lifetimeMs, origin);
    QStringList labels;
    for (const AskOption& o : options)
        labels << normalizeOwnerReply(o.label);
    const int count = options.size();
    // The card's index for a reply, or none when the reply is not meant for this card.
    auto pick = [askId, labels, count](const QString& text) -> std::optional<int> {
        // A reply marker with this card's id settles the matter: "choice:2" is parsed from its
        // seventh position on as "2", and any other outcome is refused without trying the labels.
        if (const std::optional<AskReplyMarker> reply = parseAskReplyMarker(text); reply && reply->id == askId) {
            if (reply->outcome.startsWith(QLatin1String("choice:")))
                return parseChoice(reply->outcome.mid(7), count);
            return std::nullopt;
        }
        // Text that carries the card's own marker clearly belongs to this card, so here a plain
        // choice is enough.
        if (const std::optional<AskMarker> marker = parseAskMarker(text); marker && marker->id == askId)
            return parseChoice(text, count);
        // Without such a marker only a whole label counts, normalised the same way on both sides.
        // A bare "2" is therefore left alone unless an option is called that, and of two equal
        // labels the first wins.
        const int named = labels.indexOf(normalizeOwnerReply(text));
        if (named >= 0)
            return named;
        return std::nullopt;
    };
    auto p = std::make_shared<Pending>();
    p->askId = askId;
    p->accepts = [pick](const QString& t) { return pick(t).has_value(); };
    std::weak_ptr<Pending> weak = p;
    // Completes the door question directly, because cancelPending works on the other slot.
    p->timer = Clock::current().schedule(lifetimeMs, [this, weak] {
        std::shared_ptr<Pending> still = weak.lock();
        if (still && door_ == still) {
            door_.reset();
            still->answer.complete(std::nullopt);
        }
    });
    door_ = p;
    try {
        ports_.send(card);
    } catch (const std::exception& e) {
        kAskLog.w("a door card could not be sent", e);
        // The slot may have changed hands during the send, so only this card's own question is
        // closed.
        if (door_ == p) {
            p->timer.cancel();
            door_.reset();
            p->answer.complete(std::nullopt);
        }
    }
    const std::optional<QString> reply = co_await p->answer.future();
    if (!reply)
        co_return AskAnswer{};
    // The future carries the reply text and not the index, so the same pick runs again to find it.
    const std::optional<int> index = pick(*reply);
    if (!index)
        co_return AskAnswer{};
    const QString label = options[*index].label;
    ack(askId, QStringLiteral("choice:%1").arg(*index + 1), appL10n().localAgentAskAckChoice(label));
    co_return AskAnswer{*index, label, false};
}

// Decides whether a tool may run: a standing grant answers at once, otherwise the owner is asked.
// Whatever is not a clear permission ends as a refusal, and the text beside the decision tells the
// agent why.
Task<AskDecision> AskRegistry::askPermission(Json input, std::optional<QString> origin, QString toolName)
{
    const AppLocalizations& l = appL10n();
    const QString key = grantKey(toolName, input);
    const std::optional<PersistBlocker> blocker = persistBlocker(input);
    // Stays empty when the grants cannot be read, so the failure leads to a question and not to a
    // permission.
    QSet<QString> grants;
    try {
        if (ports_.readGrants)
            grants = ports_.readGrants();
    } catch (const std::exception& e) {
        kAskLog.w("the standing grants could not be read", e);
    }
    const QString quotedKey = QLatin1Char('`') + key + QLatin1Char('`');
    // Checked before the open question and the disposed state, so a command already granted passes
    // in both cases. A request with a blocker ignores even a matching grant and goes to the owner.
    if (grants.contains(key) && !blocker)
        co_return AskDecision{true, QStringLiteral("The owner has already allowed %1 commands of this kind "
                                                   "(halvorn/permissions.md).").arg(quotedKey)};
    if (pending_)
        co_return AskDecision{false, QStringLiteral("Only one thing can be asked of the owner at a time, so this one "
                                                    "was not approved. Finish the previous question, then try again.")};
    if (disposed_)
        co_return AskDecision{false, QStringLiteral("The connection dropped, so the owner was never asked.")};
    const QString askId = mintAskId();
    const QString card = renderPermissionCard(ports_.agentName, describeRequest(toolName, input), askId, origin);
    std::function<bool(const QString&)> accepts = [](const QString& t) { return parseVerdict(t).has_value(); };
    const std::optional<QString> reply = co_await await(card, askId, accepts, kDefaultLifetimeMs);
    // No reply for whatever reason, be it timeout, cancellation or a card that was not sent,
    // leaves no verdict and counts as a refusal.
    const std::optional<AskVerdict> verdict = reply ? parseVerdict(*reply) : std::nullopt;
    if (!verdict) {
        ack(askId, QStringLiteral("timeout"), l.localAgentAskAckTimeout(QStringLiteral("90")));
        co_return AskDecision{false, QStringLiteral("The owner did not answer within 90 seconds, so this counts as a "
                                                    "refusal.")};
    }
    if (*verdict == AskVerdict::deny) {
        ack(askId, QStringLiteral("deny"), l.localAgentAskAckDeny());
        co_return AskDecision{false, QStringLiteral("The owner refused this run.")};
    }
    if (*verdict == AskVerdict::allow) {
        ack(askId, QStringLiteral("allow"), l.localAgentAskAckAllow());
        co_return AskDecision{true, QStringLiteral("The owner allowed it this once.")};
    }
    // Only "allow always" is left at this point. With a blocker it shrinks to a single permission,
    // and both the owner and the agent are told why nothing was recorded.
    if (blocker) {
        ack(askId, QStringLiteral("allow"), l.localAgentAskAckAllowNotPersisted(blockerForOwner(l, *blocker)));
        co_return AskDecision{true, QStringLiteral("The owner allowed it this once (%1, so it was not recorded as a "
                                                   "standing grant).").arg(blockerForAgent(*blocker))};
    }
    try {
        // Written before the acknowledgement, so the owner hears of a standing grant only once it
        // is stored. If writing throws, this run is still allowed, but the next one will ask
        // again.
        ports_.addGrant(key);
    } catch (const std::exception& e) {
        kAskLog.w("the standing grant could not be written", e);
        ack(askId, QStringLiteral("allow"), l.localAgentAskAllowWriteFailed());
        co_return AskDecision{true, QStringLiteral("The owner allowed it this once (writing the standing grant failed).")};
    }
    ack(askId, QStringLiteral("allow_always"), l.localAgentAskAckAllowAlways(key));
    co_return AskDecision{true, QStringLiteral("The owner allowed it and recorded %1 as a standing grant.").arg(quotedKey)};
}
