/*
 * Overrides the chat room's provider with a factory that builds a PendingPermissionCards for the
 * given chat, peer and parent and hands it back as a plain QWidget.
 */
#include "app/features/agents_cloud/presentation/pending_permission_cards_binding.h"

#include "app/features/agents_cloud/presentation/pending_permission_cards.h"
#include "app/features/chat/logic/room/room_permission_cards.h"

ProviderOverride pendingPermissionCardsBinding()
{
    return roomPermissionCardsProvider.overrideWithValue(
        RoomPermissionCards([](ProviderContainer& scope, QString chatId, QString peerId, QWidget* parent) -> QWidget* {
            return new PendingPermissionCards(scope, std::move(chatId), std::move(peerId), parent);
        }));
}
