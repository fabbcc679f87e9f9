#pragma once
// One moment of the feed, its comments and attached files, as the service sends them and as
// the per-user feed cache stores them (toJson is the cache form; fromJson reads both).
//
//   MomentItem m = MomentItem::fromJson(row);       // throws json::JsonTypeError on a bad shape
//   MomentItem liked = m.copyWith({.likedByMe = true, .reactionCount = m.reactionCount + 1});

#include "platform/json/json.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

// Counts and sizes read from the service end here (the largest integer a JSON number keeps
// exact); a negative one reads as 0.
inline constexpr int64_t kMomentCountLimit = (int64_t(1) << 53) - 1;

struct MomentFileRef {
    QString url;
    QString name; // cleaned for display
    int64_t size = 0;
    QString mime = QStringLiteral("application/octet-stream");

    static MomentFileRef fromJson(const Json& j);
    Json toJson() const;
    bool operator==(const MomentFileRef&) const = default;
};

struct CommentItem {
    QString id;
    QString authorId;
    std::optional<QString> replyToCommentId;
    std::optional<QString> replyToAuthorId;
    QString text;
    int64_t createdAt = 0; // ms since the epoch; 0 when unknown

    static CommentItem fromJson(const Json& j);
    Json toJson() const;
    bool operator==(const CommentItem&) const = default;
};

struct MomentItem {
    QString id;
    QString authorId;
    QString text;
    QStringList images;
    QList<MomentFileRef> files;
    int64_t commentCount = 0; // the service's total, possibly more than comments holds
    int64_t reactionCount = 0;
    bool likedByMe = false;
    int64_t createdAt = 0;
    QList<CommentItem> comments;

    struct Changes {
        std::optional<int64_t> commentCount;
        std::optional<QList<CommentItem>> comments;
        std::optional<bool> likedByMe;
        std::optional<int64_t> reactionCount;
    };

    static MomentItem fromJson(const Json& j);
    // The reactions are written from the two summary fields: the own heart, then the rest.
    Json toJson() const;
    MomentItem copyWith(const Changes& changes) const;
    bool operator==(const MomentItem&) const = default;
};

// "created_at" of moments and comments: a number is taken as milliseconds, a text as an
// ISO-8601 time; anything else, or a text that does not parse, gives 0.
int64_t momentTimeMs(const Json& j, std::string_view key);
