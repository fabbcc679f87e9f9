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
    for (const Message& m : openMessages)
        if (!m.id.isEmpty()) byId.insert(m.id, m);
    std::vector<Message> sorted(byId.begin(), byId.end());
    std::sort(sorted.begin(), sorted.end(), [](const Message& a, const Message& b) {
        return a.emittedAt != b.emittedAt ? a.emittedAt < b.emittedAt : a.id < b.id;
    });
    const QString anchor = chatImageHeroTag(messageId, anchorImageIndex);
    ViewerCollection collection;
    std::optional<int> current;
    for (const Message& m : sorted)
        for (ViewerContent& item : imageContentsOf(m, mediaOrigin)) {
            if (item.tag == anchor) current = static_cast<int>(collection.items.size());
            collection.items.push_back(std::move(item));
        }
    if (!current) co_return std::nullopt;
    collection.index = *current;
    co_return collection;
}

ViewerCollectionEdit removeMessageFromCollection(const ViewerCollection& collection, int currentIndex, const QString& messageId)
{
    const int count = static_cast<int>(collection.items.size());
    const int current = count == 0 ? -1 : std::clamp(currentIndex, 0, count - 1);
    const QRegularExpression recalled("^chat-image-" + QRegularExpression::escape(messageId) + "-\\d+$");
    ViewerCollection kept;
    std::optional<int> currentKeptAt;
    for (int i = 0; i < count; ++i) {
        const ViewerContent& item = collection.items[i];
        if (!messageId.isEmpty() && item.tag && recalled.match(*item.tag).hasMatch()) continue;
        if (i == current) currentKeptAt = static_cast<int>(kept.items.size());
        kept.items.push_back(item);
    }
    if (static_cast<int>(kept.items.size()) == count) return {ViewerRemovalOutcome::untouched, collection, currentIndex};
    if (kept.items.empty()) return {ViewerRemovalOutcome::removedCurrent, std::nullopt, 0};
    if (currentKeptAt) {
        kept.index = *currentKeptAt;
        return {ViewerRemovalOutcome::removedOther, kept, *currentKeptAt};
    }
    kept.index = 0;
    return {ViewerRemovalOutcome::removedCurrent, kept, 0};
}

void DesktopImageNavigator::reset(std::optional<ViewerCollection> collection)
{
    collection_ = std::move(collection);
    index_ = collection_ ? collection_->index : 0;
}

bool DesktopImageNavigator::advance(int delta)
{
    if (!collection_) return false;
    const int next = index_ + delta;
    if (next < 0 || next >= static_cast<int>(collection_->items.size())) return false;
    index_ = next;
    return true;
}

QString DesktopImageNavigator::positionSuffix() const
{
    if (!collection_ || collection_->items.size() <= 1) return {};
    return QStringLiteral(" \u00B7 %1/%2").arg(index_ + 1).arg(collection_->items.size());
}

ViewerRemovalOutcome DesktopImageNavigator::removeMessage(const QString& messageId)
{
    if (!collection_) return ViewerRemovalOutcome::untouched;
    ViewerCollectionEdit edit = removeMessageFromCollection(*collection_, index_, messageId);
    if (edit.outcome != ViewerRemovalOutcome::untouched) {
        collection_ = std::move(edit.collection);
        index_ = edit.index;
    }
    return edit.outcome;
}

std::optional<ViewerContent> DesktopImageNavigator::current() const
{
    if (!collection_ || index_ < 0 || index_ >= static_cast<int>(collection_->items.size())) return std::nullopt;
    return collection_->items[index_];
}
