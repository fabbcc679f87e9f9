// Transcript exports: the id and days rules of a request, a header comment that no title can
// close, and the newest 2,000 messages of the window read from a real messages.sqlite.
#include "app/features/local_agents/logic/machine_channel/machine_transcript_export.h"

#include "app/core/db/app_database.h"
#include "platform/time/virtual_clock.h"
#include "tests/support/run_task.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

using testsupport::runTask;

namespace {

// Epoch milliseconds that the database tests pin the clock to, so each message time can be written
// as an exact offset from one fixed now.
constexpr int64_t kTranscriptNowMs = 1'797'000'000'000;

TEST(MachineTranscriptRules, ConversationIdsAreCheckedBeforeTheyReachAPathOrAFileName)
{
    // An accepted id is cnv_ followed by at least one ASCII letter, digit, underscore or hyphen,
    // and nothing else. The trailing newline case matters because a pattern ending in $ alone
    // could let it through, and the é case shows that a letter outside ASCII does not count.
    const std::vector<std::pair<QString, bool>> cases{
        {"cnv_", false},          {"cnv_a", true},        {"cnv_A-9_z", true},   {"cnv_../../etc", false},
        {"cnv_a/b", false},       {"cnv_a b", false},     {"cnv_a%2F", false},   {"usr_abc", false},
        {"cnv_a\n", false},       {"xcnv_a", false},      {"cnv_é", false},
    };
    for (const auto& [id, ok] : cases) EXPECT_EQ(isMachineConversationId(id), ok) << id.toStdString();

    // The days value is a JSON number brought into 1 to 90, with 7 for a missing value or for
    // text, even text that spells a number. 0.4 is lifted to 1, 365 is cut to 90, and 2.5 becomes
    // 3 rather than being truncated to 2.
    const Json zero = 0.4, big = 365, text = "3", half = 2.5;
    EXPECT_EQ(transcriptDaysOf(nullptr), 7);
    EXPECT_EQ(transcriptDaysOf(&zero), 1);
    EXPECT_EQ(transcriptDaysOf(&big), 90);
    EXPECT_EQ(transcriptDaysOf(&text), 7);
    EXPECT_EQ(transcriptDaysOf(&half), 3);
}

TEST(MachineTranscriptRules, NoTitleClosesTheHeaderComment)
{
    // These titles catch a single replacement pass: taking the > out of the first --> in "-->>"
    // leaves "-->" again, so the result has to be checked after the removal, not just the input.
    for (const QString& title : {QString("a -->> b"), QString("--->"), QString("x---->y"), QString("-->-->")})
        EXPECT_FALSE(transcriptHeadSafe(title).contains("-->")) << title.toStdString();
    // CR and LF each turn into one space, so a Windows line break leaves two.
    EXPECT_EQ(transcriptHeadSafe("one\r\ntwo"), QString("one  two"));

    const QDateTime at = QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7));
    EXPECT_EQ(transcriptFileName("cnv_42", at), QString("cnv_42-20260304-050607.md"));
    // The export holds the title, no message lines and a false capped flag, which makes the
    // renderer write its empty-window text.
    OwnerTranscriptExport e{"Build -->> notes", {}, false};
    const QString one = renderTranscriptExport(e, "cnv_42", 1, at);
    const QStringList lines = one.split('\n');
    EXPECT_EQ(lines[0], QString("<!-- Halvorn transcript export · Build -- notes (cnv_42) · last 1 day"));
    // The one remaining --> is the header's own, at the end of the fourth line. A second one would
    // mean that the title had ended the comment early.
    EXPECT_EQ(one.count("-->"), 1);
    EXPECT_TRUE(lines[3].endsWith("private detail into other conversations. -->"));
    EXPECT_EQ(lines[5], QString("(No messages in this window.)"));
    EXPECT_TRUE(one.endsWith("(No messages in this window.)\n"));
    EXPECT_TRUE(renderTranscriptExport(e, "cnv_42", 2, at).startsWith(
        "<!-- Halvorn transcript export · Build -- notes (cnv_42) · last 2 days\n"));
}

// Gives each test a fresh database for the user "owner" in a temporary folder, with the clock held
// at kTranscriptNowMs so that the export's window can be computed by hand.
class MachineTranscriptDbTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        clock.setNow(kTranscriptNowMs);
        db = AppDatabase::forUser("owner", dir.path());
    }
    // The close has to finish here, while the folder still exists and a task can still be run,
    // before the members are destroyed.
    void TearDown() override { runTask(db->close()); }
    // Stores one message whose body is a JSON array with a single text part. The sender id is
    // fixed, and an empty name binds a default SqlValue instead of an empty string, which gives a
    // message without a display name.
    void insert(const QString& id, const QString& chat, int64_t at, const QString& text, const QString& name = "Ann")
    {
        const Json body = Json::array({Json{{"kind", "text"}, {"text", text.toStdString()}}});
        runTask(db->execute("INSERT INTO messages (id, chat_id, sender_id, sender_display_name, emitted_at, body_json) "
                            "VALUES (?, ?, ?, ?, ?, ?)",
                            {SqlValue(id), SqlValue(chat), SqlValue(QString("usr_ann")),
                             name.isEmpty() ? SqlValue() : SqlValue(name), SqlValue(at),
                             SqlValue(QString::fromStdString(body.dump()))}));
    }

    // Declaration order matters: the clock must exist before ScopedClock takes it, and db comes
    // after dir so that it is destroyed before the folder.
    VirtualClock clock;
    ScopedClock use{clock};
    testsupport::TempDir dir;
    std::unique_ptr<AppDatabase> db;
};

TEST_F(MachineTranscriptDbTest, TheNewestTwoThousandOfTheWindowComeOldestFirst)
{
    const int64_t day = 86'400'000;
    std::vector<SqlStatement> rows;
    // Messages are one second apart from six days before now, so all 2,500 lie inside the
    // seven-day window and only the cap can drop any. The ids are padded to five digits, so
    // sorting by id gives the same order as sorting by time.
    for (int i = 0; i < 2'500; ++i) {
        const Json body = Json::array({Json{{"kind", "text"}, {"text", QString("m%1").arg(i).toStdString()}}});
        rows.push_back({"INSERT INTO messages (id, chat_id, sender_id, sender_display_name, emitted_at, body_json) "
                        "VALUES (?, ?, ?, ?, ?, ?)",
                        {SqlValue(QString("msg_%1").arg(i, 5, 10, QChar('0'))), SqlValue(QString("cnv_big")),
                         SqlValue(QString("usr_ann")), SqlValue(QString("Ann")),
                         SqlValue(int64_t(kTranscriptNowMs - 6 * day + i * 1000)),
                         SqlValue(QString::fromStdString(body.dump()))}});
    }
    runTask(db->batch(std::move(rows)));
    // Eight days back is outside the seven-day window but inside the nine-day one used below. The
    // message in the other chat is newer than all the rows above, so without the chat filter it
    // would become the last line.
    insert("old", "cnv_big", kTranscriptNowMs - 8 * day, "too old");
    insert("other", "cnv_other", kTranscriptNowMs - day, "elsewhere");

    const OwnerTranscriptExport e = runTask(exportOwnerTranscript(*db, "cnv_big", "Big", 7));
    EXPECT_TRUE(e.capped);
    ASSERT_EQ(e.lines.size(), 2'000);
    // 2,500 messages less the 2,000 kept leaves out m0 to m499, so the oldest line is m500 and the
    // newest m2499.
    EXPECT_TRUE(e.lines.front().endsWith("] Ann: m500")) << e.lines.front().toStdString();
    EXPECT_TRUE(e.lines.back().endsWith("] Ann: m2499"));
    // m500 was sent 500 times 1,000 ms after the first row. Lines are stamped in local time, so
    // the expected value is converted too and the test holds in any time zone.
    const QDateTime first = QDateTime::fromMSecsSinceEpoch(kTranscriptNowMs - 6 * day + 500'000).toLocalTime();
    EXPECT_TRUE(e.lines.front().startsWith("[" + first.toString("yyyy-MM-dd HH:mm") + "] "));
    const QString file = renderTranscriptExport(e, "cnv_big", 7, clock.now());
    EXPECT_NE(file.indexOf("\n\n(Only the most recent 2000 messages of this window are included — the conversation has more.)\n\n"), -1);

    const OwnerTranscriptExport eight = runTask(exportOwnerTranscript(*db, "cnv_big", "Big", 9));
    EXPECT_TRUE(eight.capped);
}

TEST_F(MachineTranscriptDbTest, SendersAndPreviewsAreOneLineEach)
{
    // A line break in the name or the text would split one message over two lines of the export,
    // so both are flattened to a space: "Bo\nb" becomes "Bo b".
    insert("a", "cnv_x", kTranscriptNowMs - 2'000, "two\nlines", "Bo\nb");
    // Without a display name the sender id stands in, and an empty text is shown as "(empty)" so
    // that the message still has its line.
    insert("b", "cnv_x", kTranscriptNowMs - 1'000, "", "");
    const OwnerTranscriptExport e = runTask(exportOwnerTranscript(*db, "cnv_x", "X", 1));
    EXPECT_FALSE(e.capped);
    ASSERT_EQ(e.lines.size(), 2);
    EXPECT_TRUE(e.lines[0].endsWith("] Bo b: two lines")) << e.lines[0].toStdString();
    EXPECT_TRUE(e.lines[1].endsWith("] usr_ann: (empty)")) << e.lines[1].toStdString();
}

} // namespace
