/*
 * Carries questions, approvals and notices from tool sessions into the owner's conversation, and
 * routes what the owner writes back. postAsk() and postDecision() send a card, then keep it in
 * pending_ with an expiry timer; a tap, a quote or a matching bare answer takes it out again, as
 * does the timer, so a card is settled once. sent_ maps message ids to a session, ask or project,
 * which is how a quoted message finds its target. Results reach a session through the inbox, while
 * replies to the owner go out detached. Changes to this state ask the host to persist it, and
 * restoreState() reads it back.
 */
#include "app/features/local_agents/logic/machine_channel/machine_channel_controller.h"

#include "app/core/models/agent_ask.h"
#include "app/features/local_agents/logic/machine_channel/machine_inbox.h"
#include "app/l10n/app_localizations.h"
#include "platform/async/fire_and_forget.h"
#include "platform/log/logger.h"

#include <QRegularExpression>

namespace {

constexpr Logger kMachineControllerLog("machine_channel.controller");

// Trailing whitespace goes first, so that one blank line separates the text from the marker
// whatever the text ended with.
QString withMarker(const QString& text, const QString& marker)
{
    QString t = text;
    while (!t.isEmpty() && t.back().isSpace()) t.chop(1);
    return t + QStringLiteral("\n\n") + marker;
}

// Turns a typed number into a zero-based index. Nine digits at most keep toInt within range. With
// count 3, "2" gives 1 and "03" gives 2, while "0" and "4" give nothing. A count of 0, as for an
// open question, accepts no number.
std::optional<int> machineChoiceOf(const QString& normalized, int count)
{
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,9}$"));
    if (!digits.match(normalized).hasMatch()) return std::nullopt;
    const int n = normalized.toInt();
    if (n < 1 || n > count) return std::nullopt;
    return n - 1;
}

QString noAnswerText(const QString& askId, int minutes)
{
    return QStringLiteral("NO_ANSWER: your question (ask ") + askId + QStringLiteral(") expired after ") +
           QString::number(minutes) +
           QStringLiteral(" minutes with no reply. Never treat silence as consent — if work was waiting on it, stop at a "
                          "safe point and notify a handover.");
}

QString textOfJson(const Json& item)
{
    return item.is_string() ? QString::fromStdString(item.get<std::string>()) : QString::fromStdString(item.dump());
}

} // namespace

// Options are numbered from 1 in the order given, and machineChoiceOf maps a typed number back by
// that same order. The marker's line count and lifetime come from the same arguments as the
// visible text, so the two agree.
QString renderMachineAskCard(const MachineChannelCopy& copy, const QString& question, const QString& askId,
                             const QStringList& options, const std::set<int64_t>& danger, int patienceMinutes,
                             const std::optional<QString>& origin)
{
    QStringList lines{copy.askTitle(question), QString()};
    for (int i = 0; i < options.size(); ++i) lines << QStringLiteral("%1. %2").arg(i + 1).arg(options[i]);
    if (origin && !origin->isEmpty()) lines << QString() << *origin;
    lines << QString() << copy.replyHint() << copy.timeoutHint(patienceMinutes);
    const QString marker = buildAskMarker({.id = askId,
                                           .kind = AskKind::choice,
                                           .lines = options.size(),
                                           .ttl = std::chrono::minutes(patienceMinutes),
                                           .dangerOptions = danger});
    return withMarker(lines.join(QLatin1Char('\n')), marker);
}

MachineChannelController::MachineChannelController(QString scope, MachineChannelCopy copy, MachineInbox& inbox,
                                                   SessionPresence& presence, MachineControllerHooks hooks)
    : scope_(std::move(scope)), copy_(std::move(copy)), inbox_(inbox), presence_(presence), hooks_(std::move(hooks))
{
}

MachineChannelController::~MachineChannelController()
{
    dispose();
}

// Joins what is known about the sender: label and short code as "label · code", either one alone
// when the other is empty, and nullopt when both are, so that callers leave the origin line out.
std::optional<QString> MachineChannelController::originOf(const QString& label, const QString& sessionId)
{
    const QString code = sessionShortCode(sessionId);
    if (label.isEmpty() && code.isEmpty()) return std::nullopt;
    if (label.isEmpty()) return code;
    if (code.isEmpty()) return label;
    return label + QStringLiteral(" · ") + code;
}

// Drops closing punctuation, Chinese or Western, and outer spaces, so "2。" and " 2. " both become
// "2" before they are compared with numbers and option texts.
QString MachineChannelController::normalizeAnswer(const QString& text)
{
    static const QRegularExpression trailing(QStringLiteral("[。．.!！~～、，,\\s]+$"));
    QString t = text;
    t.remove(trailing);
    return t.trimmed();
}

void MachineChannelController::dirty()
{
    if (hooks_.persist) hooks_.persist();
}

// A session that presence no longer knows is named by its short code alone.
QString MachineChannelController::labelOf(const QString& sessionId) const
{
    const QString code = sessionShortCode(sessionId);
    if (auto s = presence_.byId(sessionId)) return s->label() + QLatin1Char(' ') + code;
    return code;
}

// An id already stored is removed first, so a message has one target and the newest entry sits at
// the back. Trimming from the front then drops the oldest; a quote of a dropped message is
// answered as unknown.
void MachineChannelController::storeRef(SentRef ref)
{
    std::erase_if(sent_, [&](const SentRef& r) { return r.messageId == ref.messageId; });
    sent_.push_back(std::move(ref));
    while (int(sent_.size()) > kMaxSent) sent_.erase(sent_.begin());
    dirty();
}

void MachineChannelController::remember(const QString& messageId, const QString& sessionId,
                                        const std::optional<QString>& askId)
{
    // A reference with neither a session nor an ask would lead a quote nowhere, so it is not
    // stored.
    if (messageId.isEmpty() || (sessionId.isEmpty() && !askId)) return;
    storeRef({messageId, sessionId, askId, std::nullopt});
}

void MachineChannelController::rememberProject(const QString& messageId, const QString& cwd)
{
    if (messageId.isEmpty() || cwd.isEmpty()) return;
    storeRef({messageId, QString(), std::nullopt, cwd});
}

const MachineChannelController::SentRef* MachineChannelController::sentRef(const QString& messageId) const
{
    for (const SentRef& r : sent_)
        if (r.messageId == messageId) return &r;
    return nullptr;
}

// Removes the card as it hands it over, so whoever gets it is the only one to settle it. The timer
// is cancelled here, which keeps a late expiry from reporting no answer after the owner has
// replied. The caller still has to call dirty().
std::optional<MachineChannelController::PendingAsk> MachineChannelController::takePending(const QString& askId)
{
    for (auto it = pending_.begin(); it != pending_.end(); ++it)
        if (it->id == askId) {
            PendingAsk card = std::move(*it);
            pending_.erase(it);
            if (card.timer) card.timer->cancel();
            return card;
        }
    return std::nullopt;
}

// The timer finds its card by id, because the card itself is moved into pending_ after this call.
// It holds the controller weakly, which requires the controller to be owned by a shared_ptr. A
// negative delay is raised to 0.
void MachineChannelController::armExpiry(PendingAsk& card, int64_t delayMs)
{
    std::weak_ptr<MachineChannelController> weak = weak_from_this();
    const QString id = card.id;
    const int minutes = card.patienceMinutes;
    card.timer = std::make_shared<TimerHandle>(Clock::current().schedule(std::max<int64_t>(delayMs, 0), [weak, id, minutes] {
        if (auto me = weak.lock()) me->expire(id, minutes);
    }));
}

void MachineChannelController::expire(const QString& askId, int minutes)
{
    // The card is moved out and erased before anything is reported, so an answer that arrives
    // later finds nothing pending and is handled as stale.
    std::optional<PendingAsk> card;
    for (auto it = pending_.begin(); it != pending_.end(); ++it)
        if (it->id == askId) {
            card = std::move(*it);
            pending_.erase(it);
            break;
        }
    if (!card) return;
    dirty();
    // An approval that runs out still reaches its handler, with timedOut set and approved false,
    // so that the handler can clean up what it had prepared.
    if (card->onDecision) {
        runDecision(*card, MachineDecision{.approved = false, .timedOut = true}, /*expired=*/true);
        return;
    }
    if (!card->sessionId.isEmpty()) inbox_.leaveFor(card->sessionId, noAnswerText(askId, minutes));
}

void MachineChannelController::runDecision(const PendingAsk& card, MachineDecision decision, bool expired)
{
    // The coroutine takes everything as parameters, which are copied into its frame. Captures
    // would belong to the lambda object, which is destroyed when this method returns, possibly
    // while the handler is still awaited.
    auto run = [](std::weak_ptr<MachineChannelController> weak, MachineDecisionHandler handler, MachineDecision decision,
                  QString sessionId, QString kind, bool expired) -> Task<void> {
        QString text;
        try {
            Task<QString> handling = handler(decision);
            text = co_await handling;
        } catch (const std::exception& e) {
            const QString error = QString::fromUtf8(e.what());
            text = expired ? QStringLiteral("OWNER_ASSETS_ERROR: the expired ") + kind +
                                 QStringLiteral(" cleanup failed: ") + error +
                                 QStringLiteral(". Nothing was exported or applied.")
                           : QStringLiteral("OWNER_ASSETS_ERROR: the approved ") + kind +
                                 QStringLiteral(" failed while executing: ") + error +
                                 QStringLiteral(". Nothing was exported or applied.");
        }
        // Locked only after the handler has finished, so a slow handler does not keep the
        // controller alive. If the controller is gone by then, the result text is dropped.
        auto me = weak.lock();
        if (!me || sessionId.isEmpty() || text.isEmpty()) co_return;
        me->inbox_.leaveFor(sessionId, text);
        // An expiry leaves its text in the inbox without waking the session; a decision made by
        // the owner does wake it.
        if (!expired && me->hooks_.wakeSession) me->hooks_.wakeSession(sessionId);
    };
    fireAndForget("machine_channel.decision", run(weak_from_this(), card.onDecision, decision, card.sessionId,
                                                  card.decision.value_or(QStringLiteral("request")), expired));
}

// For messages whose outcome nobody waits for: a failed send is logged and goes no further, so
// routing an owner's message does not fail with it.
void MachineChannelController::sendDetached(const QString& text)
{
    std::weak_ptr<MachineChannelController> weak = weak_from_this();
    auto run = [](std::weak_ptr<MachineChannelController> weak, QString text) -> Task<void> {
        auto me = weak.lock();
        if (!me || !me->hooks_.send) co_return;
        try {
            co_await me->hooks_.send(text);
        } catch (const std::exception& e) {
            kMachineControllerLog.w("a message into the owner conversation was not sent", e);
        }
    };
    fireAndForget("machine_channel.send", run(weak, text));
}

// Returns nullopt once the question is out, or a SEND_FAILED text that the caller can pass on. The
// card is registered only after a successful send, so a failed one leaves no timer and no pending
// entry behind.
Task<std::optional<QString>> MachineChannelController::postAsk(MachineAsk ask)
{
    auto self = shared_from_this();
    // route() tries an open greeting before pending cards, so a bare "1" meant for this question
    // would otherwise answer the greeting.
    retireGreeting(copy_.greetingRetired());
    const QString askId = mintAskId();
    const std::optional<QString> origin = originOf(ask.source, ask.sessionId);
    QString text;
    // An open question carries no marker and no options, so a bare reply cannot match it. It is
    // answered by quoting the message, through the reference stored below.
    if (ask.options.isEmpty()) {
        text = copy_.openAsk(ask.question);
        if (origin) text += QStringLiteral("\n\n") + *origin;
    } else {
        text = renderMachineAskCard(copy_, ask.question, askId, ask.options, ask.dangerOptions, ask.patienceMinutes,
                                    origin);
    }
    QString messageId;
    try {
        messageId = co_await hooks_.send(text);
    } catch (const std::exception& e) {
        co_return QStringLiteral("SEND_FAILED: ") + QString::fromUtf8(e.what());
    }
    remember(messageId, ask.sessionId, askId);
    PendingAsk card;
    card.id = askId;
    card.sessionId = ask.sessionId;
    card.options = ask.options;
    card.patienceMinutes = ask.patienceMinutes;
    // Patience counts from after the send, so time spent sending is not taken from the owner: 30
    // minutes become 1,800,000 ms from now.
    const int64_t patienceMs = int64_t(ask.patienceMinutes) * 60'000;
    card.expiresAt = Clock::current().nowMs() + patienceMs;
    armExpiry(card, patienceMs);
    pending_.push_back(std::move(card));
    dirty();
    co_return std::nullopt;
}

Task<void> MachineChannelController::sendGreeting()
{
    auto self = shared_from_this();
    // With a main agent present, the greeting is a plain introduction without choices, and no
    // greeting state is kept.
    if (hooks_.hasMainAgent && hooks_.hasMainAgent()) {
        Task<QString> sending = hooks_.send(appL10n().machineChannelMainAgentIntro());
        co_await sending;
        co_return;
    }
    if (greetingId_) co_return;
    const QString id = mintAskId();
    // Set before the await, so a second call made while the first is still sending returns early
    // instead of posting two greetings.
    greetingId_ = id;
    const QStringList options{appL10n().machineChannelGreetingTry(), appL10n().machineChannelGreetingOff()};
    QStringList lines{appL10n().machineChannelGreetingTitle(), QString()};
    for (int i = 0; i < options.size(); ++i) lines << QStringLiteral("%1. %2").arg(i + 1).arg(options[i]);
    lines << QString() << appL10n().machineChannelGreetingHint();
    const QString marker = buildAskMarker({.id = id,
                                           .kind = AskKind::choice,
                                           .lines = options.size(),
                                           .ttl = std::chrono::milliseconds(kGreetingLifetimeMs),
                                           .dangerOptions = {}});
    try {
        Task<QString> sending = hooks_.send(withMarker(lines.join(QLatin1Char('\n')), marker));
        co_await sending;
    } catch (...) {
        // Cleared only if it is still this greeting, since it may have been resolved or retired
        // during the send. After that a new attempt is possible, and the caller still sees the
        // error.
        if (greetingId_ == id) greetingId_.reset();
        throw;
    }
    greetingExpiresAt_ = Clock::current().nowMs() + kGreetingLifetimeMs;
    dirty();
}

// Accepts the number or the exact option text; anything else gives nullopt, and route() then
// treats the text as an ordinary message with the greeting left open.
std::optional<int> MachineChannelController::greetingChoice(const QString& text) const
{
    const QString n = normalizeAnswer(text);
    if (const std::optional<int> k = machineChoiceOf(n, 2)) return k;
    if (n == appL10n().machineChannelGreetingTry()) return 0;
    if (n == appL10n().machineChannelGreetingOff()) return 1;
    return std::nullopt;
}

void MachineChannelController::resolveGreeting(const QString& text)
{
    if (!greetingId_) return;
    const QString id = *greetingId_;
    // Cleared before any reply goes out, so a second tap on the same greeting no longer matches
    // and gets the stale-card notice.
    greetingId_.reset();
    greetingExpiresAt_.reset();
    dirty();
    // A tap whose text matches neither option counts as the first one, so owner messages are
    // turned off only by an explicit second choice.
    const int choice = greetingChoice(text).value_or(0);
    if (choice == 1 && hooks_.turnOwnerMessagesOff) hooks_.turnOwnerMessagesOff();
    const QString ack = choice == 1 ? appL10n().machineChannelGreetingAckOff() : appL10n().machineChannelGreetingAckTried();
    sendDetached(withMarker(ack, buildAskReplyMarker(id, QStringLiteral("choice:") + QString::number(choice + 1))));
}

// Closes a greeting that was left unanswered by sending a reply marked "cancelled" under its id.
// Without an open greeting it does nothing, so callers need no check of their own.
void MachineChannelController::retireGreeting(const QString& text)
{
    if (!greetingId_) return;
    const QString id = *greetingId_;
    greetingId_.reset();
    greetingExpiresAt_.reset();
    dirty();
    sendDetached(withMarker(text, buildAskReplyMarker(id, QStringLiteral("cancelled"))));
}

Task<std::optional<QString>> MachineChannelController::notify(QString text, QString source, QString sessionId)
{
    auto self = shared_from_this();
    const std::optional<QString> origin = originOf(source, sessionId);
    const QString message = origin ? text + QStringLiteral("\n\n") + copy_.notifySource(*origin) : text;
    QString messageId;
    try {
        messageId = co_await hooks_.send(message);
    } catch (const std::exception& e) {
        co_return QStringLiteral("SEND_FAILED: ") + QString::fromUtf8(e.what());
    }
    // With a session id known, quoting this notice later sends the owner's words to that session.
    remember(messageId, sessionId, std::nullopt);
    co_return std::nullopt;
}

// Works like postAsk, but the card also carries a handler, which resolve() or expire() runs in
// place of leaving a plain answer for the session. The handler lives in memory only;
// restoreState() therefore cancels such a card.
Task<std::optional<QString>> MachineChannelController::postDecision(QString kind, MachineDecisionHandler handler,
                                                                    QStringList options, int64_t patienceMs,
                                                                    QString question, QString sessionId,
                                                                    QString originLabel, QString preface)
{
    auto self = shared_from_this();
    retireGreeting(copy_.greetingRetired());
    const QString askId = mintAskId();
    // Whole minutes are for display: 90,000 ms shows as 1 minute, while the timer below still runs
    // the full 90 seconds.
    const int minutes = int(patienceMs / 60'000);
    const QString text = renderMachineAskCard(copy_, question, askId, options, {}, minutes, originOf(originLabel, sessionId));
    QString messageId;
    try {
        // The preface (a change's before and after) goes as its own message just before the card.
        if (!preface.isEmpty()) {
            // Awaited before the card is sent, which fixes their order. If the preface fails, the
            // card is not sent either and the caller gets SEND_FAILED.
            Task<QString> sendingPreface = hooks_.send(preface);
            co_await sendingPreface;
        }
        Task<QString> sending = hooks_.send(text);
        messageId = co_await sending;
    } catch (const std::exception& e) {
        co_return QStringLiteral("SEND_FAILED: ") + QString::fromUtf8(e.what());
    }
    remember(messageId, sessionId, askId);
    PendingAsk card;
    card.id = askId;
    card.sessionId = sessionId;
    card.options = options;
    card.patienceMinutes = minutes;
    card.expiresAt = Clock::current().nowMs() + patienceMs;
    card.decision = kind;
    card.onDecision = std::move(handler);
    armExpiry(card, patienceMs);
    pending_.push_back(std::move(card));
    dirty();
    co_return std::nullopt;
}

// Expects a card already taken out of pending_. The answer is tried as a number first, then as an
// option's text, and otherwise counts as free words. With options "Approve" and "Reject", the
// answer "2." gives index 1, the outcome "OWNER_PICKED option 2: Reject" and the marker
// "choice:2".
void MachineChannelController::resolve(const PendingAsk& card, const QString& answer)
{
    if (card.timer) card.timer->cancel();
    const QString n = normalizeAnswer(answer);
    std::optional<int> index = machineChoiceOf(n, int(card.options.size()));
    if (!index) {
        const int at = int(card.options.indexOf(n));
        if (at >= 0) index = at;
    }
    QString outcome;
    QString markerOutcome;
    QString ack;
    if (index) {
        const int k = *index + 1;
        outcome = QStringLiteral("OWNER_PICKED option ") + QString::number(k) + QStringLiteral(": ") + card.options[*index];
        markerOutcome = QStringLiteral("choice:") + QString::number(k);
        ack = copy_.ackChoice(card.options[*index]);
    } else {
        // The session gets the words as they came in; normalization serves only the matching
        // above.
        outcome = QStringLiteral("OWNER_SAID: ") + answer;
        markerOutcome = QStringLiteral("said");
        ack = copy_.ackSaid();
    }
    if (card.onDecision) {
        sendDetached(withMarker(ack, buildAskReplyMarker(card.id, markerOutcome)));
        MachineDecision decision;
        // The first option is the one that approves, so a card for a decision has to list its
        // approving choice first. Another choice or free words leave approved false, and the
        // handler can read them from choice and said.
        decision.approved = index && *index == 0;
        decision.choice = index;
        if (!index) decision.said = answer;
        runDecision(card, decision, /*expired=*/false);
        return;
    }
    if (!card.sessionId.isEmpty()) {
        inbox_.leaveFor(card.sessionId, QStringLiteral("ANSWER to ask ") + card.id + QStringLiteral(" — ") + outcome);
        if (hooks_.wakeSession) hooks_.wakeSession(card.sessionId);
    }
    sendDetached(withMarker(ack, buildAskReplyMarker(card.id, markerOutcome)));
}

bool MachineChannelController::onOwnerText(const QString& text, const QString& messageId,
                                           const std::optional<QString>& replyToId, const QString& senderName)
{
    return route(text, false, messageId, replyToId, senderName);
}

bool MachineChannelController::routeForHost(const QString& text, const std::optional<QString>& replyToId)
{
    return route(text, true, QString(), replyToId, QString());
}

// Returns true when the message has been dealt with here. False comes back for text that is empty
// without its markers, and for a host's message that the main agent should run itself. The order
// of the checks matters: a tap names its card exactly, then comes an open greeting, then a quote,
// then a bare answer to the one pending card, and last the main agent or a receipt.
bool MachineChannelController::route(const QString& text, bool forHost, const QString& messageId,
                                     const std::optional<QString>& replyToId, const QString& senderName)
{
    const OwnerMessage message{text, forHost, messageId, replyToId, senderName};
    if (const std::optional<AskReplyMarker> tap = parseAskReplyMarker(text)) {
        if (greetingId_ && tap->id == *greetingId_) {
            resolveGreeting(stripAskMarkers(text).trimmed());
            return true;
        }
        std::optional<PendingAsk> card = takePending(tap->id);
        // The card was answered or expired earlier, or was never known here. The owner is told,
        // and the tap goes no further, so it cannot be read as an ordinary message.
        if (!card) {
            sendDetached(copy_.staleCard());
            return true;
        }
        dirty();
        resolve(*card, stripAskMarkers(text).trimmed());
        return true;
    }
    const QString t = stripAskMarkers(text).trimmed();
    if (t.isEmpty()) return false;
    if (greetingId_ && greetingChoice(t)) {
        resolveGreeting(t);
        return true;
    }
    const bool ownerMessages = !hooks_.ownerMessagesOn || hooks_.ownerMessagesOn();
    if (replyToId && !replyToId->isEmpty()) {
        const SentRef* ref = sentRef(*replyToId);
        if (!ref) return fallThrough(message, copy_.unknownQuote(), true);
        // The pointer leads into sent_, where storeRef moves and erases entries, so the rest works
        // on a copy.
        const SentRef entry = *ref;
        if (entry.askId) {
            // Comes before the owner-messages check below, so a question that is still pending can
            // be answered by quoting even when such messages are off. If the card is gone, the
            // text goes on to the session as an ordinary message.
            if (std::optional<PendingAsk> card = takePending(*entry.askId)) {
                dirty();
                resolve(*card, t);
                return true;
            }
        }
        if (!ownerMessages) {
            receipt(copy_.inboundOffNotice(), false);
            return true;
        }
        if (entry.projectCwd) {
            // Starting a session may take long, so route() returns at once and the outcome follows
            // as a message. A missing hook and an exception both end in the "create failed" reply.
            auto run = [](std::weak_ptr<MachineChannelController> weak, QString folder, QString task) -> Task<void> {
                auto me = weak.lock();
                if (!me) co_return;
                bool created = false;
                try {
                    if (me->hooks_.createInProject) {
                        Task<bool> creating = me->hooks_.createInProject(folder, task);
                        created = co_await creating;
                    }
                } catch (const std::exception& e) {
                    kMachineControllerLog.w("a session could not be started in a project", e);
                }
                const QString label = projectLabelOf(folder);
                me->sendDetached(created ? appL10n().machineChannelCreatedIn(label) : appL10n().machineChannelCreateFailed(label));
            };
            fireAndForget("machine_channel.create_in_project", run(weak_from_this(), *entry.projectCwd, t));
            return true;
        }
        if (!entry.sessionId.isEmpty()) {
            inbox_.leaveFor(entry.sessionId, t);
            sendDetached(copy_.forwardedTo(labelOf(entry.sessionId)));
            if (hooks_.wakeSession) hooks_.wakeSession(entry.sessionId);
            if (hooks_.onSessionAddressed) hooks_.onSessionAddressed(entry.sessionId);
            return true;
        }
    }
    // A bare answer is accepted only while one card is pending; with two, "1" could belong to
    // either. Text that is neither a listed number nor an option's text falls through and leaves
    // the card open.
    if (pending_.size() == 1) {
        const PendingAsk& only = pending_.front();
        const QString n = normalizeAnswer(t);
        if (machineChoiceOf(n, int(only.options.size())) || only.options.contains(n)) {
            std::optional<PendingAsk> card = takePending(only.id);
            dirty();
            resolve(*card, t);
            return true;
        }
    }
    if (ownerMessages) return fallThrough(message, copy_.quoteGuide(), true);
    return fallThrough(message, copy_.inboundOffNotice(), false);
}

// Last stop for text without a target. Without a main agent the owner gets the fallback text as a
// receipt; with one, the message is either left to the host or handed over in the background.
bool MachineChannelController::fallThrough(const OwnerMessage& message, const QString& fallbackText, bool anchors)
{
    if (!hooks_.hasMainAgent || !hooks_.hasMainAgent()) {
        receipt(fallbackText, anchors);
        return true;
    }
    // The main agent's own connection runs the turn for what it was offered.
    if (message.forHost) return false;
    auto run = [](std::weak_ptr<MachineChannelController> weak, OwnerMessage message, QString fallbackText,
                  bool anchors) -> Task<void> {
        auto me = weak.lock();
        if (!me) co_return;
        bool taken = false;
        try {
            if (me->hooks_.runMainAgentTurn) {
                Task<bool> handing =
                    me->hooks_.runMainAgentTurn(message.text, message.messageId, message.replyToId, message.senderName);
                taken = co_await std::move(handing);
            }
        } catch (const std::exception& e) {
            kMachineControllerLog.w("the main agent did not take the owner's message", e);
        }
        // Reached when the agent declined, when it threw and when there is no hook, so in these
        // cases the owner still gets a reply.
        if (!taken) me->receipt(fallbackText, anchors);
    };
    fireAndForget("machine_channel.main_agent_turn", run(weak_from_this(), message, fallbackText, anchors));
    return true;
}

// Limits how often the longer status goes out. Within kReceiptWindowMs of the last receipt, the
// same text is dropped and a different one is sent on its own, without the session list. A dropped
// repeat does not move the window, but a different text starts it anew.
void MachineChannelController::receipt(const QString& text, bool anchors)
{
    const int64_t now = Clock::current().nowMs();
    const bool recent = lastReceiptAt_ && now - *lastReceiptAt_ < kReceiptWindowMs;
    if (recent && text == lastReceiptText_) return;
    lastReceiptText_ = text;
    lastReceiptAt_ = now;
    if (recent) {
        sendDetached(text);
        return;
    }
    auto run = [](std::weak_ptr<MachineChannelController> weak, QString text, bool anchors) -> Task<void> {
        auto me = weak.lock();
        if (!me) co_return;
        try {
            co_await me->sendStatus(text, anchors);
        } catch (const std::exception& e) {
            kMachineControllerLog.w("a receipt was cut short", e);
        }
    };
    fireAndForget("machine_channel.receipt", run(weak_from_this(), text, anchors));
}

// Sends one of three shapes. With anchors and no live session, it lists recent projects; with
// anchors and live sessions, it sends a message for each session and then the projects; otherwise
// it sends one summary with the session names. An exception from a send ends the sequence there,
// and receipt() logs it.
Task<void> MachineChannelController::sendStatus(QString text, bool anchors)
{
    auto self = shared_from_this();
    const QList<PresentSession> live = co_await presence_.live(scope_);
    const QList<MachineProjectEntry> projects = hooks_.recentProjects ? hooks_.recentProjects() : QList<MachineProjectEntry>();
    // Captures by reference, which holds because each call is awaited inside this coroutine, whose
    // frame keeps the lambda and the locals alive. The ids are remembered, so quoting a project's
    // message with a task starts a session in that folder.
    auto sendProjects = [&]() -> Task<void> {
        for (const MachineProjectEntry& p : projects) {
            const QString anchor = projectLabelOf(p.cwd) + QLatin1Char('\n') + p.cwd;
            Task<QString> sending = hooks_.send(anchor);
            const QString id = co_await sending;
            rememberProject(id, p.cwd);
        }
    };
    const QDateTime now = Clock::current().now();
    if (anchors && live.isEmpty() && !projects.isEmpty()) {
        const QString head = text + QStringLiteral("\n\n") + copy_.projectAnchorGuide();
        Task<QString> sending = hooks_.send(head);
        co_await sending;
        co_await sendProjects();
        co_return;
    }
    if (anchors && !live.isEmpty()) {
        const QString head = text + QStringLiteral("\n\n") + copy_.anchorGuide();
        Task<QString> sending = hooks_.send(head);
        co_await sending;
        for (const PresentSession& s : live) {
            std::optional<SessionStats> stats;
            if (hooks_.statsOf) {
                Task<std::optional<SessionStats>> reading = hooks_.statsOf(s);
                stats = co_await reading;
            }
            // The full id is the fallback when the session has neither a label nor a short code,
            // so the anchor is not left blank.
            QString anchor = originOf(s.label(), s.id).value_or(s.id);
            if (stats && stats->lastActivity)
                anchor += QStringLiteral(" — ") + (isActivelyWorking(stats, now) ? copy_.anchorActive() : copy_.anchorIdle());
            if (stats && stats->title && !stats->title->isEmpty()) anchor += QLatin1Char('\n') + *stats->title;
            const QString id = co_await hooks_.send(anchor);
            // This is what makes the message an anchor: the owner quotes it, and route() finds the
            // session by its id.
            remember(id, s.id, std::nullopt);
        }
        if (!projects.isEmpty()) {
            const QString tail = copy_.projectTailGuide();
            Task<QString> sendingTail = hooks_.send(tail);
            co_await sendingTail;
            co_await sendProjects();
        }
        co_return;
    }
    SessionTitleReader titleOf;
    if (hooks_.statsOf)
        titleOf = [statsOf = hooks_.statsOf](PresentSession s) -> Task<std::optional<QString>> {
            Task<std::optional<SessionStats>> reading = statsOf(std::move(s));
            const std::optional<SessionStats> stats = co_await reading;
            co_return stats ? stats->title : std::nullopt;
        };
    Task<QStringList> naming = disambiguateSessionLabels(live, titleOf);
    const QStringList names = co_await naming;
    const QString statusText = text + QStringLiteral("\n\n") + copy_.status(names);
    Task<QString> sending = hooks_.send(statusText);
    co_await sending;
}

Json MachineChannelController::snapshotState() const
{
    Json out = Json::object();
    // The expiry is set only after a greeting has been sent, so one still on its way is not saved.
    if (greetingId_ && greetingExpiresAt_) {
        out["greeting_id"] = greetingId_->toStdString();
        out["greeting_expires_at"] = *greetingExpiresAt_;
    }
    Json pending = Json::array();
    for (const PendingAsk& p : pending_) {
        Json options = Json::array();
        for (const QString& o : p.options) options.push_back(o.toStdString());
        Json item = {{"id", p.id.toStdString()},
                     {"session_id", p.sessionId.toStdString()},
                     {"options", options},
                     {"expires_at", p.expiresAt},
                     {"patience_minutes", p.patienceMinutes}};
        // Only the kind of a decision can be written out, not its handler. On restore, its
        // presence marks the card as one to cancel.
        if (p.decision) item["decision"] = p.decision->toStdString();
        pending.push_back(item);
    }
    out["pending"] = pending;
    Json sent = Json::array();
    for (const SentRef& r : sent_) {
        Json item = {{"id", r.messageId.toStdString()}, {"session_id", r.sessionId.toStdString()}};
        if (r.askId) item["ask_id"] = r.askId->toStdString();
        if (r.projectCwd) item["project_cwd"] = r.projectCwd->toStdString();
        sent.push_back(item);
    }
    out["sent"] = sent;
    return out;
}

// Rebuilds the state from a saved snapshot and skips entries that are malformed or lack an id. It
// can also write to the inbox, for cards that did not survive the restart. It does not call
// dirty() itself.
void MachineChannelController::restoreState(const Json& snapshot)
{
    if (!snapshot.is_object()) return;
    const int64_t now = Clock::current().nowMs();
    auto text = [](const Json& o, const char* key) -> std::optional<QString> {
        const Json* v = json::find(o, key);
        if (!v || !v->is_string()) return std::nullopt;
        return QString::fromStdString(v->get<std::string>());
    };
    if (const Json* sent = json::find(snapshot, "sent"); sent && sent->is_array()) {
        for (const Json& item : *sent) {
            if (!item.is_object()) continue;
            const QString id = text(item, "id").value_or(QString());
            if (id.isEmpty()) continue;
            sent_.push_back({id, text(item, "session_id").value_or(QString()), text(item, "ask_id"), text(item, "project_cwd")});
        }
        while (int(sent_.size()) > kMaxSent) sent_.erase(sent_.begin());
    }
    if (const auto gid = text(snapshot, "greeting_id")) {
        const Json* at = json::find(snapshot, "greeting_expires_at");
        // A greeting whose time ran out while the app was closed is left behind, so a later "1" is
        // not taken as its answer.
        if (at && at->is_number() && at->get<int64_t>() > now) {
            greetingId_ = gid;
            greetingExpiresAt_ = at->get<int64_t>();
        }
    }
    const Json* pending = json::find(snapshot, "pending");
    if (!pending || !pending->is_array()) return;
    for (const Json& item : *pending) {
        if (!item.is_object()) continue;
        const QString id = text(item, "id").value_or(QString());
        // A repeated id is skipped before anything is sent to the inbox, so a card that is already
        // pending is neither doubled nor reported as lost.
        if (id.isEmpty() || std::any_of(pending_.begin(), pending_.end(), [&](const PendingAsk& p) { return p.id == id; }))
            continue;
        const QString sessionId = text(item, "session_id").value_or(QString());
        const Json* patience = json::find(item, "patience_minutes");
        const Json* expires = json::find(item, "expires_at");
        const int minutes = patience && patience->is_number() ? int(patience->get<double>()) : 120;
        // A missing expiry becomes 0, which lies in the past, so the card is treated as expired
        // and its session hears that no answer came.
        const int64_t expiresAt = expires && expires->is_number() ? int64_t(expires->get<double>()) : 0;
        if (const Json* decision = json::find(item, "decision")) {
            if (!sessionId.isEmpty())
                inbox_.leaveFor(sessionId, QStringLiteral("CANCELLED: the approval card for your ") + textOfJson(*decision) +
                                               QStringLiteral(" request (ask ") + id +
                                               QStringLiteral(") was invalidated by an app restart. Nothing was exported "
                                                              "or applied — call the tool again if you still need it."));
            continue;
        }
        if (expiresAt > now) {
            PendingAsk card;
            card.id = id;
            card.sessionId = sessionId;
            if (const Json* options = json::find(item, "options"); options && options->is_array())
                for (const Json& o : *options) card.options << textOfJson(o);
            card.expiresAt = expiresAt;
            card.patienceMinutes = minutes;
            // Only the remaining time is armed: a 120-minute card saved with 45 minutes left
            // expires 45 minutes from now. The no-answer text still names the full 120.
            armExpiry(card, expiresAt - now);
            pending_.push_back(std::move(card));
        } else if (!sessionId.isEmpty()) {
            inbox_.leaveFor(sessionId, noAnswerText(id, minutes));
        }
    }
}

// Ends the timers without telling the sessions anything. It can be called more than once, and the
// destructor calls it too. Afterwards snapshotState() lists no pending cards, so a state that is
// to keep them has to be taken before.
void MachineChannelController::dispose()
{
    for (PendingAsk& p : pending_)
        if (p.timer) p.timer->cancel();
    pending_.clear();
}
