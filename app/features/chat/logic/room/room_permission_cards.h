#pragma once
// The chat room's place for an agent's open permission requests, bound by the application to the
// cards that show them. Unbound the room shows none.
//
//   if (QWidget* cards = scope.read(roomPermissionCardsProvider)(scope, chatId, peerId, room)) ...

#ifndef Q_MOC_RUN // moc cannot parse the concepts these use
#include "platform/state/state.h"
#endif

#include <QString>

#include <functional>

class QWidget;

// peerId: the direct conversation's other user; empty in a group. Returns the cards' widget,
// owned by `parent`, or nullptr.
using RoomPermissionCards = std::function<QWidget*(ProviderContainer& scope, QString chatId, QString peerId, QWidget* parent)>;
extern const Provider<RoomPermissionCards> roomPermissionCardsProvider;
