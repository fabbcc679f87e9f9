/*
 * Merges agent questions and permission requests into one sorted list of what is still open, and
 * derives the jump target and the row marks from it. Time passing changes no provider by itself,
 * so AskTicker bumps a counter after a deadline and pendingAsksProvider, which watches it, filters
 * again. The ticker also follows the open conversation's answers and removes the settled ids from
 * the inbox, which in turn re-arms its timer.
 */
#include "app/features/chat/logic/asks/pending_asks_provider.h"

#include "app/core/providers/preferences/active_chat_provider.h"
#include "app/features/agents_cloud/permission/permission_request_notifier.h"
#include "app/features/chat/logic/asks/agent_ask_resolution_provider.h"
#include "app/features/chat/logic/asks/inbox/agent_ask_inbox_notifier.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <algorithm>

const NotifierProvider<AskTicker> pendingAskTickerProvider{"pendingAskTicker"};

// Inbox and permission changes can move the nearest deadline, so they re-arm the timer; a change
// of the active chat moves the transcript subscription instead.
AskTicker::AskTicker(Ref& ref) : StateNotifier(0), ref_(ref)
{
    ref_.listen(agentAskInboxProvider, [this](const AgentAskInbox&) { rearm(); }, true);
    ref_.listen(permissionRequestProvider, [this](const PermissionRequests&) { rearm(); });
    ref_.listen(activeChatProvider, [this](const std::optional<QString>& chatId) { watchOpenRoom(chatId); }, true);
}

// Timer and event loop callbacks hold their own copy of alive_, so they can see that the ticker is
// gone without touching it.
AskTicker::~AskTicker()
{
    *alive_ = false;
}

// The flag falls before the timer and subscription are released, so a callback arriving during
// teardown does nothing and rearm() starts no new timer.
void AskTicker::dispose()
{
    *alive_ = false;
    timer_.cancel();
    openRoom_.close();
}

// Cancelling first keeps it to one timer. At now = 1000 with deadlines 900, 4000 and 9000, the
// passed one is ignored and the timer runs for 4000 - 1000 + 50 = 3050 ms. With no deadline ahead,
// no timer is set.
void AskTicker::rearm()
{
    timer_.cancel();
    if (!*alive_) return;
    const int64_t now = Clock::current().nowMs();
    std::optional<int64_t> nearest;
    auto consider = [&](int64_t deadline) {
        if (deadline > now && (!nearest || deadline < *nearest)) nearest = deadline;
    };
    for (const PendingAsk& ask : ref_.read(agentAskInboxProvider)) consider(ask.deadline);
    for (const PermissionRequest& request : ref_.read(permissionRequestProvider)) consider(request.expiresAt);
    if (!nearest) return;
    // The slack puts the wake-up past the deadline; a timer firing slightly early would find the
    // question still open.
    timer_ = Clock::current().schedule(*nearest - now + kSlackMs, [this, alive = alive_] {
        if (!*alive || !mounted()) return;
        // Only the change of the number matters, as it makes pendingAsksProvider read the clock
        // again. The next deadline then gets its own timer.
        setState(state() + 1);
        rearm();
    });
}

// Closes the previous room's subscription first, so one transcript at most is followed. The id is
// copied because the callbacks run after the reference may be gone.
void AskTicker::watchOpenRoom(const std::optional<QString>& chatId)
{
    openRoom_.close();
    if (!chatId || chatId->isEmpty()) return;
    const QString id = *chatId;
    openRoom_ = ref_.container().listen(agentAskResolutionProvider(id),
                                        [this, id](const AgentAskResolutions& answers) { applyResolved(id, answers); });
    // The answers already in the transcript, once the notifier is in place.
    auto apply = [this, alive = alive_, id] {
        if (!*alive || !mounted()) return;
        applyResolved(id, ref_.read(agentAskResolutionProvider(id)));
    };
    // Queued, so it runs on a later turn of the event loop. Without an application object this
    // first pass is skipped and only later changes of the answers are applied.
    if (QCoreApplication* app = QCoreApplication::instance()) QMetaObject::invokeMethod(app, apply, Qt::QueuedConnection);
}

void AskTicker::applyResolved(const QString& chatId, const QMap<QString, QString>& answers)
{
    if (answers.isEmpty() || !*alive_) return;
    // A queued call may arrive after the user has moved to another chat; its answers are then
    // ignored.
    if (ref_.read(activeChatProvider) != chatId) return;
    ref_.read(agentAskInboxProvider.notifier)->reconcileResolved(answers.keys());
}

const Provider<QList<PendingAsk>> pendingAsksProvider{"pendingAsks", [](Ref& ref) {
    ref.watch(pendingAskTickerProvider);
    const int64_t now = Clock::current().nowMs();
    QList<PendingAsk> open;
    for (const PendingAsk& ask : ref.watch(agentAskInboxProvider)) {
        // A deadline equal to now already counts as passed, matching the test in rearm().
        if (ask.deadline > now) open.append(ask);
    }
    for (const PermissionRequest& request : ref.watch(permissionRequestProvider)) {
        if (request.expiresAt > now) {
            open.append(PendingAsk{request.requestId, PendingAskKind::permission, request.chatId, request.expiresAt});
        }
    }
    // Stable, so at equal deadlines agent questions stay ahead of permission requests, in the
    // order appended above.
    std::stable_sort(open.begin(), open.end(),
                     [](const PendingAsk& a, const PendingAsk& b) { return a.deadline < b.deadline; });
    return open;
}};

const Provider<bool> pendingAskMarkProvider{
    "pendingAskMark", [](Ref& ref) { return nextPendingAskTarget(ref.watch(pendingAsksProvider)).has_value(); }};

// For questions a, b, c, the cursor b gives c, and c wraps round to a. A cursor on a question
// without a chat is not among the targets, so it too starts again at the first.
std::optional<PendingAsk> nextPendingAskTarget(const QList<PendingAsk>& asks, const std::optional<QString>& cursorAskId)
{
    QList<PendingAsk> targets;
    for (const PendingAsk& ask : asks) {
        if (!ask.chatId.isEmpty()) targets.append(ask);
    }
    if (targets.isEmpty()) return std::nullopt;
    qsizetype at = -1;
    if (cursorAskId) {
        for (qsizetype i = 0; i < targets.size(); ++i) {
            if (targets[i].id == *cursorAskId) {
                at = i;
                break;
            }
        }
    }
    if (at < 0 || at == targets.size() - 1) return targets.first();
    return targets[at + 1];
}

// Reads the chat only through PendingAskRow, so a field this rule comes to need must join that key
// as well, or pendingAskOnRowProvider will miss it.
bool chatHoldsPendingAsk(const Chat& chat, const QList<PendingAsk>& asks)
{
    const PendingAskRow row = PendingAskRow::of(chat);
    return std::any_of(asks.begin(), asks.end(), [&](const PendingAsk& ask) {
        if (ask.chatId != row.chatId) return false;
        return ask.kind == PendingAskKind::permission || (!row.isGroup && row.peerIsAgent);
    });
}

// A chat without a peer counts as not being with an agent.
PendingAskRow PendingAskRow::of(const Chat& chat)
{
    return PendingAskRow{chat.id, chat.type == QLatin1String("group"), chat.peer && chat.peer->isAgent()};
}

const ProviderFamily<bool, PendingAskRow> pendingAskOnRowProvider{
    "pendingAskOnRow",
    [](Ref& ref, const PendingAskRow& row) {
        // Rebuilds just enough of a Chat from the key to reuse chatHoldsPendingAsk, so the rule
        // exists once. The peer type set here must be one that isAgent() accepts.
        Chat chat;
        chat.id = row.chatId;
        chat.type = row.isGroup ? QStringLiteral("group") : QStringLiteral("direct");
        if (row.peerIsAgent) chat.peer = ChatPeer{.id = QString(), .type = QStringLiteral("agent")};
        return chatHoldsPendingAsk(chat, ref.watch(pendingAsksProvider));
    },
    Lifetime::autoDispose};
