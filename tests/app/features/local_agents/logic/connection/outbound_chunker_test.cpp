/*
 * Checks how outgoing agent text is prepared: chunkForWire splits it into messages of at most
 * 4,000 characters, and applySuppression tells whether a reply means silence and, if not, what
 * text is left. Inputs are built to known lengths, so where each cut must fall can be worked out
 * by hand.
 */
#include "app/features/local_agents/logic/connection/outbound_chunker.h"

#include <gtest/gtest.h>

TEST(OutboundChunkerTest, LengthsAndWhitespace)
{
    EXPECT_TRUE(chunkForWire(" \n\t \n").isEmpty());
    EXPECT_EQ(chunkForWire("hi  \n\n"), QStringList({"hi"}));
    EXPECT_EQ(chunkForWire(QString(4000, 'a')), QStringList({QString(4000, 'a')}));
    const QStringList split = chunkForWire(QString(4001, 'a'));
    ASSERT_EQ(split.size(), 2);
    EXPECT_EQ(split[0].size(), 4000);
    EXPECT_EQ(split[1], "a");

    // A 9,000-character reply of short lines: three messages, none over the limit, nothing lost.
    QString reply;
    while (reply.size() < 9000)
        reply += QString(99, 'x') + '\n';
    reply.truncate(9000);
    const QStringList chunks = chunkForWire(reply);
    ASSERT_EQ(chunks.size(), 3);
    qsizetype total = 0;
    for (const QString& c : chunks) {
        EXPECT_LE(c.size(), kOutboundChunkLimit);
        total += c.size();
    }
    // Each of the two cuts swallows one line break and trimming drops the final one: 90 lines of
    // 100 give 9,000, the trimmed reply has 8,999, so the chunks must add up to 8,997.
    EXPECT_EQ(total + chunks.size() - 1, reply.trimmed().size());
}

TEST(OutboundChunkerTest, FencesCloseAndReopenWithTheirInfoText)
{
    QString text = "Here is the code:\n```cpp\n";
    for (int i = 0; i < 75; ++i)
        text += QString(79, 'c') + '\n';
    text += "```\nDone.";
    const QStringList chunks = chunkForWire(text);
    // 25 + 75 * 80 + 9 = 6,034 characters, so the cut lands inside the code block and the fence
    // has to be closed and opened again.
    ASSERT_EQ(chunks.size(), 2);
    EXPECT_TRUE(chunks[0].startsWith("Here is the code:\n```cpp\n"));
    EXPECT_TRUE(chunks[0].endsWith("\n```"));
    EXPECT_TRUE(chunks[1].startsWith("```cpp\n" + QString(79, 'c')));
    EXPECT_TRUE(chunks[1].endsWith("```\nDone."));

    // Tildes do not close a backtick block; four backticks close three.
    QString mixed = "```\n";
    for (int i = 0; i < 60; ++i)
        mixed += QString(79, 'd') + '\n';
    // The 4,804 characters before this point already pass the limit, so both fence-like lines land
    // in the second message.
    mixed += "~~~\n````\nafter\n";
    for (int i = 0; i < 10; ++i)
        mixed += QString(79, 'e') + '\n';
    const QStringList mixedChunks = chunkForWire(mixed);
    ASSERT_EQ(mixedChunks.size(), 2);
    EXPECT_TRUE(mixedChunks[0].endsWith("\n```"));
    EXPECT_TRUE(mixedChunks[1].startsWith("```\n"));
    EXPECT_TRUE(mixedChunks[1].contains("~~~\n````\nafter"));
}

TEST(OutboundChunkerTest, OnlyAWholeNoReplyIsSilent)
{
    struct Case {
        const char* text;
        bool withAttachments;
        bool suppressed;
        const char* left;
    };
    // A marker silences a reply only when it is the whole text, whatever its case or end
    // punctuation. After a real sentence the tag is cut off and the rest is sent; with attachments
    // NO_REPLY is not silent but leaves an empty text.
    const std::vector<Case> cases{
        {"NO_REPLY", false, true, ""},
        {"No reply.", false, true, ""},
        {"  silent!! ", false, true, ""},
        {"[SILENT]", false, true, ""},
        {"<halvorn:no-reply/>", false, true, ""},
        {"NO_REPLY", true, false, ""},
        {"Got it. <halvorn:no-reply/>", false, false, "Got it."},
        {"I will work silently on it.", false, false, "I will work silently on it."},
        {"There is no reply from the server yet.", false, false, "There is no reply from the server yet."},
        {"Use noreply@example.com", false, false, "Use noreply@example.com"},
    };
    for (const Case& c : cases) {
        const SuppressionCheck check = applySuppression(QString::fromUtf8(c.text), c.withAttachments);
        EXPECT_EQ(check.suppressed, c.suppressed) << c.text;
        if (!check.suppressed)
            EXPECT_EQ(check.text, QString::fromUtf8(c.left)) << c.text;
    }
}
