#pragma once
// What a conversation's composer has staged, set in this one place: while a file is staged it
// stays on disk through a clean-up of the cache (a capture or a pasted picture lives in the
// temporary folder until it is sent).
//
//   setComposerAttachments(scope, chatId, staged);

#include "app/features/chat/logic/chat_list/chat_room_state_providers.h"
#include "platform/state/state.h"

#include <QList>
#include <QString>

#include <memory>

void setComposerAttachments(ProviderContainer& scope, const QString& chatId, QList<PickedFile> files);
// The same hold for files that left the composer to be sent, while the send reads them.
std::shared_ptr<void> holdComposerFiles(ProviderContainer& scope, const QList<PickedFile>& files);
