// What counts as a search hit: text hits and file hits per message, conversations by title,
// remark or peer nickname (pinyin-aware), and the open conversation's hits first.
#include "app/features/chat/logic/chat_display_name.h"
#include "app/features/chat/logic/chat_search_results.h"

#include <gtest/gtest.h>

namespace {

// The id is made of the conversation and the number of fragments, so messages of one conversation
// with equally many fragments share an id. Vary the number where a test has to tell them apart by
// id.
Message chatSearchMessage(const QString& chatId, std::vector<Fragment> fragments)
{
    Message m;
    m.id = chatId + "-" + QString::number(fragments.size());
    m.chatId = chatId;
    m.fragments = std::move(fragments);
    return m;
}

} // namespace

TEST(ChatSearchClassificationTest, SplitsTextAndFileHitsAsThePartsSay)
{
    const Message hello = chatSearchMessage("c1", {TextFragment{"say hello world"}, TextFragment{"hello again"}});
    const Message both = chatSearchMessage("c1", {TextFragment{"the report is here"},
                                                  MediaFragment{.kind = "file", .name = QString("Report.pdf")}});
    const Message image = chatSearchMessage("c2", {MediaFragment{.kind = "image", .name = QString("report.png")}});
    const Message unnamed = chatSearchMessage("c2", {MediaFragment{.kind = "file"}});

    // The query is trimmed and matched without regard to case. Both parts of the message match,
    // yet it gives one hit, with the text of the first matching part.
    MessageHits hits = classifyMessageHits({hello}, "  Hello ");
    ASSERT_EQ(hits.textHits.size(), 1);
    EXPECT_EQ(hits.textHits[0].matchedText, "say hello world");

    // One message can count on both sides: here a text part and a file name each match. The file
    // without a name has nothing to compare and gives no hit.
    hits = classifyMessageHits({both, image, unnamed}, "report");
    ASSERT_EQ(hits.textHits.size(), 1);
    ASSERT_EQ(hits.fileHits.size(), 1);
    EXPECT_EQ(hits.fileHits[0].matchedText, "Report.pdf");
    EXPECT_EQ(hits.fileHits[0].message.id, both.id) << "an image named report.png is no file hit";

    hits = classifyMessageHits({hello, both}, "   ");
    EXPECT_TRUE(hits.textHits.isEmpty() && hits.fileHits.isEmpty());
    EXPECT_TRUE(ChatSearchResults{}.isEmpty());
}

TEST(ChatSearchClassificationTest, TitlesMatchByNameRemarkNicknameOrPinyin)
{
    Chat chinese;
    chinese.id = "g1";
    chinese.type = "group";
    chinese.title = QString::fromUtf8("产品讨论");
    // The query is made of the first pinyin letters of the four characters: chan, pin, tao, lun.
    EXPECT_TRUE(matchesChatTitle(chinese, "cptl", QString()));
    // A blank query matches no title; otherwise spaces alone would list every conversation.
    EXPECT_FALSE(matchesChatTitle(chinese, "  ", QString()));

    Chat direct;
    direct.id = "c1";
    direct.title = "Someone";
    direct.peer = ChatPeer{"u2", "Benny"};
    // The title is "Someone", so this match can only come from the remark in the third argument,
    // and the next one only from the peer's nickname.
    EXPECT_TRUE(matchesChatTitle(direct, "boss", "The Boss"));
    EXPECT_TRUE(matchesChatTitle(direct, "benn", QString()));
    Chat group;
    group.id = "g2";
    group.type = "group";
    group.title = "Team";
    EXPECT_FALSE(matchesChatTitle(group, "benn", QString()));

    // The matched texts a, b and c serve as labels that show where each hit ends up.
    const QList<MessageHit> all{{chatSearchMessage("c1", {}), "a"}, {chatSearchMessage("c2", {}), "b"}, {chatSearchMessage("c1", {TextFragment{"x"}}), "c"}};
    const PartitionedHits open = partitionHitsByConversation(all, QString("c1"));
    // Both groups keep the order of the input, so the hits of c1 come out as a, then c, although b
    // stood between them.
    ASSERT_EQ(open.current.size(), 2);
    EXPECT_EQ(open.current[0].matchedText, "a");
    EXPECT_EQ(open.current[1].matchedText, "c");
    EXPECT_EQ(partitionHitsByConversation(all, std::nullopt).rest.size(), 3);
    const QList<MessageHit> unassigned{{chatSearchMessage("", {}), "u"}};
    EXPECT_EQ(partitionHitsByConversation(unassigned, QString()).rest.size(), 1) << "an empty id is no open conversation";
}
