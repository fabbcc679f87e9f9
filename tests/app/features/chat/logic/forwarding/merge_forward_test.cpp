/*
 * Checks the Markdown record of a forwarded conversation byte for byte, and the names that go with
 * it: file, archive, attachments and senders. Times, language and sender names are all passed in
 * by the tests, so the output does not depend on the current date or on a signed-in user.
 * Attachment names are made unique first and then handed to the record builder, keyed by message
 * id.
 */
#include "app/features/chat/logic/forwarding/merge_forward.h"

#include "app/core/stickers/sticker_catalog.h"

#include <gtest/gtest.h>

namespace {

// Fixes the language to English, since the expected texts contain translated words such as "Voice"
// and "Sticker".
const AppLocalizations& mergeEn()
{
    return lookupAppLocalizations(AppLocale{"en", "", ""});
}

// Reads the parts as local time. The record prints local time too, so the expected text holds in
// whatever time zone the tests run.
int64_t mergeAt(int y, int mo, int d, int h, int mi)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi)).toMSecsSinceEpoch();
}

// Without a sender name the optional field stays unset, rather than holding an empty string.
Message mergeMessage(const QString& id, const QString& sender, int64_t at, std::vector<Fragment> fragments,
                     const QString& senderName = {})
{
    Message m;
    m.id = id;
    m.senderId = sender;
    m.emittedAt = at;
    m.fragments = std::move(fragments);
    if (!senderName.isEmpty()) m.senderDisplayName = senderName;
    return m;
}

ExportSenderResolver mergeNamesBySender()
{
    return [](const Message& m) { return m.senderId == u"me" ? QStringLiteral("Ann") : QStringLiteral("Bob"); };
}

} // namespace

TEST(MergeForwardRecord, GoldenRecordWithRangeAttachmentsVoiceStickerAndEscapedTitle)
{
    const StickerPack& pack = StickerCatalog::packs().front();
    const QString token = StickerCatalog::encodeToken(pack.id, pack.stickers.front().id);
    // The last message is blank. It still counts in "Messages: 5" and ends the time range, but
    // gets no block of its own. In the first one the outer spaces go while its Markdown stays as
    // typed; only the title is escaped.
    const QList<Message> messages = {
        mergeMessage("m1", "me", mergeAt(2025, 12, 30, 9, 5), {Fragment(TextFragment{"  **bold** [x]_y_  "})}),
        mergeMessage("m2", "peer", mergeAt(2026, 1, 2, 18, 40),
                     {Fragment(MediaFragment{.kind = "image", .url = "/a"}), Fragment(TextFragment{"look"})}),
        mergeMessage("m3", "peer", mergeAt(2026, 1, 2, 18, 41),
                     {Fragment(MediaFragment{.kind = "audio", .url = "/v", .duration = 2600})}),
        mergeMessage("m4", "me", mergeAt(2026, 1, 2, 18, 42), {Fragment(TextFragment{token})}),
        mergeMessage("m5", "peer", mergeAt(2026, 1, 3, 7, 0), {Fragment(TextFragment{"   "})}),
    };
    // The names alone decide which files are listed: the message has one image fragment but two
    // names, and both are printed, ahead of its text.
    const QHash<QString, QStringList> names = {{"m2", {"photo_1.png", "photo_1 (2).png"}}};
    const QString md = buildMergeForwardMarkdown(names, "Direct chat with Bob", "Chat [with] *Bob*_",
                                                 QDateTime(QDate(2026, 1, 4), QTime(10, 3)), mergeEn(), messages,
                                                 mergeNamesBySender());
    // A heading shows the year for the 2025 message and leaves it out for those of 2026, the year
    // of the export. The voice length of 2600 ms is rounded to 3 seconds.
    const QString expected = QStringLiteral(
        "# Chat \\[with\\] \\*Bob\\*\\_\n"
        "\n"
        "- Chat: Direct chat with Bob\n"
        "- Time: 2025-12-30 09:05 ~ 2026-01-03 07:00\n"
        "- Messages: 5\n"
        "- Exported: 2026-01-04 10:03 · from Halvorn\n"
        "\n"
        "---\n"
        "\n"
        "**Ann**  2025-12-30 09:05\n"
        "\n"
        "**bold** [x]_y_\n"
        "\n"
        "**Bob**  01-02 18:40\n"
        "\n"
        "`photo_1.png`\n"
        "\n"
        "`photo_1 (2).png`\n"
        "\n"
        "look\n"
        "\n"
        "**Bob**  01-02 18:41\n"
        "\n"
        "[Voice 3s]\n"
        "\n"
        "**Ann**  01-02 18:42\n"
        "\n"
        "[Sticker]\n");
    EXPECT_EQ(md.toUtf8(), expected.toUtf8());
}

TEST(MergeForwardRecord, SameMinuteGivesTheSingleTimeLineAndAnEmptyBodyEndsAtTheRule)
{
    // The two times are 49 seconds apart but both print as 08:00, so one time replaces the range.
    // Neither message has anything to show, yet both are counted.
    const QList<Message> messages = {
        mergeMessage("m1", "me", mergeAt(2026, 5, 1, 8, 0) + 1000, {Fragment(TextFragment{""})}),
        mergeMessage("m2", "me", mergeAt(2026, 5, 1, 8, 0) + 50'000, {}),
    };
    const QString md = buildMergeForwardMarkdown({}, "Group chat \"G\"", "Chat history of G",
                                                 QDateTime(QDate(2026, 5, 1), QTime(9, 0)), mergeEn(), messages,
                                                 mergeNamesBySender());
    EXPECT_EQ(md.toUtf8(), QByteArray("# Chat history of G\n\n- Chat: Group chat \"G\"\n- Time: 2026-05-01 08:00\n"
                                      "- Messages: 2\n- Exported: 2026-05-01 09:00 · from Halvorn\n\n---\n"));
}

TEST(MergeForwardNames, FileAndArchiveNames)
{
    const int64_t day = mergeAt(2026, 2, 7, 12, 0);
    const QString fifty = QString(50, QChar(0x4E2D));
    // The limit of 40 applies to the title only; the date and the extension are added after the
    // cut.
    EXPECT_EQ(mergeForwardFileName(fifty, day), QString(40, QChar(0x4E2D)) + "_2026-02-07.md");
    EXPECT_EQ(sanitizeExportFileName(QString(41, QChar('a'))), QString(40, QChar('a')));
    EXPECT_EQ(sanitizeExportFileName(QString(40, QChar('a'))), QString(40, QChar('a')));
    // Code points, not UTF-16 units: 40 emoji stay whole.
    const QString emoji = QString::fromUcs4(U"\U0001F600").repeated(41);
    // Each emoji takes two UTF-16 units, so a cut after 40 units would leave just 20 of them.
    EXPECT_EQ(sanitizeExportFileName(emoji), QString::fromUcs4(U"\U0001F600").repeated(40));
    EXPECT_EQ(sanitizeExportFileName("a/b\\c:d*e?f\"g<h>i|j"), "a_b_c_d_e_f_g_h_i_j");
    // Only a blank name falls back to "chat"; a name made up of forbidden characters keeps its
    // underscores.
    EXPECT_EQ(sanitizeExportFileName("/:*"), "___");
    EXPECT_EQ(sanitizeExportFileName("   "), "chat");
    EXPECT_EQ(mergeForwardArchiveName("Chat history with Bob_2026-02-07.md"), "Chat history with Bob_2026-02-07.zip");
    // A name that is nothing but the extension has no stem to keep, so ".zip" is appended instead
    // of replacing it.
    EXPECT_EQ(mergeForwardArchiveName(".md"), ".md.zip");
}

TEST(MergeForwardNames, DedupeInsertsTheNumberBeforeTheLastDot)
{
    // Blank names become "file" before they are compared. A dot in first place starts no
    // extension, so ".env" gets its number at the end. The last "x" would become "x (2)", but that
    // name is already taken in the list, so it moves on to 3.
    EXPECT_EQ(dedupeAttachmentNames({"a.tar.gz", "a.tar.gz", " ", "", ".env", ".env", "x (2)", "x", "x"}),
              QStringList({"a.tar.gz", "a.tar (2).gz", "file", "file (2)", ".env", ".env (2)", "x (2)", "x", "x (3)"}));
}

TEST(MergeForwardSenders, PicksOwnNamePeerNameResolvedNameOrTheIdHead)
{
    const QString longId = QStringLiteral("usr_01HZX0ABCDEFGHJKMNPQRSTVWX");
    const Message fromPeer = mergeMessage("m", "peer", 0, {}, "Other name");
    const Message fromMe = mergeMessage("m", "me", 0, {});
    const Message unnamed = mergeMessage("m", longId, 0, {}, longId);
    // With false the peer's name wins over the name in the message. With true the order is the
    // given nickname, the message's own name, then the id.
    EXPECT_EQ(resolveExportSenderName(false, fromMe, "me", "Ann", "Bob"), "Ann");
    EXPECT_EQ(resolveExportSenderName(false, fromPeer, "me", "Ann", "Bob"), "Bob");
    EXPECT_EQ(resolveExportSenderName(true, fromPeer, "me", "Ann", "Bob", {{"peer", "Bobby"}}), "Bobby");
    EXPECT_EQ(resolveExportSenderName(true, fromPeer, "me", "Ann", "Bob"), "Other name");
    // The display name here is just the id again, so it does not count as a name, and the first 8
    // characters of the id are shown.
    EXPECT_EQ(resolveExportSenderName(true, unnamed, "me", "Ann", ""), "usr_01HZ");
    EXPECT_TRUE(looksLikeUserId(longId));
    // The prefix alone does not make an id; the rest has to fit as well.
    EXPECT_FALSE(looksLikeUserId("usr_short"));
}
