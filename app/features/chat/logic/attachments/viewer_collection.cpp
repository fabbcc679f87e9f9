/*
 * Builds the list of pictures a viewer steps through and finds the opened one in it.
 * buildChatImageCollection merges stored and open messages by id, sorts them, and lets
 * imageContentsOf turn each into viewer items. The two meet in the hero tag: it is made from
 * message id and image position on both sides, so the anchor is found by comparing tags.
 */
#include "app/features/chat/logic/attachments/viewer_collection.h"

#include "app/core/network/env.h"
#include "app/features/chat/data/chat_message_repository.h"
#include "app/features/chat/logic/attachments/media_rules.h"
#include "platform/log/logger.h"

#include <QHash>
#include <QRegularExpression>

#include <algorithm>

namespace {

constexpr Logger kViewerCollectionLog{"chat.viewerCollection"};

} // namespace

std::vector<ViewerContent> imageContentsOf(const Message& message, const QString& mediaOrigin)
{
    std::vector<ViewerContent> out;
    const std::vector<MediaFragment> images = visibleImagesOf(message);
    for (int i = 0; i < static_cast<int>(images.size()); ++i) {
        const MediaFragment& image = images[i];
        ViewerContent item;
        // An empty local path is left unset, so the test below can treat a set path as a usable
        // one.
        if (image.localPath && !image.localPath->isEmpty()) item.localPath = image.localPath;
        item.remoteUrl = Env::resolveFileUrlFor(mediaOrigin, image.url);
        item.fileName = image.name;
        item.tag = chatImageHeroTag(message.id, i);
        if (!item.remoteUrl.isEmpty() || item.localPath) out.push_back(std::move(item));
    }
    return out;
}

Task<std::optional<ViewerCollection>> buildChatImageCollection(QString messageId, QString chatId, QList<Message> openMessages,
                                                               std::shared_ptr<ChatMessageRepository> repository,
                                                               QString mediaOrigin, int anchorImageIndex)
{
    QHash<QString, Message> byId;
    if (repository) {
        try {
            for (Message& m : co_await repository->loadMediaMessages(chatId))
                if (!m.id.isEmpty()) byId.insert(m.id, std::move(m));
        } catch (const std::exception& e) {
            kViewerCollectionLog.w("stored media messages could not be read", e);
        }
    }
    // Inserted after the stored messages, so for an id found in both, the open message replaces
    // the stored one.
    for (const Message& m : openMessages)
        if (!m.id.isEmpty()) byId.insert(m.id, m);
    std::vector<Message> sorted(byId.begin(), byId.end());
    // The hash gives its values in no fixed order; comparing ids when the times are equal makes
    // the result the same on every run.
    std::sort(sorted.begin(), sorted.end(), [](const Message& a, const Message& b) {
        return a.emittedAt != b.emittedAt ? a.emittedAt < b.emittedAt : a.id < b.id;
    });
    const QString anchor = chatImageHeroTag(messageId, anchorImageIndex);
    ViewerCollection collection;
    std::optional<int> current;
    for (const Message& m : sorted)
        for (ViewerContent& item : imageContentsOf(m, mediaOrigin)) {
            // The size before the push is this item's index: with three pictures from earlier
            // messages, the second picture of the anchor message gets 4.
            if (item.tag == anchor) current = static_cast<int>(collection.items.size());
            collection.items.push_back(std::move(item));
        }
    // Besides an unknown message, this covers an anchor picture that was left out for having no
    // address and no local copy.
    if (!current) co_return std::nullopt;
    collection.index = *current;
    co_return collection;
}
