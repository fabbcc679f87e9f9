#pragma once
// The open permission requests of one conversation, one card each in arrival order, between
// the transcript and the composer. A card names the agent its request names; a request whose
// agent is not in this conversation gets no card.
//
//   layout->addWidget(new PendingPermissionCards(scope, chatId, peerId, this));

#include "app/features/agents_cloud/data/agent_info.h"
#include "platform/state/state.h"

#include <QHash>
#include <QSet>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <optional>

class PermissionRequestCard;
class QVBoxLayout;

class PendingPermissionCards : public QWidget {
    Q_OBJECT
public:
    // peerId: the direct conversation's other user; empty in a group.
    PendingPermissionCards(ProviderContainer& scope, QString chatId, QString peerId, QWidget* parent = nullptr);

    QList<PermissionRequestCard*> cards() const;

private:
    void rebuild();
    void resolveAgent(const QString& agentId);
    // Whether the agent's account takes part in this conversation; none while unknown.
    std::optional<bool> isParticipant(const QString& agentUserId) const;

    ProviderContainer& scope_;
    QString chatId_;
    QString peerId_;
    QVBoxLayout* layout_ = nullptr;
    QHash<QString, QPointer<PermissionRequestCard>> cards_;
    // Agents looked up by id: the record, or none when the service has none.
    QHash<QString, std::optional<AgentInfo>> agents_;
    QSet<QString> lookups_;
    ProviderSubscription requestsSub_;
    ProviderSubscription detailsSub_;
};
