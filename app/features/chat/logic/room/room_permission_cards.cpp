/*
 * Supplies a callable default that returns nullptr, so the room can invoke it without testing for
 * an empty function.
 */
#include "app/features/chat/logic/room/room_permission_cards.h"

const Provider<RoomPermissionCards> roomPermissionCardsProvider{
    "roomPermissionCards", [](Ref&) { return RoomPermissionCards([](ProviderContainer&, QString, QString, QWidget*) -> QWidget* { return nullptr; }); }};
