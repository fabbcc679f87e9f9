/*
 * Turns the JSON of a moment, with its files and comments, into plain values and back.
 * MomentItem::fromJson leads the reading and hands nested rows to the file and comment readers,
 * whose exceptions pass through it and so reject the whole moment. Reactions are folded into a
 * total and an own-heart flag, and toJson writes rows from which fromJson can fold these two
 * values again.
 */
#include "app/features/moments/data/moment_item.h"

#include "app/core/models/iso_time.h"
#include "app/core/models/wire_json.h"
#include "app/core/utils/display_name.h"

#include <algorithm>

namespace {

// An id for which optAnyText gives no value becomes an empty string, so its absence alone does not
// reject the row.
QString idText(const Json& j, std::string_view key) { return wire::optAnyText(j, key).value_or(QString()); }

// A count of the service's, kept within [0, kMomentCountLimit] before any sum, so neither the
// total nor the feed's step of one can wrap.
int64_t countOf(const Json& j, std::string_view key)
{
    return std::clamp<int64_t>(wire::optTruncated(j, key).value_or(0), 0, kMomentCountLimit);
}

// The elements of a list that must each be an object; absent or null gives an empty list.
template <typename T, typename Fn> QList<T> objectList(const Json& j, std::string_view key, Fn read)
{
    QList<T> out;
    const Json* v = json::find(j, key);
    if (!v) return out;
    for (const Json& item : json::asArray(*v, key)) out.push_back(read(json::asObject(item, key)));
    return out;
}

// None is written as an explicit null, so the key stays in the object.
Json optionalText(const std::optional<QString>& v) { return v ? Json(json::toStd(*v)) : Json(nullptr); }

} // namespace

int64_t momentTimeMs(const Json& j, std::string_view key)
{
    const Json* v = json::find(j, key);
    if (!v) return 0;
    if (v->is_number()) return wire::truncatedInt64(*v, key);
    if (v->is_string() && !v->get_ref<const std::string&>().empty())
        return parseIsoDateTimeMs(json::toQString(v->get<std::string>())).value_or(0);
    return 0;
}

MomentFileRef MomentFileRef::fromJson(const Json& j)
{
    MomentFileRef f;
    f.url = idText(j, "url");
    f.name = sanitizeDisplayName(wire::text(j, "name"));
    f.size = countOf(j, "size");
    f.mime = wire::text(j, "mime", QStringLiteral("application/octet-stream"));
    return f;
}

Json MomentFileRef::toJson() const
{
    return Json{{"url", json::toStd(url)}, {"name", json::toStd(name)}, {"size", size}, {"mime", json::toStd(mime)}};
}

CommentItem CommentItem::fromJson(const Json& j)
{
    CommentItem c;
    c.id = idText(j, "id");
    c.authorId = idText(j, "author_id");
    c.replyToCommentId = wire::optAnyText(j, "reply_to_comment_id");
    c.replyToAuthorId = wire::optText(j, "reply_to_author_id");
    c.text = wire::text(j, "text");
    c.createdAt = momentTimeMs(j, "created_at");
    return c;
}

Json CommentItem::toJson() const
{
    return Json{{"id", json::toStd(id)},
                {"author_id", json::toStd(authorId)},
                {"reply_to_comment_id", optionalText(replyToCommentId)},
                {"reply_to_author_id", optionalText(replyToAuthorId)},
                {"text", json::toStd(text)},
                {"created_at", createdAt}};
}

MomentItem MomentItem::fromJson(const Json& j)
{
    MomentItem m;
    m.id = idText(j, "id");
    m.authorId = idText(j, "author_id");
    m.text = wire::text(j, "text");
    if (const Json* images = json::find(j, "images")) {
        for (const Json& image : json::asArray(*images, "images")) m.images << wire::anyText(image);
    }
    m.files = objectList<MomentFileRef>(j, "files", &MomentFileRef::fromJson);
    if (const Json* reactions = json::find(j, "reactions")) {
        for (const Json& r : json::asArray(*reactions, "reactions")) {
            // Called only for its check: a reaction that is not an object throws here, before the
            // finds below, and the result is not needed.
            json::asObject(r, "reactions");
            // Reactions of every kind add to the total, not only hearts. Both operands are at most
            // 2^53 - 1, so the sum stays far below the int64_t limit and can be cut back
            // afterwards.
            m.reactionCount = std::min(m.reactionCount + countOf(r, "count"), kMomentCountLimit);
            const Json* emoji = json::find(r, "emoji");
            const Json* mine = json::find(r, "mine");
            // get<bool> is reached only for a real boolean, so "mine": 1 leaves the flag alone
            // instead of throwing. The emoji test is guarded too, because the cache form has a row
            // without one.
            if (emoji && *emoji == "heart" && mine && mine->is_boolean() && mine->get<bool>()) m.likedByMe = true;
        }
    }
    // Taken from the service's own total and not from the length of "comments", which may hold
    // only some of them.
    m.commentCount = countOf(j, "comments_total");
    m.createdAt = momentTimeMs(j, "created_at");
    m.comments = objectList<CommentItem>(j, "comments", &CommentItem::fromJson);
    return m;
}

Json MomentItem::toJson() const
{
    Json imageList = Json::array();
    for (const QString& image : images) imageList.push_back(json::toStd(image));
    Json fileList = Json::array();
    for (const MomentFileRef& f : files) fileList.push_back(f.toJson());
    Json reactions = Json::array();
    if (likedByMe) reactions.push_back(Json{{"emoji", "heart"}, {"count", 1}, {"mine", true}});
    // With reactionCount 5 and likedByMe set, this gives 4: the rows are the own heart with count
    // 1 and a bare count of 4, which fromJson adds up to 5 again. Without the own heart, one bare
    // row of 5 is written. Zero or less writes no bare row.
    const int64_t others = reactionCount - (likedByMe ? 1 : 0);
    if (others > 0) reactions.push_back(Json{{"count", others}});
    Json commentList = Json::array();
    for (const CommentItem& c : comments) commentList.push_back(c.toJson());
    return Json{{"id", json::toStd(id)},          {"author_id", json::toStd(authorId)},
                {"text", json::toStd(text)},      {"images", std::move(imageList)},
                {"files", std::move(fileList)},   {"reactions", std::move(reactions)},
                {"comments_total", commentCount}, {"created_at", createdAt},
                {"comments", std::move(commentList)}};
}

// Presence decides, not the value: likedByMe = false, a count of 0 or an empty comment list in
// changes is applied, while an unset field keeps what this moment holds.
MomentItem MomentItem::copyWith(const Changes& changes) const
{
    MomentItem next = *this;
    if (changes.commentCount) next.commentCount = *changes.commentCount;
    if (changes.comments) next.comments = *changes.comments;
    if (changes.likedByMe) next.likedByMe = *changes.likedByMe;
    if (changes.reactionCount) next.reactionCount = *changes.reactionCount;
    return next;
}
