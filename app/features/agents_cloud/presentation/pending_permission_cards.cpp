/*
 * Keeps one card for each open permission request of a chat that may be shown. Changes in the
 * requests, in a group's details and finished agent lookups all end in rebuild, which compares the
 * pending list with the cards at hand. A request that names an agent waits without a card until
 * resolveAgent has put that agent's record in agents_, at once from the owner's list or later from
 * the repository. The widget hides itself when no card is left.
 */
#include "app/features/agents_cloud/presentation/pending_permission_cards.h"

#include "app/features/agents_cloud/data/agent_repository.h"
#include "app/features/agents_cloud/logic/my_agents_notifier.h"
#include "app/features/agents_cloud/permission/permission_request_notifier.h"
#include "app/features/agents_cloud/presentation/permission_request_card.h"
#include "app/features/chat/logic/conversation_details_providers.h"
#include "platform/async/fire_and_forget.h"
#include "platform/log/logger.h"

#include <QVBoxLayout>

namespace {

constexpr Logger pendingCardsLog{"agents.permission_cards"};

// Stands outside the class and takes its arguments by value, because the widget may be gone before
// the reply comes; done runs only while it lives. An empty outer optional means the lookup threw,
// while a filled outer one with an empty inner one means the repository answered without an agent.
Task<void> lookUpCardAgent(QPointer<PendingPermissionCards> self, std::shared_ptr<AgentRepository> repository,
                           QString agentId, std::function<void(PendingPermissionCards*, std::optional<std::optional<AgentInfo>>)> done)
{
    std::optional<std::optional<AgentInfo>> found;
    try {
        auto task = repository->getAgent(agentId);
        found = co_await std::move(task);
    } catch (const std::exception& e) {
        pendingCardsLog.w("agent of a permission request not found", e);
    }
    if (self) done(self, std::move(found));
}

} // namespace

PendingPermissionCards::PendingPermissionCards(ProviderContainer& scope, QString chatId, QString peerId, QWidget* parent)
    : QWidget(parent), scope_(scope), chatId_(std::move(chatId)), peerId_(std::move(peerId))
{
    setObjectName(QStringLiteral("pending-permission-cards"));
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(12, 6, 12, 6);
    layout_->setSpacing(6);
    requestsSub_ = scope_.listen(permissionRequestProvider, [this](const PermissionRequests&) { rebuild(); });
    // A direct chat is settled by peerId_ alone. A group has to follow its details, since their
    // arrival can turn an unknown participant into a known one.
    if (peerId_.isEmpty())
        detailsSub_ = scope_.listen(conversationDetailsProvider(chatId_), [this](const AsyncValue<ConversationDetails>&) { rebuild(); });
    rebuild();
}

QList<PermissionRequestCard*> PendingPermissionCards::cards() const
{
    QList<PermissionRequestCard*> out;
    for (int i = 0; i < layout_->count(); ++i)
        if (auto* card = qobject_cast<PermissionRequestCard*>(layout_->itemAt(i)->widget())) out << card;
    return out;
}

std::optional<bool> PendingPermissionCards::isParticipant(const QString& agentUserId) const
{
    // Refused first, so that an empty id cannot match a participant whose id is empty too.
    if (agentUserId.isEmpty()) return false;
    if (!peerId_.isEmpty()) return agentUserId == peerId_;
    const AsyncValue<ConversationDetails> details = scope_.read(conversationDetailsProvider(chatId_));
    const ConversationDetails* d = details.valueOrNull();
    if (!d) return std::nullopt;
    for (const ConversationParticipant& p : d->participants)
        if (p.userId == agentUserId) return true;
    return false;
}

void PendingPermissionCards::resolveAgent(const QString& agentId)
{
    // One lookup at a time for each agent: rebuild comes here on every change until the record is
    // there, and would otherwise send another request each time.
    if (lookups_.contains(agentId)) return;
    // The owner's own list first; an agent it does not hold yet is asked for.
    const AsyncValue<AgentList> mine = scope_.read(myAgentsProvider);
    if (const AgentList* list = mine.valueOrNull()) {
        for (const AgentInfo& a : *list) {
            if (a.id != agentId) continue;
            agents_.insert(agentId, a);
            return;
        }
    }
    lookups_.insert(agentId);
    fireAndForget("agents.permission_cards.agent",
                  lookUpCardAgent(QPointer<PendingPermissionCards>(this), scope_.read(agentRepositoryProvider), agentId,
                                  [agentId](PendingPermissionCards* self, std::optional<std::optional<AgentInfo>> found) {
                                      self->lookups_.remove(agentId);
                                      // A failed lookup is asked again at the next change.
                                      if (!found) return;
                                      // An empty answer is stored as well, which keeps rebuild
                                      // from asking again for an agent the repository does not
                                      // have. Entries stay for the life of the widget.
                                      self->agents_.insert(agentId, std::move(*found));
                                      self->rebuild();
                                  }));
}

void PendingPermissionCards::rebuild()
{
    const PermissionRequests pending = scope_.read(permissionRequestProvider.notifier)->pendingForChat(chatId_);
    QSet<QString> shown;
    int index = 0;
    for (const PermissionRequest& r : pending) {
        QString name;
        if (!r.agentId.isEmpty()) {
            if (!agents_.contains(r.agentId)) resolveAgent(r.agentId);
            // Checked a second time because resolveAgent fills agents_ before it returns when the
            // owner's list holds the agent.
            if (!agents_.contains(r.agentId)) continue; // not known yet
            // isParticipant can also return none. Comparing with true turns both false and unknown
            // into no card, and the details listener runs rebuild again once a group's
            // participants are known.
            const std::optional<AgentInfo>& agent = agents_[r.agentId];
            // Only an agent of this conversation may ask here, and only under its own name.
            if (!agent || isParticipant(agent->userId) != true) continue;
            name = agent->nickname;
        }
        shown.insert(r.requestId);
        QPointer<PermissionRequestCard> card = cards_.value(r.requestId);
        if (card) {
            // An existing card is updated, not replaced, so it keeps the time it was first shown
            // and its busy state while an answer is on its way.
            card->setRequest(r);
            card->setAgentName(name);
        } else {
            card = new PermissionRequestCard(scope_, r, name, this);
            cards_.insert(r.requestId, card);
        }
        // The index counts shown cards only, so skipped requests leave no gap. Qt takes a card
        // already in the layout out of its old place first, which keeps the cards in the order of
        // the pending list.
        layout_->insertWidget(index++, card);
    }
    for (auto it = cards_.begin(); it != cards_.end();) {
        if (shown.contains(it.key())) {
            ++it;
            continue;
        }
        // The pointer is null when the card was destroyed elsewhere, and then only the entry goes.
        // A live card is hidden at once but deleted later, as its own tick may be the call that
        // led here.
        if (it.value()) {
            layout_->removeWidget(it.value());
            it.value()->hide();
            it.value()->deleteLater();
        }
        it = cards_.erase(it);
    }
    setVisible(!cards_.isEmpty());
}
