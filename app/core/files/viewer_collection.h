#pragma once
// What the image viewer can step through: the items of one screen (each image may carry a tag
// "chat-image-" + message id + "-" + its position in the message), and the navigator that keeps
// the shown position across opens, steps and recalls.
//
//   navigator.reset(collection);
//   if (navigator.advance(+1)) show(*navigator.current());

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

enum class ViewerContentType { image, file };

struct ViewerContent {
    ViewerContentType type = ViewerContentType::image;
    QString remoteUrl;
    std::optional<QString> localPath;
    std::optional<QString> fileName;
    std::optional<QString> tag;
    // A file's size in bytes and MIME type, as its sender described it.
    std::optional<int64_t> size;
    std::optional<QString> mimeType;

    bool operator==(const ViewerContent&) const = default;
};

struct ViewerCollection {
    std::vector<ViewerContent> items;
    int index = 0;
};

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
