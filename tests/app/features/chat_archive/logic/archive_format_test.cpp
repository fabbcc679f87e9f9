// The archive's records, names and preview verdicts, as tables of inputs and expected outputs.
#include "app/features/chat_archive/logic/archive_format.h"
#include "app/features/chat_archive/logic/archive_plan.h"

#include <QDateTime>

#include <gtest/gtest.h>

namespace {

// Checks the archive's formats and naming rules without opening a zip or a database. Tables of
// cases feed functions that read manifest text, decide a preview verdict, accept or refuse message
// lines and build file names. Media names are tested in two steps: first the name one fragment
// yields, then the plan over a list of messages, which makes names unique. Dates are built at
// local noon, well away from midnight, so the calendar day in an expected file name does not
// depend on the machine's time zone.
int64_t localMs(int y, int m, int d) { return QDateTime(QDate(y, m, d), QTime(12, 0)).toMSecsSinceEpoch(); }

TEST(ArchiveManifestRead, LenientNumbersAndRequiredFields)
{
    // Numbers are read leniently: the text "1" gives version 1 and the float 1.7e12 gives
    // 1700000000000. An unknown scope falls back to selection, and a missing media object counts
    // as 0.
    const auto m = ArchiveManifest::fromJson(Json::parse(R"({"format_version":"1","owner_user_id":"usr_a","exported_at":1.7e12,"scope":"weird"})"));
    ASSERT_TRUE(m);
    EXPECT_EQ(m->formatVersion, 1);
    EXPECT_EQ(m->exportedAt, 1700000000000);
    EXPECT_EQ(m->scope, ArchiveScope::selection);
    EXPECT_EQ(m->mediaIncluded, 0);
    // Leniency ends at the two required fields: a missing or boolean version, or an empty or
    // numeric owner, yields no manifest.
    for (const char* bad : {R"({"owner_user_id":"usr_a"})", R"({"format_version":1,"owner_user_id":""})",
                            R"({"format_version":true,"owner_user_id":"usr_a"})", R"({"format_version":1,"owner_user_id":7})"})
        EXPECT_FALSE(ArchiveManifest::fromJson(Json::parse(bad))) << bad;
    ArchiveManifest full{.ownerUserId = "usr_a", .exportedAt = 5, .scope = ArchiveScope::single, .conversationCount = 1,
                         .messageCount = 3, .firstEmittedAt = 1, .lastEmittedAt = 2, .mediaIncluded = 4, .mediaExpired = 1};
    // Comparing the exact text pins the key order and the nesting of both media counts, which a
    // comparison of parsed fields would not notice.
    EXPECT_EQ(full.toJson().dump(), R"({"format_version":1,"app_version":"","owner_user_id":"usr_a","exported_at":5,"scope":"single",)"
                                    R"("conversation_count":1,"message_count":3,"first_emitted_at":1,"last_emitted_at":2,)"
                                    R"("media":{"included":4,"expired":1}})");
    EXPECT_EQ(ArchiveManifest::fromJson(full.toJson()), full);
}

TEST(ArchivePreviewVerdict, StatusByManifestAndOwner)
{
    // Of the three elements only the first is an object with a chat_id; the others are dropped
    // without spoiling the list, so an accepted archive shows 1 conversation.
    const QString conversations = R"([{"chat_id":"c1","title":"Ana"},{"title":"no id"},7])";
    struct Case {
        const char* label;
        std::optional<QString> manifest;
        QString owner;
        ArchivePreviewStatus status;
        size_t conversations;
    };
    // The verdicts have an order: a manifest that cannot be read comes first, then the version,
    // then the owner. That is why version 2 of usr_b gives tooNew and not wrongAccount. An empty
    // signed-in id matches no owner.
    const std::vector<Case> cases = {
        {"no manifest", std::nullopt, "usr_a", ArchivePreviewStatus::notAnArchive, 0},
        {"not json", QString("{nope"), "usr_a", ArchivePreviewStatus::notAnArchive, 0},
        {"not an object", QString("[1]"), "usr_a", ArchivePreviewStatus::notAnArchive, 0},
        {"invalid manifest", QString(R"({"format_version":1})"), "usr_a", ArchivePreviewStatus::notAnArchive, 0},
        {"newer format of another user", QString(R"({"format_version":2,"owner_user_id":"usr_b"})"), "usr_a", ArchivePreviewStatus::tooNew, 0},
        {"own archive", QString(R"({"format_version":1,"owner_user_id":"usr_a"})"), "usr_a", ArchivePreviewStatus::ok, 1},
        {"version 0 is accepted", QString(R"({"format_version":0,"owner_user_id":"usr_a"})"), "usr_a", ArchivePreviewStatus::ok, 1},
        {"another account", QString(R"({"format_version":1,"owner_user_id":"usr_b"})"), "usr_a", ArchivePreviewStatus::wrongAccount, 0},
        {"signed out", QString(R"({"format_version":1,"owner_user_id":"usr_a"})"), "", ArchivePreviewStatus::wrongAccount, 0},
    };
    for (const Case& c : cases) {
        const ArchivePreview p = decideArchivePreview(c.owner, c.manifest, conversations);
        EXPECT_EQ(p.status, c.status) << c.label;
        EXPECT_EQ(p.conversations.size(), c.conversations) << c.label;
    }
    const std::vector<ArchiveConversationEntry> read = decodeArchiveConversations(conversations);
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].type, "direct");
    EXPECT_TRUE(decodeArchiveConversations("{}").empty());
    // The manifest alone would pass here; the empty conversation list is what makes the preview
    // not restorable.
    EXPECT_FALSE(decideArchivePreview("usr_a", QString(R"({"format_version":1,"owner_user_id":"usr_a"})"), "[]").isRestorable());
}

TEST(ArchiveRecordLines, OnlyCompleteMessageObjectsAreRead)
{
    EXPECT_TRUE(decodeArchiveRecordLine(R"(  {"chat_id":"c","message_id":"m","sender_id":"s","emitted_at":1.5}  )"));
    for (const char* bad : {"", "   ", "not json", "[1]", R"({"chat_id":"c","message_id":"m","sender_id":"s"})",
                            R"({"chat_id":1,"message_id":"m","sender_id":"s","emitted_at":1})"})
        EXPECT_FALSE(decodeArchiveRecordLine(bad)) << bad;
}

TEST(ArchiveNames, SavedFileNamesScopesAndAccountTails)
{
    // The tail is the last four characters in lower case. A shorter id is kept whole, and one with
    // no letters or digits becomes "unknown".
    EXPECT_EQ(accountTail("usr_01HZX9"), "hzx9");
    EXPECT_EQ(accountTail(""), "unknown");
    EXPECT_EQ(accountTail("--"), "unknown");
    EXPECT_EQ(accountTail("ab"), "ab");
    const int64_t jan1 = localMs(2026, 1, 1), mar12 = localMs(2026, 3, 12);
    EXPECT_EQ(archiveFileName(1, jan1, mar12, "u", ArchiveScope::single, QString("Chat history with Ana")),
              "Chat history with Ana_20260101-20260312.zip");
    EXPECT_EQ(archiveFileName(12, localMs(2025, 1, 1), mar12, "usr_3xq9", ArchiveScope::selection, std::nullopt),
              "halvorn-archive-12chats-3xq9-20250101-20260312.zip");
    EXPECT_EQ(archiveFileName(3, 0, 0, "usr_3xq9", ArchiveScope::all, std::nullopt), "halvorn-archive-all-3xq9-00000000-00000000.zip");
    // A blank title counts as no title, so the name falls back to the counted form; a time of 0
    // prints as eight zeros.
    EXPECT_EQ(archiveFileName(1, 0, 0, "u", ArchiveScope::single, QString("  ")), "halvorn-archive-1chats-u-00000000-00000000.zip");
    const std::vector<std::tuple<int, int, ArchiveScope>> scopes = {
        {1, 3, ArchiveScope::single}, {3, 3, ArchiveScope::all}, {2, 3, ArchiveScope::selection}, {2, 0, ArchiveScope::selection}};
    for (const auto& [selected, offered, scope] : scopes) EXPECT_EQ(archiveScopeOf(selected, offered), scope) << selected << "/" << offered;
    EXPECT_EQ(archiveScopeFromWire("single"), ArchiveScope::single);
    EXPECT_EQ(archiveScopeFromWire("all"), ArchiveScope::all);
}

// The text fragment takes index 0, so the first medium of each message built here sits at index 1.
Message withMedia(const QString& id, std::vector<std::pair<QString, std::optional<QString>>> media)
{
    Message m;
    m.id = id;
    m.fragments.push_back(Fragment(TextFragment{"hi"}));
    for (auto& [kind, name] : media) m.fragments.push_back(Fragment(MediaFragment{.kind = kind, .url = "u", .name = name}));
    return m;
}

TEST(ArchiveMediaNames, NamedFromFragmentsAndMadeUnique)
{
    struct Case {
        std::optional<QString> name;
        std::optional<QString> mime;
        QString messageId;
        QString expected;
    };
    // Without a usable name, the kind and the last six characters of the message id are joined, as
    // in msg-01HZXAB7QK to image-XAB7QK, and a short subtype adds the extension. In a given name,
    // separators, colons, line breaks and direction marks become underscores.
    const std::vector<Case> cases = {
        {std::nullopt, QString("image/svg+xml; charset=utf-8"), "msg-01HZXAB7QK", "image-XAB7QK.svg"},
        {std::nullopt, QString("application/vnd.openxmlformats-officedocument.wordprocessingml.document"), "m1", "image-m1"},
        {std::nullopt, QString("image/"), "m1", "image-m1"},
        {QString(" a/b\\c.png "), std::nullopt, "m1", "a_b_c.png"},
        // Only names its own restore takes back, shown as what they are.
        {QString("12:30 shot.png"), std::nullopt, "m1", "12_30 shot.png"},
        {QString("new\nline.png"), std::nullopt, "m1", "new_line.png"},
        {QString::fromUtf8("rtl\u202Egnp.exe"), std::nullopt, "m1", "rtl_gnp.exe"},
        {QString(".."), QString("image/png"), "m1", "image-m1.png"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(archiveMediaFileName(MediaFragment{.kind = "image", .name = c.name, .mime = c.mime}, c.messageId), c.expected);

    const QList<Message> messages = {withMedia("m1", {{"image", QString("photo.jpg")}, {"file", QString(" .env ")}}),
                                     withMedia("m2", {{"image", QString("photo.jpg")}, {"file", QString(".env")}, {"audio", QString("v.ogg")}}),
                                     withMedia("m3", {{"file", QString("Thumbs.db")}, {"file", QString(".DS_Store")}}),
                                     withMedia("m4", {{"image", QString("photo (2).jpg")}, {"image", QString("photo.jpg")}})};
    const std::vector<ArchiveMediaRef> plan = planConversationMedia(messages);
    QStringList names;
    for (const ArchiveMediaRef& r : plan) names << r.fileName;
    // Names are handed out in message order. m2's photo.jpg has already taken "photo (2).jpg", so
    // m4's own file of that name becomes "photo (2) (2).jpg" and its photo.jpg moves on to (3).
    // The leading dot of .env starts no extension, so its number goes at the end.
    EXPECT_EQ(names, (QStringList{"photo.jpg", ".env", "photo (2).jpg", ".env (2)", "v.ogg", "_Thumbs.db", "_.DS_Store",
                                  "photo (2) (2).jpg", "photo (3).jpg"}));
    EXPECT_EQ(plan[2].fragmentIndex, 1);
    EXPECT_EQ(plan[2].messageId, "m2");
    // The names keep fragment order, and m2's audio file v.ogg is not among them although the plan
    // holds it.
    EXPECT_EQ(markdownAttachmentNames(plan).value("m2"), (QStringList{"photo (2).jpg", ".env (2)"}));
}

} // namespace
