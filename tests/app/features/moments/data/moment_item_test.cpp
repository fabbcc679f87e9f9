// The moment records read from the service's rows and written to, and read back from, the
// feed cache's form.
#include "app/features/moments/data/moment_item.h"

#include "app/core/models/iso_time.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

namespace {

// Rows written by hand go through fromJson(), and the resulting records are compared field by
// field, then written with toJson() and read once more. The cache form keeps less than the
// service's row, because reactions shrink to a total and the own heart, so the tests check what
// survives that second reading. Absent values turn into empty or zero ones, a value of the wrong
// kind throws for the whole record, and counts are held between zero and kMomentCountLimit. Most
// cases sit in tables, with SCOPED_TRACE naming the row that failed.
MomentItem moment(const Json& j) { return MomentItem::fromJson(j); }

} // namespace

TEST(MomentItemTest, IdsOfAnyKindReadAsText)
{
    // Numbers are turned into text for the ids and also inside the image list, so 5 becomes the
    // entry "5" and is not dropped.
    const MomentItem m = moment({{"id", 42}, {"author_id", 7}, {"images", {"/a.png", 5}}});
    EXPECT_EQ(m.id, "42");
    EXPECT_EQ(m.authorId, "7");
    EXPECT_EQ(m.images, QStringList({"/a.png", "5"}));
    // A row without any keys is still a valid record. Missing values are not treated as values of
    // the wrong kind.
    const MomentItem empty = moment(Json::object());
    EXPECT_EQ(empty.id, "");
    EXPECT_TRUE(empty.images.isEmpty());
}

TEST(MomentItemTest, ReactionsBecomeATotalAndTheOwnHeartAndWriteBackAsTheirSummary)
{
    // written is the form the cache gets, and countReadBack is the total after that form has been
    // read again.
    struct Case {
        const char* name;
        Json reactions;
        int64_t count;
        bool liked;
        Json written;
        int64_t countReadBack;
    };
    // In the first case 3 + 2 gives 5 with an own heart. It is written as a heart of 1 and a
    // nameless rest of 5 - 1 = 4, which add up to 5 again. The split by emoji is lost, the total
    // and the own heart are not. In the last case 2.9 is cut to 2 and null adds 0.
    const std::vector<Case> cases = {
        {"heart of mine and another emoji",
         Json::array({{{"emoji", "heart"}, {"count", 3}, {"mine", true}}, {{"emoji", "laugh"}, {"count", 2}}}), 5, true,
         Json::array({{{"emoji", "heart"}, {"count", 1}, {"mine", true}}, {{"count", 4}}}), 5},
        {"mine as a text is not mine", Json::array({{{"emoji", "heart"}, {"count", 2}, {"mine", "true"}}}), 2, false,
         Json::array({{{"count", 2}}}), 2},
        {"mine on another emoji is no heart", Json::array({{{"emoji", "laugh"}, {"count", 1}, {"mine", true}}}), 1, false,
         Json::array({{{"count", 1}}}), 1},
        {"a count cut to an integer, null counting 0", Json::array({{{"count", 2.9}}, {{"count", nullptr}}}), 2, false,
         Json::array({{{"count", 2}}}), 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const MomentItem m = moment({{"id", "1"}, {"reactions", c.reactions}});
        EXPECT_EQ(m.reactionCount, c.count);
        EXPECT_EQ(m.likedByMe, c.liked);
        // The whole array is compared, so an extra entry, such as a rest of zero, would fail here.
        EXPECT_EQ(m.toJson()["reactions"], c.written);
        const MomentItem again = moment(m.toJson());
        EXPECT_EQ(again.reactionCount, c.countReadBack);
        EXPECT_EQ(again.likedByMe, c.liked);
    }
}

TEST(MomentItemTest, ALikedMomentWithCountZeroWritesOnlyTheHeartAndReadsBackAsOne)
{
    // The count is left at its default while the heart is set. The heart is written with its own
    // count of 1 and no rest follows, so the total comes back as 1 and not as the 0 it was.
    MomentItem m;
    m.id = "1";
    m.likedByMe = true;
    EXPECT_EQ(m.toJson()["reactions"], Json::array({{{"emoji", "heart"}, {"count", 1}, {"mine", true}}}));
    EXPECT_EQ(moment(m.toJson()).reactionCount, 1);
}

TEST(MomentItemTest, TimesReadFromMillisecondsOrIsoTextAndOtherwiseAreZero)
{
    // The expected number comes from the parser itself, and value() throws if the text cannot be
    // read, so a broken parser does not pass as zero.
    const int64_t instant = parseIsoDateTimeMs("2024-05-01T10:00:00.250Z").value();
    struct Case {
        const char* name;
        Json value;
        int64_t ms;
    };
    // The fraction of 0.7 is cut and not rounded up to the next millisecond; a double holds a
    // number of this size exactly enough for that. Text that is no date, null and a boolean give 0
    // without an error, so true does not become 1.
    const std::vector<Case> cases = {
        {"iso with Z", "2024-05-01T10:00:00.250Z", instant},
        {"milliseconds of the same instant", instant, instant},
        {"a fractional number is cut", static_cast<double>(instant) + 0.7, instant},
        {"empty text", "", 0},
        {"a word", "yesterday", 0},
        {"null", nullptr, 0},
        {"a boolean", true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(moment({{"created_at", c.value}}).createdAt, c.ms);
        // Comments follow the same rule for their time, so one table serves both records.
        EXPECT_EQ(CommentItem::fromJson({{"created_at", c.value}}).createdAt, c.ms);
    }
}

TEST(MomentItemTest, CommentsKeepTheServicesTotalAndTheirReplyTargets)
{
    // The total of 12 is larger than the three comments sent along. It must be kept as it is and
    // not replaced by the length of the list.
    const MomentItem m = moment({{"comments_total", 12},
                                 {"comments", Json::array({{{"id", 1}, {"author_id", "a"}, {"text", "hi"}},
                                                           {{"id", 2}, {"reply_to_comment_id", 7}, {"reply_to_author_id", "a"}},
                                                           {{"id", 3}, {"text", nullptr}}})}});
    EXPECT_EQ(m.commentCount, 12);
    ASSERT_EQ(m.comments.size(), 3);
    // A missing reply target stays apart from an empty text: it is nullopt, whereas the null text
    // of the third comment becomes "".
    EXPECT_EQ(m.comments[0].replyToCommentId, std::nullopt);
    EXPECT_EQ(m.comments[1].replyToCommentId, std::optional<QString>("7"));
    EXPECT_EQ(m.comments[1].replyToAuthorId, std::optional<QString>("a"));
    EXPECT_EQ(m.comments[2].text, "");
    const Json written = m.comments[0].toJson();
    // An absent target is written as a key holding null and is not left out. contains() is checked
    // first, because indexing a missing key of a const object is not allowed.
    EXPECT_TRUE(written.contains("reply_to_comment_id") && written["reply_to_comment_id"].is_null());
    EXPECT_EQ(m.comments[1].toJson()["reply_to_comment_id"], "7");
    // The comparison covers the whole record, so a field that toJson() leaves out shows up here as
    // soon as it has a value other than its default.
    EXPECT_EQ(moment(m.toJson()), m) << "the cache form reads back to the same record";
}

TEST(MomentItemTest, FilesGetADefaultTypeAndADisplayName)
{
    // The first name has a zero-width space inside, which must be gone from the display name. The
    // first file has no type and gets the general one, while the second has a null name and no
    // size, read as "" and 0.
    const MomentItem m = moment({{"files", Json::array({{{"url", "/f/1"}, {"name", "re\u200Bport.pdf"}, {"size", 10}},
                                                        {{"url", "/f/2"}, {"name", nullptr}, {"mime", "text/csv"}}})}});
    ASSERT_EQ(m.files.size(), 2);
    EXPECT_EQ(m.files[0].mime, "application/octet-stream");
    EXPECT_EQ(m.files[0].name, "report.pdf");
    EXPECT_EQ(m.files[0].size, 10);
    EXPECT_EQ(m.files[1].name, "");
    EXPECT_EQ(m.files[1].mime, "text/csv");
    EXPECT_EQ(m.files[1].size, 0);
}

TEST(MomentItemTest, AValueOfTheWrongKindFailsTheRecord)
{
    // One value per row is of the wrong kind and the rest is absent, which by itself is allowed,
    // so the error has one possible cause. Digits in a text, such as "10" for a size, are not
    // converted.
    const std::vector<std::pair<const char*, Json>> cases = {
        {"text a number", {{"text", 5}}},
        {"images an object", {{"images", Json::object()}}},
        {"a file no object", {{"files", Json::array({"x"})}}},
        {"a file name a number", {{"files", Json::array({{{"name", 1}}})}}},
        {"a file size a text", {{"files", Json::array({{{"size", "10"}}})}}},
        {"a reaction no object", {{"reactions", Json::array({1})}}},
        {"a reaction count a text", {{"reactions", Json::array({{{"count", "3"}}})}}},
        {"comments_total a text", {{"comments_total", "12"}}},
        {"a comment no object", {{"comments", Json::array({"c"})}}},
        {"a reply author a number", {{"comments", Json::array({{{"reply_to_author_id", 7}}})}}},
    };
    for (const auto& [name, row] : cases) {
        SCOPED_TRACE(name);
        // The record is refused as a whole: a fault deep in a file or a comment reaches the caller
        // as an exception, not as a shortened list.
        EXPECT_THROW(moment(row), json::JsonTypeError);
    }
}

TEST(MomentItemTest, HostileCountsStayWithinTheirRangeInsteadOfWrapping)
{
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
    struct Case {
        const char* name;
        Json row;
        int64_t reactions;
        int64_t comments;
        int64_t fileSize;
    };
    // Adding kMax to itself does not fit into 64 bits, so the sum has to stop at the limit. A
    // negative count adds 0 and takes nothing away, which makes kMin and 3 give 3. The double
    // 9.2e18 lies just below 2^63, about 9.22e18, so it can be converted and is then held at the
    // limit.
    const std::vector<Case> cases = {
        {"two reaction counts summing past 2^63",
         {{"reactions", Json::array({{{"count", kMax}}, {{"count", kMax}}})}}, kMomentCountLimit, 0, 0},
        {"the largest 64-bit count, then one more", {{"reactions", Json::array({{{"count", kMax}}, {{"count", 1}}})}},
         kMomentCountLimit, 0, 0},
        {"negative counts and sizes", {{"reactions", Json::array({{{"count", kMin}}, {{"count", 3}}})},
                                       {"comments_total", -5}, {"files", Json::array({{{"url", "/f"}, {"size", -1}}})}},
         3, 0, 0},
        {"a huge double below 2^63", {{"comments_total", 9.2e18}, {"files", Json::array({{{"url", "/f"}, {"size", 9.2e18}}})}},
         0, kMomentCountLimit, kMomentCountLimit},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Json row = c.row;
        row["id"] = "1";
        const MomentItem m = moment(row);
        EXPECT_EQ(m.reactionCount, c.reactions);
        EXPECT_EQ(m.commentCount, c.comments);
        // Two of the cases carry no files, and front() must not be called on an empty list.
        if (!m.files.isEmpty()) EXPECT_EQ(m.files.front().size, c.fileSize);
        // The feed's own step of one stays in range, and the cache form reads back the same.
        const MomentItem liked = m.copyWith({.likedByMe = true, .reactionCount = m.reactionCount + 1});
        // With a total of 3 the liked copy holds 4, written as 1 and 3 and read back as 4. At the
        // limit the extra one is lost again in reading, hence the min().
        EXPECT_EQ(moment(liked.toJson()).reactionCount, std::min(m.reactionCount + 1, kMomentCountLimit));
        EXPECT_EQ(moment(m.toJson()).commentCount, c.comments);
    }
    // Beyond the 64-bit range a count is unreadable, as any other number of the wrong size.
    for (const Json& count : {Json(1e300), Json(std::numeric_limits<uint64_t>::max())})
        EXPECT_THROW(moment({{"id", "1"}, {"reactions", Json::array({{{"count", count}}})}}), json::JsonTypeError) << count.dump();
}
