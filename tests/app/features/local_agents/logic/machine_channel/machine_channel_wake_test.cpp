// Waking ended sessions and starting new ones with the stand-in "claude", found on PATH by the
// Claude Code host's search: its recorded command line, environment and prompt, the outcome
// of each case, and the owner's messages put back when a start or a run fails.
#include "app/features/local_agents/logic/machine_channel/machine_channel_wake.h"

#include "app/core/services/local_agent/claude_code_host.h"
#include "app/features/local_agents/logic/machine_channel/machine_inbox.h"
#include "app/features/local_agents/logic/machine_channel/session_presence.h"
#include "tests/support/run_task.h"
#include "tests/support/temp_dir.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <signal.h>

using testsupport::runTask;
using testsupport::spinUntil;

namespace {

class MachineWakeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        savedPath_ = qgetenv("PATH");
        qputenv("PATH", QByteArray(CLAUDE_STAND_IN_DIR) + ":" + savedPath_);
        qputenv("CLAUDE_STAND_IN_DIR", scripts.path().toUtf8());
        // These variables must not reach the child, while the mark set below must. Having both
        // kinds present lets a test tell selective removal from an environment that was simply
        // emptied.
        qputenv("CLAUDECODE", "1");
        qputenv("CLAUDE_CODE_ENTRYPOINT", "cli");
        qputenv("ANTHROPIC_API_KEY", "sk-test");
        qputenv("HALVORN_WAKE_MARK", "kept");
        ClaudeCodeHost::clearExecutableCache();
        project = scripts.file("project");
        QDir().mkpath(project);
    }
    void TearDown() override
    {
        qputenv("PATH", savedPath_);
        for (const char* name : {"CLAUDE_STAND_IN_DIR", "CLAUDECODE", "CLAUDE_CODE_ENTRYPOINT", "ANTHROPIC_API_KEY",
                                 "HALVORN_WAKE_MARK"})
            qunsetenv(name);
        ClaudeCodeHost::clearExecutableCache();
    }
    MachineChannelWakeDeps deps()
    {
        MachineChannelWakeDeps d;
        // Records each pid it is asked about and answers with processRunning as it stands at that
        // moment, so a test can change the answer after the wake object is built.
        d.isRunning = [this](QString pid) -> Task<bool> {
            askedPids.push_back(pid);
            co_return processRunning;
        };
        return d;
    }
    // The session counts as ended because processRunning is false by default; nothing in the
    // registration says so. A test overrides the host, the resume id or the pid to reach the other
    // outcomes.
    QString endedSession(const std::optional<QString>& host = QString("claudecode"),
                         const std::optional<QString>& hostSessionId = QString("resume-7"), int64_t pid = 4242)
    {
        return presence.registerSession(project, host, hostSessionId, pid, "");
    }
    // Sets what the next run does, such as an exit code or hanging. The file stays in place, so it
    // applies to later runs in the same test as well.
    void script(const Json& body)
    {
        QFile f(scripts.file("turn.json"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(QByteArray::fromStdString(body.dump()));
    }
    // Parses one JSON object per line. With no file the result is empty, which tests read as proof
    // that the program did not run.
    std::vector<Json> calls() const
    {
        std::vector<Json> out;
        QFile f(scripts.file("calls.jsonl"));
        if (!f.open(QIODevice::ReadOnly)) return out;
        for (const QByteArray& line : f.readAll().split('\n'))
            if (!line.isEmpty()) out.push_back(json::parse(line.toStdString()));
        return out;
    }
    // Looks without taking, in inbox order, so checking the messages does not deliver them.
    QStringList inboxTexts(const QString& id) const
    {
        QStringList out;
        for (const MachineInboxItem& i : inbox.items())
            if (i.session == id) out << i.text;
        return out;
    }

    testsupport::TempDir scripts;
    QString project;
    QByteArray savedPath_;
    // Its own liveness check says yes to any pid, so presence keeps ended sessions registered.
    // Whether a process still runs is decided by the callback from deps.
    SessionPresence presence{[](QString) -> Task<bool> { co_return true; }};
    MachineInbox inbox;
    bool processRunning = false;
    std::vector<QString> askedPids;
};

// The time is built as local time, so the stamps match in any time zone: 09:05, and 3600 s later
// 10:05. Line breaks inside a message become a space, since a break would look like the start of
// another list entry.
TEST(MachineWakePrompts, LinesAreJoinedAndStampedWithTheLocalTime)
{
    const QDateTime at = QDateTime(QDate(2026, 12, 16), QTime(9, 5));
    const QString prompt = composeWakePrompt({{at, "ship it", "S"}, {at.addSecs(3600), "and then\nthe docs", "S"}});
    EXPECT_EQ(prompt, QString("Your partner reached this session through Halvorn while it was idle:\n"
                              "- [09:05] ship it\n"
                              "- [10:05] and then the docs\n\n"
                              "Act on this now, continuing from where the session left off. They are away from the "
                              "terminal — nothing you print here will be seen, so report the outcome back with the "
                              "halvorn notify tool (use ask for any new question)."));
    // A Windows line end also becomes one space, not two.
    EXPECT_EQ(composeCreatePrompt("fix\r\nlogin"),
              QString("Your partner started this new session from their phone through Halvorn, in this project "
                      "directory:\n- fix login\n\nWork on this now. They are away from the terminal — nothing you "
                      "print here will be seen, so report the outcome back with the halvorn notify tool (use ask for "
                      "any new question)."));
}

TEST_F(MachineWakeTest, AnEndedSessionIsResumedWithItsMessagesAsThePrompt)
{
    MachineChannelWake wake(presence, inbox, deps());
    const QString id = endedSession();
    inbox.leaveFor(id, "first");
    inbox.leaveFor(id, "second\nline");
    EXPECT_EQ(runTask(wake.wake(id)), WakeOutcome::woken);
    // The number registered as 4242 arrives as text, and the process is asked about exactly once.
    EXPECT_EQ(askedPids, std::vector<QString>{"4242"});
    // Messages are taken when the run starts, not when it succeeds. They come back only if the run
    // fails.
    EXPECT_TRUE(inboxTexts(id).isEmpty());
    ASSERT_TRUE(spinUntil([&] { return !wake.isWaking(id); }));
    const std::vector<Json> recorded = calls();
    ASSERT_EQ(recorded.size(), 1u);
    const Json& call = recorded[0];
    // The prompt is not on the command line; it goes through standard input, checked below.
    EXPECT_EQ(call["argv"], Json::array({"-p", "--resume", "resume-7", "--allowedTools",
                                         "mcp__halvorn__ask,mcp__halvorn__notify"}));
    // Both paths are made canonical because a temporary folder may be reached through a symbolic
    // link, and the child reports the resolved path.
    EXPECT_EQ(QDir(QString::fromStdString(call["cwd"].get<std::string>())).canonicalPath(), QDir(project).canonicalPath());
    const std::string prompt = call["stdin"].get<std::string>();
    EXPECT_NE(prompt.find("] first\n- ["), std::string::npos);
    EXPECT_NE(prompt.find("] second line\n\nAct on this now"), std::string::npos);
    const Json& env = call["env"];
    for (const char* stripped : {"CLAUDECODE", "CLAUDE_CODE_ENTRYPOINT", "ANTHROPIC_API_KEY"})
        EXPECT_FALSE(env.contains(stripped)) << stripped;
    EXPECT_EQ(env["HALVORN_WAKE_MARK"], "kept");
    EXPECT_EQ(call["exit"], 0);
    EXPECT_TRUE(inboxTexts(id).isEmpty());
}

// Each row breaks one condition and keeps the others good, so the outcome can be traced to that
// condition.
TEST_F(MachineWakeTest, EachCaseEndsInItsOutcome)
{
    struct Case {
        const char* name;
        std::optional<QString> host;
        std::optional<QString> hostSessionId;
        bool running;
        bool withMessage;
        bool executable;
        WakeOutcome expected;
    };
    const std::vector<Case> cases{
        {"codex host", QString("codex"), QString("r1"), false, true, true, WakeOutcome::hostUnsupported},
        {"no resume id", QString("claudecode"), std::nullopt, false, true, true, WakeOutcome::hostUnsupported},
        {"empty resume id", QString("claudecode"), QString(""), false, true, true, WakeOutcome::hostUnsupported},
        {"resume id read as an option", QString("claudecode"), QString("-x"), false, true, true, WakeOutcome::hostUnsupported},
        {"resume id with a path", QString("claudecode"), QString("../x"), false, true, true, WakeOutcome::hostUnsupported},
        {"still running", QString("claudecode"), QString("r1"), true, true, true, WakeOutcome::stillRunning},
        {"empty inbox", QString("claudecode"), QString("r1"), false, false, true, WakeOutcome::nothingToDeliver},
        {"no program", QString("claudecode"), QString("r1"), false, true, false, WakeOutcome::noExecutable},
    };
    int64_t pid = 5000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        processRunning = c.running;
        MachineChannelWakeDeps d = deps();
        // Replaces the search with one that finds nothing. In the other rows the search on PATH
        // stays in use.
        if (!c.executable) d.resolveExecutable = []() -> Task<std::optional<QString>> { co_return std::nullopt; };
        MachineChannelWake wake(presence, inbox, d);
        // A new pid for each row, from 5001 up, keeps the registrations apart.
        const QString id = endedSession(c.host, c.hostSessionId, ++pid);
        if (c.withMessage) inbox.leaveFor(id, "hello");
        EXPECT_EQ(runTask(wake.wake(id)), c.expected);
        EXPECT_FALSE(wake.isWaking(id));
        // A refused wake must leave the message where it was, so it can still be delivered later.
        EXPECT_EQ(inboxTexts(id).size(), c.withMessage ? 1 : 0);
    }
    MachineChannelWake wake(presence, inbox, deps());
    EXPECT_EQ(runTask(wake.wake("nobody")), WakeOutcome::sessionUnknown);
    // Covers all the rows above: not one of them may have started the program.
    EXPECT_TRUE(calls().empty());
}

TEST_F(MachineWakeTest, AFailedRunOrStartPutsTheMessagesBack)
{
    script({{"exit", 1}});
    MachineChannelWake wake(presence, inbox, deps());
    const QString id = endedSession();
    inbox.leaveFor(id, "one");
    inbox.leaveFor(id, "two");
    // The outcome speaks only of the start. The exit code 1 arrives later and shows as the
    // messages returning to the inbox.
    EXPECT_EQ(runTask(wake.wake(id)), WakeOutcome::woken);
    ASSERT_TRUE(spinUntil([&] { return !wake.isWaking(id); }));
    // Both messages are back in their original order, because the next prompt is built from it.
    EXPECT_EQ(inboxTexts(id), (QStringList{"one", "two"}));
    EXPECT_EQ(calls().back()["exit"], 1);
    // The next wake sends them again.
    EXPECT_EQ(runTask(wake.wake(id)), WakeOutcome::woken);
    ASSERT_TRUE(spinUntil([&] { return !wake.isWaking(id); }));
    EXPECT_NE(calls().back()["stdin"].get<std::string>().find("] two"), std::string::npos);

    MachineChannelWakeDeps broken = deps();
    // The search succeeds here but the path does not exist, so the start itself fails. That is a
    // different outcome from finding no program.
    broken.resolveExecutable = [this]() -> Task<std::optional<QString>> { co_return scripts.file("no-such-claude"); };
    MachineChannelWake failing(presence, inbox, broken);
    EXPECT_EQ(runTask(failing.wake(id)), WakeOutcome::spawnFailed);
    EXPECT_FALSE(failing.isWaking(id));
    // With no process there is no exit to wait for, so the messages are already back when wake
    // returns.
    EXPECT_EQ(inboxTexts(id), (QStringList{"one", "two"}));
}

TEST_F(MachineWakeTest, ASecondWakeWhileTheFirstRunsIsAlreadyWaking)
{
    // A hanging program keeps the first run open until the test ends it, which makes the overlap
    // certain instead of a matter of timing.
    script({{"hang", true}});
    MachineChannelWake wake(presence, inbox, deps());
    const QString id = endedSession();
    inbox.leaveFor(id, "one");
    EXPECT_EQ(runTask(wake.wake(id)), WakeOutcome::woken);
    // Arrives after the first prompt was put together, so it stays in the inbox while the second
    // wake is turned away.
    inbox.leaveFor(id, "two");
    EXPECT_EQ(runTask(wake.wake(id)), WakeOutcome::alreadyWaking);
    // The pid needed for the signal is in the recorded call, so the kill has to wait until that
    // line is written.
    ASSERT_TRUE(spinUntil([&] { return calls().size() == 1; }));
    ::kill(pid_t(calls()[0]["pid"].get<long long>()), SIGTERM);
    ASSERT_TRUE(spinUntil([&] { return !wake.isWaking(id); }));
    // Killed is a failed run: "one" is back behind "two".
    EXPECT_EQ(inboxTexts(id), (QStringList{"two", "one"}));
}

// Starting in a project needs no session or inbox: the text is passed in directly, and the end of
// the run is reported through a callback.
TEST_F(MachineWakeTest, ANewSessionStartsInTheProjectFolder)
{
    // An unusual code shows that the callback gets the real exit code; the outcome is still
    // created, because the start worked.
    script({{"exit", 3}});
    MachineChannelWake wake(presence, inbox, deps());
    std::optional<int> exitCode;
    EXPECT_EQ(runTask(wake.createInProject(project, "write\nthe tests", [&](int code) { exitCode = code; })),
              WakeOutcome::created);
    ASSERT_TRUE(spinUntil([&] { return exitCode.has_value(); }));
    EXPECT_EQ(*exitCode, 3);
    const Json call = calls().back();
    // The same tools are allowed as for a wake, but there is no resume option, since there is no
    // earlier session.
    EXPECT_EQ(call["argv"], Json::array({"-p", "--allowedTools", "mcp__halvorn__ask,mcp__halvorn__notify"}));
    EXPECT_EQ(QDir(QString::fromStdString(call["cwd"].get<std::string>())).canonicalPath(), QDir(project).canonicalPath());
    EXPECT_NE(call["stdin"].get<std::string>().find("directory:\n- write the tests\n\nWork on this now."), std::string::npos);
    EXPECT_FALSE(call["env"].contains("CLAUDECODE"));

    // A missing folder is refused before any start, and the call count below stays at one.
    EXPECT_EQ(runTask(wake.createInProject(scripts.file("gone"), "x", {})), WakeOutcome::dirMissing);
    EXPECT_EQ(calls().size(), 1u);
}

} // namespace
