/*
 * Checks the pure rules behind recalling a message, with no database or network. A notice row is
 * built from plain values, its facts are kept in the row's JSON metadata, and the reader functions
 * get them back from there, falling back to defaults on metadata they can't use. The other tests
 * pin three decisions at their boundaries: which message bodies may be edited again, for how long
 * after the recall, and when a sent message can still be recalled.
 */
#include "app/features/chat/logic/messages/recall_notice.h"

#include <gtest/gtest.h>

namespace {

// The id is fixed because the callers vary only the fragments.
Message withFragments(std::vector<Fragment> fragments)
{
    Message m;
    m.id = "m1";
    m.fragments = std::move(fragments);
    return m;
}

MediaFragment image()
{
    MediaFragment f;
    f.kind = "image";
    f.url = "https://cdn/x.png";
    return f;
}

TEST(RecallNoticeRow, CarriesTheRecalledMessagesPlaceAndText)
{
    // The first time is where the row sorts in the chat, the second is when the recall happened.
    // They end up in different places: 1'000 in emittedAt, 5'000 in the metadata.
    const Message n = buildRecallNoticeRow("c1", 1'000, "m9", 5'000, "me", QString("hello"));
    EXPECT_EQ(n.id, "rn:m9");
    EXPECT_EQ(n.chatId, "c1");
    EXPECT_EQ(n.senderId, "me");
    EXPECT_EQ(n.emittedAt, 1'000);
    EXPECT_EQ(n.localStatus, LocalStatus::sent);
    EXPECT_TRUE(n.fragments.empty());
    EXPECT_EQ(n.streaming, StreamingState::defaults());
    ASSERT_TRUE(n.metadata);
    // The comparison is on the serialized string, so key names, key order and number formatting
    // all count as part of the stored format.
    EXPECT_EQ(n.metadata->dump(), R"({"kind":"recall_notice","recalled_at":5000,"text":"hello"})");
    EXPECT_TRUE(isRecallNoticeRow(n));
    EXPECT_EQ(recallNoticeText(n), QString("hello"));
    EXPECT_EQ(recallNoticeRecalledAt(n), 5'000);
}

TEST(RecallNoticeRow, WithoutTextHasNoTextKey)
{
    // A missing text leaves the key out instead of writing null.
    const Message n = buildRecallNoticeRow("c1", 1, "m9", 2, "", std::nullopt);
    EXPECT_EQ(n.metadata->dump(), R"({"kind":"recall_notice","recalled_at":2})");
    EXPECT_EQ(recallNoticeText(n), std::nullopt);
}

TEST(RecallNoticeRow, ReadersTolerateForeignMetadata)
{
    Message m;
    EXPECT_FALSE(isRecallNoticeRow(m));
    EXPECT_EQ(recallNoticeRecalledAt(m), 0);
    // The kind alone makes a row a notice. A recall time stored as a string is not converted, it
    // reads as 0, and a numeric text reads as no text.
    m.metadata = Json{{"kind", "recall_notice"}, {"recalled_at", "5000"}, {"text", 7}};
    EXPECT_TRUE(isRecallNoticeRow(m));
    EXPECT_EQ(recallNoticeRecalledAt(m), 0);
    EXPECT_EQ(recallNoticeText(m), std::nullopt);
    // An array has no keys to look up, so the readers must check the shape before they search for
    // one.
    m.metadata = Json::array();
    EXPECT_FALSE(isRecallNoticeRow(m));
    EXPECT_EQ(recallNoticeText(m), std::nullopt);
}

TEST(ReeditableText, OnlyTextBodiesThatAreNotBlank)
{
    struct Case {
        const char* name;
        std::vector<Fragment> fragments;
        std::optional<QString> expected;
    };
    // A single fragment that is not text disqualifies the whole body, even next to usable text.
    // Blankness is judged on the content, but what is returned keeps its spaces.
    const std::vector<Case> cases = {
        {"empty body", {}, std::nullopt},
        {"one text kept untrimmed", {TextFragment{" hi "}}, QString(" hi ")},
        {"texts joined in order", {TextFragment{"a"}, TextFragment{""}, TextFragment{"b"}}, QString("ab")},
        {"blank text", {TextFragment{" \n\t"}}, std::nullopt},
        {"image with caption", {Fragment(image()), TextFragment{"caption"}}, std::nullopt},
        {"mention inside", {TextFragment{"hi "}, MentionFragment{QString("u2"), QString("Bo")}}, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(reeditableTextOf(withFragments(c.fragments)), c.expected) << c.name;
}

TEST(ReeditableText, WindowOfTwoMinutesAfterTheRecall)
{
    struct Case {
        int64_t now;
        int64_t recalledAt;
        std::optional<QString> text;
        bool expected;
    };
    // The limit is inclusive: 130'000 - 10'000 = 120'000 ms still passes, one more fails. A
    // negative age, 5'000 - 10'000, also passes.
    const std::vector<Case> cases = {
        {10'000, 10'000, QString("x"), true},
        {130'000, 10'000, QString("x"), true}, // exactly 120 s
        {130'001, 10'000, QString("x"), false},
        {5'000, 10'000, QString("x"), true}, // recall time in the future
        {10'000, 10'000, std::nullopt, false},
        {10'000, 10'000, QString("  "), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(canReeditRecalled(c.now, c.recalledAt, c.text), c.expected) << c.now << " " << c.recalledAt;
}

TEST(RecallOffer, OwnSentMessagesWithin110Seconds)
{
    struct Case {
        const char* name;
        int64_t sentAt;
        bool atLeastSent;
        bool own;
        int64_t now;
        bool expected;
    };
    // Also inclusive: 111'000 - 1'000 = 110'000 ms passes. Unlike the edit window above, a
    // negative age is refused here, and a send time of 0 counts as unknown.
    const std::vector<Case> cases = {
        {"just sent", 1'000, true, true, 1'000, true},
        {"at 110 s", 1'000, true, true, 111'000, true},
        {"1 ms later", 1'000, true, true, 111'001, false},
        {"sent in the future", 2'000, true, true, 1'000, false},
        {"no send time", 0, true, true, 1'000, false},
        {"other member", 1'000, true, false, 1'000, false},
        {"not yet sent", 1'000, false, true, 1'000, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(canRecallMessage(c.sentAt, c.atLeastSent, c.own, c.now), c.expected) << c.name;

    // An empty or absent id is not blocked, even when the set itself holds an empty string.
    EXPECT_TRUE(isRecallOutboxBlocked(QString("c1"), {"c1"}));
    EXPECT_FALSE(isRecallOutboxBlocked(QString("c2"), {"c1"}));
    EXPECT_FALSE(isRecallOutboxBlocked(QString(""), {""}));
    EXPECT_FALSE(isRecallOutboxBlocked(std::nullopt, {"c1"}));
}

} // namespace
