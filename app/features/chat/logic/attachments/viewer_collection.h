#pragma once
// The pictures of a conversation an opened image can step through: its viewer items in time
// order, each tagged "chat-image-" + message id + "-" + its position in the message.
//
//   auto collection = co_await buildChatImageCollection(id, chatId, state.items, repo, origin, 1);
//   navigator.reset(collection);
//   if (navigator.advance(+1)) show(navigator.current());

#include "app/core/files/viewer_collection.h"
#include "app/core/models/message.h"
#ifndef Q_MOC_RUN
#include "platform/async/task.h"
#endif

#include <QList>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

class ChatMessageRepository;

// The viewer items of a message's visible images; an image with neither a remote address nor a
// local copy is left out but keeps its number, so tags match positions in the message.
std::vector<ViewerContent> imageContentsOf(const Message& message, const QString& mediaOrigin);

// Stored media messages of the chat (when a repository is given; a failure keeps what was read)
// and the open ones on top, in emitted-at then id order; none when the anchor is not among them.
Task<std::optional<ViewerCollection>> buildChatImageCollection(QString messageId, QString chatId, QList<Message> openMessages,
                                                               std::shared_ptr<ChatMessageRepository> repository,
                                                               QString mediaOrigin, int anchorImageIndex = 0);
