/*
 * Keeps a position within a list of viewable items while the user steps through it and while
 * messages are recalled. The removal is a pure function that returns a new collection, its index
 * and an outcome; the navigator adopts that result only if something was removed.
 */
#include "app/core/files/viewer_collection.h"

#include <QRegularExpression>

#include <algorithm>

ViewerCollectionEdit removeMessageFromCollection(const ViewerCollection& collection, int currentIndex, const QString& messageId)
{
    const int count = static_cast<int>(collection.items.size());
    // An index out of range is pulled in, so 9 of 3 items means 2. With no items it is -1, which
    // matches nothing.
    const int current = count == 0 ? -1 : std::clamp(currentIndex, 0, count - 1);
    // The id is escaped and the pattern anchored, so id "12" matches "chat-image-12-0" but not
    // "chat-image-123-0".
    const QRegularExpression recalled("^chat-image-" + QRegularExpression::escape(messageId) + "-\\d+$");
    ViewerCollection kept;
    std::optional<int> currentKeptAt;
    for (int i = 0; i < count; ++i) {
        const ViewerContent& item = collection.items[i];
        if (!messageId.isEmpty() && item.tag && recalled.match(*item.tag).hasMatch()) continue;
        // The number kept so far is this item's new index. With tags from messages A, B, B, C and
        // C current at 3, recalling B moves C to 1.
        if (i == current) currentKeptAt = static_cast<int>(kept.items.size());
        kept.items.push_back(item);
    }
    if (static_cast<int>(kept.items.size()) == count) return {ViewerRemovalOutcome::untouched, collection, currentIndex};
    if (kept.items.empty()) return {ViewerRemovalOutcome::removedCurrent, std::nullopt, 0};
    if (currentKeptAt) {
        kept.index = *currentKeptAt;
        return {ViewerRemovalOutcome::removedOther, kept, *currentKeptAt};
    }
    // The shown item itself is gone, so the viewer restarts at the first remaining one.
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
    // The size is cast to int so that the comparison stays signed. A refused step leaves index_ as
    // it was.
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
        // The collection becomes empty when the last item was removed; current() then gives
        // nothing and advance() returns false.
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
