#pragma once
// The owner conversation of one activated scope: posts the sessions' questions as choice cards
// (or free-form) and their notices, keeps the open cards until answered or expired, remembers
// which sent message stands for which session, card or project, and routes every owner
// message: a card answer, a quoted reply to a session, or a short receipt of what is running.
//
//   auto c = std::make_shared<MachineChannelController>(scope, copy, inbox, presence, hooks);
//   std::optional<QString> blocked = co_await c->postAsk(ask);
//   c->onOwnerText(text, messageId, replyToId, senderName);

#include "app/features/local_agents/logic/machine_channel/machine_channel_copy.h"
#include "app/features/local_agents/logic/machine_channel/machine_project_history.h"
#include "app/features/local_agents/logic/machine_channel/session_presence.h"
#include "app/features/local_agents/logic/machine_channel/session_stats.h"
#include "platform/async/task.h"
#include "platform/json/json.h"
#include "platform/time/clock.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <vector>

class MachineInbox;

struct MachineAsk {
    QString question;
    QStringList options;          // empty: a free-form question
    std::set<int64_t> dangerOptions; // 0-based
    int patienceMinutes = 120;
    QString source;
    QString sessionId;            // only a known one
    QString scope;
};

// What an approval card's handler is told: the first option picked, the card expired, the
// owner's own words when no option matched, or the picked option.
struct MachineDecision {
    bool approved = false;
    bool timedOut = false;
    std::optional<QString> said;
    std::optional<int> choice;
};
// The text for the asking session's inbox (empty: nothing is left there).
using MachineDecisionHandler = std::function<Task<QString>(MachineDecision)>;

struct MachineControllerHooks {
    std::function<Task<QString>(QString text)> send;
    std::function<void()> persist;
    std::function<bool()> ownerMessagesOn;
    std::function<void(QString sessionId)> wakeSession;
    // Read off the event loop.
    std::function<Task<std::optional<SessionStats>>(PresentSession)> statsOf;
    std::function<QList<MachineProjectEntry>()> recentProjects;
    // After an owner message reached a session by quoting (pipe suggestions count these).
    std::function<void(QString sessionId)> onSessionAddressed;
    std::function<bool()> hasMainAgent;
    // Hands an owner message that addresses no session to the main agent's connection (text,
    // message id, replied-to id, sender name); false when nothing took it.
    std::function<Task<bool>(QString text, QString messageId, std::optional<QString> replyToId, QString senderName)>
        runMainAgentTurn;
    // The greeting's "Turn off": the scope's "owner-messages" setting goes off.
    std::function<void()> turnOwnerMessagesOff;
    // Starts a new session in the folder with the text as its task; true when one was created.
    std::function<Task<bool>(QString folder, QString task)> createInProject;
};

class MachineChannelController : public std::enable_shared_from_this<MachineChannelController> {
public:
    static constexpr int kMaxSent = 500;
    static constexpr int64_t kGreetingLifetimeMs = 86'400'000;
    static constexpr int64_t kReceiptWindowMs = 90'000;

    MachineChannelController(QString scope, MachineChannelCopy copy, MachineInbox& inbox, SessionPresence& presence,
                             MachineControllerHooks hooks);
    ~MachineChannelController();

    // Blocked text ("SEND_FAILED: …") or none when the card is posted.
    Task<std::optional<QString>> postAsk(MachineAsk ask);
    Task<std::optional<QString>> notify(QString text, QString source, QString sessionId);
    // An approval card of the runtime's own; its handler runs when it is answered or expires.
    Task<std::optional<QString>> postDecision(QString kind, MachineDecisionHandler handler, QStringList options,
                                              int64_t patienceMs, QString question, QString sessionId,
                                              QString originLabel, QString preface = {});

    // Whether the owner's message was handled here.
    bool onOwnerText(const QString& text, const QString& messageId, const std::optional<QString>& replyToId,
                     const QString& senderName);
    // The same routing for a message the main agent's own connection offers first: false when
    // that connection should run the turn itself.
    bool routeForHost(const QString& text, const std::optional<QString>& replyToId);

    Json snapshotState() const;
    // Restores cards and references; approval cards cannot survive a restart and are cancelled.
    void restoreState(const Json& snapshot);
    // Cancels every card's timer and forgets the cards.
    void dispose();

    // A message sent into the owner conversation for the session: the owner's quote of it
    // reaches that session.
    void rememberSent(const QString& messageId, const QString& sessionId) { remember(messageId, sessionId, std::nullopt); }

    // The scope's greeting: the main agent's introduction, else the "Try it" / "Turn off" card.
    Task<void> sendGreeting();
    bool greetingOpen() const { return greetingId_.has_value(); }
    std::optional<QString> greetingId() const { return greetingId_; }

    bool hasPending() const { return !pending_.empty(); }
    int pendingCount() const { return int(pending_.size()); }
    int sentCount() const { return int(sent_.size()); }

    static std::optional<QString> originOf(const QString& label, const QString& sessionId);
    static QString normalizeAnswer(const QString& text);

private:
    struct PendingAsk {
        QString id;
        QString sessionId;
        QStringList options;
        std::shared_ptr<TimerHandle> timer;
        int64_t expiresAt = 0;
        int patienceMinutes = 120;
        std::optional<QString> decision;
        MachineDecisionHandler onDecision;
    };
    struct SentRef {
        QString messageId;
        QString sessionId;
        std::optional<QString> askId;
        std::optional<QString> projectCwd;
    };

    struct OwnerMessage {
        QString text;
        bool forHost = false;
        QString messageId;
        std::optional<QString> replyToId;
        QString senderName;
    };

    bool route(const QString& text, bool forHost, const QString& messageId, const std::optional<QString>& replyToId,
               const QString& senderName);
    void remember(const QString& messageId, const QString& sessionId, const std::optional<QString>& askId);
    void rememberProject(const QString& messageId, const QString& cwd);
    void storeRef(SentRef ref);
    const SentRef* sentRef(const QString& messageId) const;
    std::optional<PendingAsk> takePending(const QString& askId);
    void armExpiry(PendingAsk& card, int64_t delayMs);
    void expire(const QString& askId, int minutes);
    void resolve(const PendingAsk& card, const QString& answer);
    void receipt(const QString& text, bool anchors = false);
    Task<void> sendStatus(QString text, bool anchors);
    bool fallThrough(const OwnerMessage& message, const QString& fallbackText, bool anchors);
    void sendDetached(const QString& text);
    QString labelOf(const QString& sessionId) const;
    void dirty();
    std::optional<int> greetingChoice(const QString& text) const;
    void resolveGreeting(const QString& text);
    void retireGreeting(const QString& text);
    void runDecision(const PendingAsk& card, MachineDecision decision, bool expired);

    QString scope_;
    MachineChannelCopy copy_;
    MachineInbox& inbox_;
    SessionPresence& presence_;
    MachineControllerHooks hooks_;
    std::vector<PendingAsk> pending_;
    std::vector<SentRef> sent_;
    std::optional<QString> greetingId_;
    std::optional<int64_t> greetingExpiresAt_;
    QString lastReceiptText_;
    std::optional<int64_t> lastReceiptAt_;
};

// The card text of a question with options, ending in its ask marker.
QString renderMachineAskCard(const MachineChannelCopy& copy, const QString& question, const QString& askId,
                             const QStringList& options, const std::set<int64_t>& danger, int patienceMinutes,
                             const std::optional<QString>& origin);
