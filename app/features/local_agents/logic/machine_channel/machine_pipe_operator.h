#pragma once
// The owner's side of one pipe's conversation. Bound: every owner message goes into the
// session's inbox, the session is woken, and the owner hears once when a message sits unread.
// Idle: a card offers the running sessions (or a new session in a recent project).
//
//   auto op = std::make_shared<PipeOperator>(std::move(deps));
//   co_await op->onOwnerText(text);
//   op->dispose();

#include "app/features/local_agents/data/machine_channel_stores.h"
#include "app/features/local_agents/logic/machine_channel/machine_channel_wake.h"
#include "app/features/local_agents/logic/machine_channel/session_presence.h"
#include "platform/async/task.h"
#include "platform/time/clock.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class MachineInbox;

// The operator's texts in the active language.
struct PipeOperatorCopy {
    QString connectAsk() const;
    QString projectAsk() const;
    QString replyHint() const;
    QString spawnOption() const;
    QString connectSkip() const;
    QString projectPicked(const QString& project) const;
    QString spawnStarted(const QString& project) const;
    QString spawnFailed(const QString& project) const;
    QString idleGuide(const QString& mainAgent) const;
    QString sessionGone(const QString& mainAgent) const;
    QString deliveryStalled() const;
};

struct PipeOperatorDeps {
    std::function<Task<QString>(QString text)> send;
    MachineInbox* inbox = nullptr;
    SessionPresence* presence = nullptr;
    PipeOperatorCopy copy;
    std::function<MachinePipe()> currentPipe;
    std::function<Task<bool>(QString sessionId)> bindFromRemote;
    std::function<Task<WakeOutcome>(QString sessionId)> wake;
    std::function<QString()> mainAgentName;
    SessionTitleReader sessionTitleOf;
    std::function<QStringList()> recentProjects; // newest first
    std::function<bool()> remoteSessionOn;
    std::function<Task<bool>(QString folder, QString task)> spawnInProject;
    int64_t probeDelayMs = 120'000;
};

class PipeOperator : public std::enable_shared_from_this<PipeOperator> {
public:
    static constexpr int kMaxOffered = 4;
    static constexpr int64_t kCardLifetimeS = 86'400;

    explicit PipeOperator(PipeOperatorDeps deps);
    ~PipeOperator();

    // Always true: every owner message of the pipe's conversation is this operator's.
    Task<bool> onOwnerText(QString text);
    void dispose();

    std::optional<QString> openCardId() const { return askId_; }
    std::optional<QString> pickedProject() const { return pickedProject_; }

private:
    enum class AskKindOfCard { connect, project };

    bool canSpawn() const;
    QString mainAgent() const;
    Task<void> postConnectAsk();
    Task<void> postProjectAsk();
    std::optional<int> parseConnectChoice(const QString& text) const;
    Task<void> resolveConnectAsk(int index);
    void retireAsk();
    void armHonestyProbe(const QString& sessionId);
    void fireHonestyProbe(const QString& sessionId);
    void resetHonesty(const QString& sessionId);
    void clearCard();
    Task<void> sendQuiet(QString text);
    void sendDetached(QString text);

    PipeOperatorDeps deps_;
    std::optional<QString> pickedProject_;
    TimerHandle probeTimer_;
    bool probeArmed_ = false;
    QString probedSessionId_;
    bool probeSpent_ = false;
    std::optional<QString> askId_;
    AskKindOfCard askKind_ = AskKindOfCard::connect;
    QStringList askSessionIds_;
    QStringList askProjects_;
    QStringList askLabels_;
    bool askOffersSpawn_ = false;
};

// A choice card of the pipe operator: title, numbered options, hint and its marker.
QString renderPipeChoiceCard(const QString& title, const QString& hint, const QString& askId, const QStringList& options,
                             int64_t lifetimeS);
