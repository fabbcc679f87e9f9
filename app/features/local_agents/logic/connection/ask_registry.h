#pragma once
// Questions a local agent puts to its owner in their direct chat: a choice card or a permission
// card with a countdown, one open question per agent. The owner's typed reply resolves it; no
// reply within the lifetime counts as none. "Always allow" can become a standing grant.

#include "app/features/local_agents/logic/connection/permission_policy.h"
#include "platform/async/completer.h"
#include "platform/async/task.h"
#include "platform/json/json.h"
#include "platform/time/clock.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

struct AskOption {
    QString label;
    bool danger = false;
};

struct AskAnswer {
    std::optional<int> index;
    QString label;
    bool busy = false;
};

struct AskDecision {
    bool allowed = false;
    QString message;
};

class AskRegistry {
public:
    static constexpr int64_t kDefaultLifetimeMs = 90'000;

    struct Ports {
        QString agentName;
        // Sends a text into the owner's conversation; throws when it cannot.
        std::function<void(const QString&)> send;
        std::function<QSet<QString>()> readGrants;
        std::function<void(const QString&)> addGrant;
        std::function<void(bool)> setWaiting;
    };

    explicit AskRegistry(Ports ports);
    ~AskRegistry();

    Task<AskAnswer> askChoice(QList<AskOption> options, std::optional<QString> origin, QString question,
                              int64_t lifetimeMs = kDefaultLifetimeMs);
    Task<AskDecision> askPermission(Json input, std::optional<QString> origin, QString toolName);
    // A sign-in door card: it waits in a slot of its own, so the agent's other questions still
    // go out meanwhile. A reply answers it only when it carries the card's marker or names one of
    // its options; the other open question reads every reply first.
    Task<AskAnswer> askDoor(QList<AskOption> options, std::optional<QString> origin, QString question,
                            int64_t lifetimeMs);

    // True when the text answered the open question (and is consumed).
    bool tryResolve(const QString& text);
    bool cancelPending();
    void dispose();
    bool pending() const { return pending_ != nullptr; }
    bool doorPending() const { return door_ != nullptr; }

private:
    struct Pending;
    Task<std::optional<QString>> await(QString card, QString askId, std::function<bool(const QString&)> accepts,
                                       int64_t lifetimeMs);
    void ack(const QString& askId, const QString& outcome, const QString& text);

    Ports ports_;
    std::shared_ptr<Pending> pending_;
    std::shared_ptr<Pending> door_;
    bool disposed_ = false;
};

// The card texts, with their marker line.
QString renderChoiceCard(const QString& agentName, const QString& question, const QString& askId,
                         const QList<AskOption>& options, int64_t lifetimeMs, const std::optional<QString>& origin);
QString renderPermissionCard(const QString& agentName, const QString& description, const QString& askId,
                             const std::optional<QString>& origin);
