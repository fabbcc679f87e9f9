#pragma once
// The pictures an opened image can step through: the viewer items of one conversation in time
// order (each tagged "chat-image-" + message id + "-" + its position in the message), and the
// navigator that keeps the shown position across opens, steps and recalls.
//
//   auto collection = co_await buildChatImageCollection(id, chatId, state.items, repo, origin, 1);
//   navigator.reset(collection);
//   if (navigator.advance(+1)) show(navigator.current());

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

enum class ViewerContentType { image, file };

struct ViewerContent {
    ViewerContentType type = ViewerContentType::image;
    QString remoteUrl;
    std::optional<QString> localPath;
    std::optional<QString> fileName;
    std::optional<QString> tag;

    bool operator==(const ViewerContent&) const = default;
};

struct ViewerCollection {
    std::vector<ViewerContent> items;
    int index = 0;
};

// The viewer items of a message's visible images; an image with neither a remote address nor a
// local copy is left out but keeps its number, so tags match positions in the message.
std::vector<ViewerContent> imageContentsOf(const Message& message, const QString& mediaOrigin);

// Stored media messages of the chat (when a repository is given; a failure keeps what was read)
// and the open ones on top, in emitted-at then id order; none when the anchor is not among them.
Task<std::optional<ViewerCollection>> buildChatImageCollection(QString messageId, QString chatId, QList<Message> openMessages,
                                                               std::shared_ptr<ChatMessageRepository> repository,
                                                               QString mediaOrigin, int anchorImageIndex = 0);

enum class ViewerRemovalOutcome { untouched, removedOther, removedCurrent };

struct ViewerCollectionEdit {
    ViewerRemovalOutcome outcome = ViewerRemovalOutcome::untouched;
    std::optional<ViewerCollection> collection;
    int index = 0;
};

// Drops the items of a recalled message; the current item keeps its place when it stays.
ViewerCollectionEdit removeMessageFromCollection(const ViewerCollection& collection, int currentIndex, const QString& messageId);

class DesktopImageNavigator {
public:
    void reset(std::optional<ViewerCollection> collection);
    // Moves by delta when the result lies inside the collection.
    bool advance(int delta);
    // " · 3/12" with more than one item, else empty.
    QString positionSuffix() const;
    ViewerRemovalOutcome removeMessage(const QString& messageId);

    bool canGoBack() const { return collection_ && index_ >= 1; }
    bool canGoForward() const { return collection_ && index_ < static_cast<int>(collection_->items.size()) - 1; }
    const std::optional<ViewerCollection>& collection() const { return collection_; }
    int index() const { return index_; }
    std::optional<ViewerContent> current() const;

private:
    std::optional<ViewerCollection> collection_;
    int index_ = 0;
};
