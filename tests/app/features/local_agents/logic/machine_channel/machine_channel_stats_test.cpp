// Session figures from JSON-lines transcripts, the away report text, the inbox, presence,
// project history and retention rules the runtime builds on.
#include "app/features/local_agents/logic/machine_channel/inbound_retention.h"
#include "app/features/local_agents/logic/machine_channel/machine_channel_copy.h"
#include "app/features/local_agents/logic/machine_channel/machine_inbox.h"
#include "app/features/local_agents/logic/machine_channel/machine_channel_runtime.h"
#include "app/features/local_agents/logic/machine_channel/machine_project_history.h"
#include "app/features/local_agents/logic/machine_channel/session_presence.h"
#include "app/features/local_agents/logic/machine_channel/session_stats.h"
#include "app/l10n/app_locale.h"
#include "platform/time/virtual_clock.h"
#include "tests/support/run_task.h"
#include "tests/support/temp_dir.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using testsupport::runTask;

namespace {

// Checks the rules with exact figures. Transcripts are written into a temporary folder and read
// back, while the inbox, presence and project history run on a virtual clock, so expiry is reached
// by advancing it instead of waiting. Later expectations in a test often rest on what its earlier
// lines left behind, such as an inbox that is already full, so statements can't be reordered
// freely. Two tests touch process-wide state: one points HOME at its temporary folder and puts it
// back, the other sets the app locale. The helper creates missing parent folders, which the nested
// transcript layout needs.
void writeLines(const QString& path, const QStringList& lines)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(lines.join('\n').toUtf8());
}

// Damaged input must cost only itself: the line that isn't JSON, the bare array and the empty line
// are skipped, and the lines after them still count.
TEST(MachineSessionStats, ReadsTurnsTokensAndTitles)
{
    testsupport::TempDir dir;
    const QString file = dir.file("s.jsonl");
    writeLines(file, {
                         R"({"type":"user","timestamp":"2026-12-16T08:00:00.000Z"})",
                         R"({"type":"ai-title","aiTitle":"Fix the parser"})",
                         R"(not json)",
                         R"([1,2])",
                         R"({"type":"assistant","timestamp":"2026-12-16T08:05:00.000Z","message":{"usage":{"input_tokens":10,"cache_read_input_tokens":100,"cache_creation_input_tokens":5,"output_tokens":300}}})",
                         R"({"type":"custom-title","customTitle":"  Parser rework "})",
                         R"({"type":"custom-title","customTitle":"   "})",
                         R"({"type":"assistant","timestamp":"2026-12-16T08:10:00.000Z","message":{"usage":{"input_tokens":20,"cache_read_input_tokens":"x","output_tokens":700}}})",
                         "",
                     });
    const SessionStats s = readSessionStats(file);
    EXPECT_EQ(s.turns, 2);
    // Output adds up over the assistant lines, 300 + 700.
    EXPECT_EQ(s.outputTokens, 1000);
    // Context is taken from the latest assistant line and is not summed. The first line would give
    // 10 + 100 + 5 = 115; the second gives 20, because its cache figure is a string and counts as
    // nothing.
    EXPECT_EQ(s.contextTokens, 20);
    // A custom title wins over the generated one and is trimmed. The blank custom title that
    // follows does not erase it.
    EXPECT_EQ(s.title, std::optional<QString>("Parser rework"));
    // Elapsed time runs from the first timestamp, 08:00, to the last, 08:10.
    EXPECT_EQ(s.elapsedMs(), std::optional<int64_t>(600'000));

    const SessionStats missing = readSessionStats(dir.file("none.jsonl"));
    EXPECT_EQ(missing.turns, 0);
    EXPECT_FALSE(missing.lastActivity);
}

TEST(MachineSessionStats, TranscriptsAreFoundUnderHome)
{
    testsupport::TempDir dir;
    const QByteArray oldHome = qgetenv("HOME");
    // The search starts from HOME, so it is redirected for the test. The old value goes back on
    // the last line because the variable belongs to the whole process.
    qputenv("HOME", dir.path().toUtf8());
    writeLines(dir.file(".claude/projects/-work-app/abc.jsonl"), {R"({"type":"custom-title","customTitle":"Parser"})"});
    EXPECT_EQ(findClaudeTranscript("abc"), std::optional<QString>(dir.file(".claude/projects/-work-app/abc.jsonl")));
    EXPECT_FALSE(findClaudeTranscript("zzz"));
    EXPECT_FALSE(findClaudeTranscript(""));
    // An id that steps out of the project folder names no transcript, though the file exists.
    writeLines(dir.file(".claude/projects/x.jsonl"), {R"({"type":"custom-title","customTitle":"Someone else's"})"});
    EXPECT_FALSE(findClaudeTranscript("../x"));
    PresentSession session{"s1", 1, "/work/app", QString("abc"), QString("claudecode"), "", {}};
    EXPECT_EQ(runTask(MachineChannelRuntime::sessionTitleOf(session)), std::optional<QString>("Parser"));
    // The same rule has to hold one level up: a session whose host id leaves the project folder
    // gets no title, even though x.jsonl has one.
    session.hostSessionId = "../x";
    EXPECT_EQ(runTask(MachineChannelRuntime::sessionTitleOf(session)), std::nullopt);
    qputenv("HOME", oldHome);
}

TEST(MachineReport, ComposesLinesWithShortNumbers)
{
    // The expected text below is English, so the locale is fixed before the report is composed.
    setActiveAppLocale(AppLocale::fromTag(u"en"));
    const QDateTime t0 = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000);
    SessionStats quick;
    quick.firstActivity = t0;
    quick.lastActivity = t0.addSecs(45);
    quick.turns = 3;
    quick.outputTokens = 2000;
    quick.contextTokens = 999;
    SessionStats longer;
    longer.firstActivity = t0;
    longer.lastActivity = t0.addSecs(600);
    longer.turns = 9;
    longer.outputTokens = 12345;
    longer.contextTokens = 15600;
    // Only the last activity is set here, without a first one or any turns, and the report then
    // treats the session like one with no stats at all.
    SessionStats idle;
    idle.lastActivity = t0;
    const MachineChannelReportCopy copy;
    const std::optional<QString> text =
        composeSessionReport({{"api", quick}, {"web", longer}, {"docs", idle}, {"misc", std::nullopt}}, copy);
    ASSERT_TRUE(text);
    // Values under 1000 stay as they are, 2000 becomes 2.0k, and from ten thousand the decimal
    // goes: 12345 is 12k and 15600 is 16k. The rate is output over minutes, 12345 / 10 = about
    // 1.2k, and the 45 second session shows a dash instead of a rate.
    EXPECT_EQ(*text, "4 sessions running on this computer:\n\n"
                     "· api · 45s in · 3 turns · output 2.0k (~—/min) · context 999\n"
                     "· web · 10m in · 9 turns · output 12k (~1.2k/min) · context 16k\n"
                     "· docs · no details available\n"
                     "· misc · no details available");
    EXPECT_FALSE(composeSessionReport({}, copy));
    // The quick session was last active at 45 s. At 600 s that is 555 s ago and still counts as
    // working; at 646 s it is 601 s ago and no longer does.
    EXPECT_TRUE(isActivelyWorking(quick, t0.addSecs(600)));
    EXPECT_FALSE(isActivelyWorking(quick, t0.addSecs(646)));
    EXPECT_FALSE(isActivelyWorking(std::nullopt, t0));

    // The argument is in microseconds. Seconds are used below two minutes and are cut, not rounded
    // (119.9 gives 119s). Minutes are cut as well (59.5 gives 59m), but hours round up, so one
    // second past the hour already reads 2h.
    EXPECT_EQ(copy.durationWords(90'000'000), "90s");
    EXPECT_EQ(copy.durationWords(119'900'000), "119s");
    EXPECT_EQ(copy.durationWords(120'000'000), "2m");
    EXPECT_EQ(copy.durationWords(3'570'000'000LL), "59m");
    EXPECT_EQ(copy.durationWords(3'600'000'000LL), "1h");
    EXPECT_EQ(copy.durationWords(3'601'000'000LL), "2h");
}

// The cap of 50 is shared by all sessions, so a busy session can push out the message of a quiet
// one.
TEST(MachineInboxRules, CapAgeAndBlock)
{
    VirtualClock clock;
    ScopedClock use(clock);
    MachineInbox inbox;
    int changes = 0;
    inbox.onChange = [&] { ++changes; };
    inbox.leaveFor("old", "first");
    for (int i = 0; i < 50; ++i) inbox.leaveFor("s", QString("n%1").arg(i));
    EXPECT_EQ(inbox.items().size(), 50);
    EXPECT_FALSE(inbox.hasFor("old")); // the 51st item pushed out the oldest, of another session
    inbox.leaveFor("", "x");
    inbox.leaveFor("s", "  ");
    // One change for "old" and 50 for "s". The empty session id and the blank text are refused
    // without a notification.
    EXPECT_EQ(changes, 51);
    // 25 hours makes the 50 stored items too old, while the one left afterwards is fresh and
    // stays.
    clock.advance(25LL * 3600 * 1000);
    inbox.leaveFor("t", "fresh");
    EXPECT_FALSE(inbox.hasFor("s"));
    EXPECT_TRUE(inbox.takeFor("s").isEmpty());
    EXPECT_EQ(inbox.takeFor("t").size(), 1);
    EXPECT_EQ(renderInboxBlock({}), "");
}

TEST(MachinePresenceRules, LabelsCodesAndLiveness)
{
    VirtualClock clock;
    ScopedClock use(clock);
    // The liveness callback reads this set by reference, so removing a pid later in the test acts
    // as that process ending.
    QSet<QString> running{"1", "2", "3"};
    SessionPresence presence([&](QString pid) -> Task<bool> { co_return running.contains(pid); });
    const QString a = presence.registerSession("/w/one/api", std::nullopt, std::nullopt, 1, "");
    const QString b = presence.registerSession("/w/two/api", std::nullopt, std::nullopt, 2, "");
    presence.registerSession("/w/web", std::nullopt, std::nullopt, 3, "codex");
    const QList<PresentSession> all = presence.alive();
    const QStringList labels = runTask(disambiguateSessionLabels(all, [a](PresentSession s) -> Task<std::optional<QString>> {
        co_return s.id == a ? std::optional<QString>("Parser") : std::nullopt;
    }));
    // Two folders are both called api, so those labels need a suffix: the title where there is
    // one, otherwise the short code of the session. The single web label stays bare.
    EXPECT_EQ(labels, (QStringList{"api · Parser", "api " + sessionShortCode(b), "web"}));
    EXPECT_EQ(projectLabelOf("C:\\work\\shop\\"), "shop");
    // A path made only of separators has no last part to use, so it is returned as it is.
    EXPECT_EQ(projectLabelOf("//"), "//");
    // Pins one exact output, so a change in how the id is derived shows up here.
    EXPECT_EQ(SessionPresence::stableId("123|C:\\work\\app|"), "21038nvs");
    EXPECT_EQ(sanitizeMachineChannelName("\x01\x02"), std::nullopt);

    running.remove("2");
    EXPECT_EQ(runTask(presence.live()).size(), 2);
    EXPECT_EQ(presence.alive().size(), 2); // live dropped the ended process
    // Sessions also expire by time: after 31 minutes without a new registration the remaining two
    // are gone, although their processes still count as running.
    clock.advance(31 * 60 * 1000);
    EXPECT_TRUE(presence.alive().isEmpty());
}

TEST(MachineProjectRules, NoRootsAndEightPerScope)
{
    VirtualClock clock;
    ScopedClock use(clock);
    MachineProjectHistory history(QString("/home/u"));
    // Filesystem roots, bare drives, the home folder (even with a trailing slash) and blank paths
    // are not projects and are not recorded.
    for (const QString& cwd : {QString("/"), QString("C:"), QString("C:\\"), QString("/home/u/"), QString(" ")})
        history.record(cwd, "");
    EXPECT_TRUE(history.recentFor("").isEmpty());
    for (int i = 0; i < 9; ++i) {
        history.record(QString("/work/p%1").arg(i), "");
        // The step of one second gives the entries distinct times, which makes the newest-first
        // order certain. Of p0 to p8 the oldest, p0, is dropped.
        clock.advance(1000);
    }
    const QList<MachineProjectEntry> recent = history.recentFor("");
    ASSERT_EQ(recent.size(), 8);
    EXPECT_EQ(recent.first().cwd, "/work/p8");
    EXPECT_EQ(recent.last().cwd, "/work/p1");

    MachineProjectHistory restored(QString("/home/u"));
    restored.restoreState(history.snapshotState());
    EXPECT_EQ(restored.recentFor("").size(), 8);
    // A bare array is accepted as state too. Restoring replaces what was there: the count falls
    // from eight to one instead of growing to nine.
    restored.restoreState(Json::array({{{"cwd", "/legacy"}, {"last_seen", "2026-01-01T00:00:00"}}}));
    EXPECT_EQ(restored.recentFor("").size(), 1);
}

TEST(MachineRetentionRules, FiftyPerChatTwentyFourChats)
{
    InboundRetention retention;
    const QDateTime at = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000);
    for (int i = 0; i < 55; ++i) retention.add({"cnv_a", "Ann", QString("m%1").arg(i), at});
    EXPECT_EQ(retention.recent("cnv_a", 100).size(), 50);
    // A limit of 0 is raised to one message instead of returning none.
    EXPECT_EQ(retention.recent("cnv_a", 0).size(), 1);
    // Messages come newest last, so the last of two is the final one added, m54.
    EXPECT_EQ(retention.recent("cnv_a", 2).last().text, "m54");
    for (int i = 0; i < 24; ++i) retention.add({QString("cnv_%1").arg(i), "B", "x", at});
    EXPECT_TRUE(retention.recent("cnv_a", 5).isEmpty()); // the 25th conversation pushed it out
    const QString text = renderRetained(retention.recent("cnv_3", 5), "cnv_3");
    EXPECT_TRUE(text.startsWith("Recent messages in cnv_3 (in-memory retention, newest last, at most 50 kept):\n["));
    EXPECT_TRUE(text.endsWith("] B: x"));
    // The same message heard twice (the scope's link and a local agent on its account) is kept once.
    retention.add({"cnv_3", "Ann", "hi", at, "msg_9"});
    retention.add({"cnv_3", "Ann", "hi", at, "msg_9"});
    // Same sender, text and time but another message id, so it counts as a separate message: three
    // calls leave two entries.
    retention.add({"cnv_3", "Ann", "hi", at, "msg_10"});
    EXPECT_EQ(renderRetained(retention.recent("cnv_3", 50), "cnv_3").count("Ann: hi"), 2);
}

} // namespace
