#include "app/core/services/local_agent/claude_code_host.h"

#include "app/core/platform_channels/exit_request.h"
#include "platform/time/virtual_clock.h"
#include "tests/app/core/services/local_agent/local_agent_fixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>

#include <iostream>
#include <string>

#include <signal.h>

#include <gtest/gtest.h>

using local_agent_testing::Background;
using local_agent_testing::StandInClaude;
using testsupport::runTask;
using testsupport::spinUntil;

namespace {

using namespace std::chrono_literals;

// The expected start of a turn's command line, spelled out here so that a changed flag or order in
// the host fails the table. The probe's trial has a different list.
const QStringList kBaseArgs{"-p", "--output-format", "stream-json", "--verbose", "--permission-mode", "acceptEdits",
                            "--setting-sources", "project"};

// The 150,000 ms set here must reappear as MCP_TOOL_TIMEOUT in the child's environment, and the
// token in the config file's bearer header.
HostToolSurface turnSurface(QStringList tools = {"send_message", "read_page"})
{
    return HostToolSurface{QUrl("http://127.0.0.1:4711/mcp"), "tok-0123", tools, "halvorn", QString("owner_permission"),
                           std::chrono::milliseconds(150'000), std::nullopt};
}

Json recordOf(const QByteArray& line)
{
    return Json::parse(line.toStdString());
}

QStringList argvOf(const Json& record)
{
    QStringList out;
    for (const Json& a : record["argv"]) out.append(QString::fromStdString(a.get<std::string>()));
    return out;
}

TEST(ClaudeCodeArgs, TheArgumentTable)
{
    HostRunRequest bare;
    // A config path is passed even here, but without a tool surface it must not show up in the
    // arguments.
    EXPECT_EQ(ClaudeCodeHost::runArgs(bare, "/tmp/cfg.json"), kBaseArgs);

    HostRunRequest full;
    full.allowOwnerCapabilities = true;
    full.model = "opus";
    full.reasoningEffort = "high";
    // Set but empty: unlike an empty model or effort, this still gives "--resume" with an empty
    // argument.
    full.resumeSessionId = "";
    full.systemPromptAppend = "be brief";
    full.agentWorkspace = "/work/agent/halvorn";
    full.toolSurface = turnSurface();
    // Three of the four files lie in one folder, so "/in" is expected once and "/media" once, in
    // order of first use.
    full.readablePaths = {"/in/a.png", "/in/b.png", "/media/c.ogg", "/in/d.txt"};
    // Owner capabilities add two things far apart in this list: the "--chrome" flag and the
    // browser's entry at the end of the allowed tools.
    const QStringList expected = kBaseArgs + QStringList{"--chrome", "--model", "opus", "--effort", "high", "--resume", "",
                                      "--append-system-prompt", "be brief", "--plugin-dir", "/work/agent/halvorn",
                                      "--mcp-config", "/tmp/cfg.json", "--strict-mcp-config", "--allowedTools",
                                      "mcp__halvorn__send_message,mcp__halvorn__read_page,mcp__claude-in-chrome",
                                      "--permission-prompt-tool", "mcp__halvorn__owner_permission", "--add-dir", "/in",
                                      "--add-dir", "/media"};
    EXPECT_EQ(ClaudeCodeHost::runArgs(full, "/tmp/cfg.json"), expected);

    // Empty texts count as not given, so no flag appears with an empty value.
    HostRunRequest blanks;
    blanks.model = "";
    blanks.reasoningEffort = "";
    blanks.systemPromptAppend = "";
    blanks.agentWorkspace = "";
    blanks.allowOwnerCapabilities = true;
    // The surface still names a server and a permission tool, yet an empty tool list drops the
    // config file and the permission flag as well.
    blanks.toolSurface = turnSurface({});
    EXPECT_EQ(ClaudeCodeHost::runArgs(blanks, "/tmp/cfg.json"), kBaseArgs + QStringList("--chrome"))
        << "no MCP argument at all for a surface without tools";

    HostToolSurface noPermission = turnSurface({"a"});
    noPermission.permissionTool.reset();
    // With the second argument false the browser's entry is missing from the allowed tools, and
    // without a permission tool its flag is left out.
    EXPECT_EQ(ClaudeCodeHost::toolSurfaceArgs(noPermission, false, "/c"),
              (QStringList{"--mcp-config", "/c", "--strict-mcp-config", "--allowedTools", "mcp__halvorn__a"}));
    // Compared as bytes, so the order of the keys and the lack of whitespace are fixed too.
    EXPECT_EQ(ClaudeCodeHost::mcpConfigJson(turnSurface()),
              QByteArray(R"({"mcpServers":{"halvorn":{"type":"http","url":"http://127.0.0.1:4711/mcp","headers":{"Authorization":"Bearer tok-0123"}}}})"));
}

TEST(ClaudeCodeEnv, StripsTheProgramsOwnVariablesAndSetsTheToolTimeOut)
{
    QProcessEnvironment parent;
    // The last two names are written in other cases because the ANTHROPIC_ variables must go
    // whatever their case. CLAUDE_CONFIG_DIR below shares part of a name with these but has to
    // stay, as it tells the program where its settings are.
    for (const char* name : {"CLAUDECODE", "CLAUDE_CODE_ENTRYPOINT", "CLAUDE_CODE_SSE_PORT", "CLAUDE_CODE_SESSION_ID",
                             "CLAUDE_CODE_ACTION", "ANTHROPIC_API_KEY", "anthropic_auth_token", "Anthropic_Base_Url"})
        parent.insert(name, "x");
    parent.insert("HOME", "/home/o");
    parent.insert("CLAUDE_CONFIG_DIR", "/cfg");
    const QProcessEnvironment child = ClaudeCodeHost::buildChildEnv(parent, std::chrono::milliseconds(150'000));
    // HOME, CLAUDE_CONFIG_DIR and the added time-out make three, which proves that the eight names
    // above are gone without listing them.
    EXPECT_EQ(child.keys().size(), 3);
    EXPECT_EQ(child.value("HOME"), QString("/home/o"));
    EXPECT_EQ(child.value("CLAUDE_CONFIG_DIR"), QString("/cfg"));
    EXPECT_EQ(child.value("MCP_TOOL_TIMEOUT"), QString("150000"));
    // Without a time-out the variable is not set at all.
    EXPECT_FALSE(ClaudeCodeHost::buildChildEnv(parent).contains("MCP_TOOL_TIMEOUT"));
}

TEST(ClaudeCodeActivity, TheActivityTable)
{
    using A = HostActivity;
    const auto started = HostActivityPhase::started;
    const auto completed = HostActivityPhase::completed;
    // The input is inserted as raw JSON, so a case can also pass something that is no object, as
    // "t6" does with an array.
    auto toolUse = [](const char* id, const char* name, const char* input) {
        return QString(R"({"type":"assistant","message":{"content":[{"type":"tool_use","id":"%1","name":"%2","input":%3}]}})")
            .arg(id, name, input);
    };
    // The flag is a raw piece of JSON with its own leading comma, or empty to leave the field out.
    auto toolResult = [](const char* id, const char* flag) {
        return QString(R"({"type":"user","message":{"content":[{"type":"tool_result","tool_use_id":"%1"%2}]}})").arg(id, flag);
    };
    struct Case {
        QString line;
        QList<A> activities;
    };
    const QString halvorn = "halvorn";
    // The label is the command for Bash, otherwise the tool's name followed by a path, pattern or
    // address; "t3" shows that the path wins over the pattern. With no usable input the name
    // stands alone. Tools of the app's own server are left out while another server's are shown,
    // and an empty id or name gives nothing. An error flag that is no boolean leaves the error
    // unset instead of guessing.
    const QList<Case> cases = {
        {"not json", {}},
        {"[1,2]", {}},
        {toolUse("t1", "Bash", R"({"command":"make test"})"), {A{"t1", started, QString("make test"), {}, {}, QString("Bash"), {}}}},
        {toolUse("t2", "Bash", "{}"), {A{"t2", started, QString("Bash"), {}, {}, QString("Bash"), {}}}},
        {toolUse("t3", "Read", R"({"file_path":"/src/a.cpp","pattern":"x"})"), {A{"t3", started, QString("Read /src/a.cpp"), {}, {}, QString("Read"), {}}}},
        {toolUse("t4", "Grep", R"({"pattern":"TODO"})"), {A{"t4", started, QString("Grep TODO"), {}, {}, QString("Grep"), {}}}},
        {toolUse("t5", "WebFetch", R"({"url":"https://x.test"})"), {A{"t5", started, QString("WebFetch https://x.test"), {}, {}, QString("WebFetch"), {}}}},
        {toolUse("t6", "Task", "[1]"), {A{"t6", started, QString("Task"), {}, {}, QString("Task"), {}}}},
        {toolUse("t7", "mcp__halvorn__send_message", "{}"), {}},
        {toolUse("t8", "mcp__other__x", "{}"), {A{"t8", started, QString("mcp__other__x"), {}, {}, QString("mcp__other__x"), {}}}},
        {toolUse("", "Bash", "{}"), {}},
        {toolUse("t9", "", "{}"), {}},
        {toolResult("t1", R"(,"is_error":true)"), {A{"t1", completed, {}, {}, {}, {}, true}}},
        {toolResult("t2", R"(,"is_error":"yes")"), {A{"t2", completed, {}, {}, {}, {}, {}}}},
        {R"({"type":"result","result":"done"})", {}},
    };
    // Carries the ids of running background tasks from one line to the next; the parser itself
    // adds and removes them.
    QSet<QString> open;
    for (const Case& c : cases) EXPECT_EQ(ClaudeCodeHost::parseActivityLine(c.line, open, halvorn), c.activities) << c.line.toStdString();
    EXPECT_EQ(ClaudeCodeHost::parseActivityLine(toolUse("t7", "mcp__halvorn__send_message", "{}"), open, std::nullopt).size(), 1)
        << "without a tool surface no tool is the app's own";

    // A background task: its tool result does not end it, its terminal notification does.
    EXPECT_TRUE(ClaudeCodeHost::parseActivityLine(R"({"type":"system","subtype":"task_started","tool_use_id":"bg"})", open, halvorn).isEmpty());
    // The start notice reports no activity but is remembered, and that changes how the following
    // lines with this id are read.
    EXPECT_TRUE(open.contains("bg"));
    // While the id is in the set, its tool result says only that the task was launched, so no
    // completion is reported.
    EXPECT_TRUE(ClaudeCodeHost::parseActivityLine(toolResult("bg", ""), open, halvorn).isEmpty());
    // A status of "running" is not an end, so the task stays open.
    EXPECT_TRUE(ClaudeCodeHost::parseActivityLine(
                    R"({"type":"system","subtype":"task_notification","tool_use_id":"bg","status":"running"})", open, halvorn)
                    .isEmpty());
    // The end reaches the caller as a completion without an error verdict, although the task was
    // killed.
    EXPECT_EQ(ClaudeCodeHost::parseActivityLine(
                  R"({"type":"system","subtype":"task_notification","tool_use_id":"bg","status":"killed"})", open, halvorn),
              (QList<A>{A{"bg", completed, {}, {}, {}, {}, {}}}));
    EXPECT_FALSE(open.contains("bg"));
    // The same line as before now gives a completion, because the id has left the set.
    EXPECT_EQ(ClaudeCodeHost::parseActivityLine(toolResult("bg", ""), open, halvorn).size(), 1);
}

TEST(ClaudeCodeClassification, TurnOutcomes)
{
    const QString init = R"({"type":"system","subtype":"init","session_id":"s0"})";
    // The reply's text looks like a sign-in problem on purpose: a successful result must never be
    // searched for such wording.
    const QString good = R"({"type":"result","is_error":false,"result":"Fixed the 401 Unauthorized from the API","session_id":"s1"})";
    const QString failedLogin = R"({"type":"result","is_error":true,"result":"Invalid API key · Please run /login","session_id":"s2"})";
    // Its text is only blanks, so it cannot serve as a failure detail.
    const QString blankError = R"({"type":"result","is_error":true,"result":"  ","session_id":"s3"})";
    struct Case {
        const char* name;
        int exit;
        QString stderrText;
        QString stdoutText;
        HostTurn turn;
    };
    // Sign-in wording counts in standard error and in a failed result, but not in other output
    // such as a tool's. Without a usable result the detail is the last line that is no init line,
    // and an init line serves only when there is nothing else. A result that is no text gives an
    // empty reply, not a failure. An object spread over several lines is read as a whole, and one
    // without a type is accepted when no result line exists. A detail of 400 characters is cut to
    // 300 and an ellipsis.
    const QList<Case> cases = {
        {"a good reply that mentions unauthorized", 0, "", init + "\n" + good + "\n",
         HostTurn{QString("Fixed the 401 Unauthorized from the API"), QString("s1"), {}, {}, {}}},
        {"a failed result asking for a sign-in", 1, "", init + "\n" + failedLogin, HostTurn{{}, QString("s2"), HostTurnFailure::notLoggedIn, {}, {}}},
        {"stderr of a failed run", 1, "Error: Not logged in", "", HostTurn{{}, {}, HostTurnFailure::notLoggedIn, {}, {}}},
        {"the pattern outside stderr and the result is not read", 1, "", "a tool said: unauthorized\n",
         HostTurn{{}, {}, HostTurnFailure::other, QString("a tool said: unauthorized"), {}}},
        {"exit 0 without a result", 0, "", init + "\nboom\n", HostTurn{{}, {}, HostTurnFailure::other, QString("boom"), {}}},
        {"init lines are passed over", 0, "", init + "\n" + R"({"type":"assistant"})",
         HostTurn{{}, {}, HostTurnFailure::other, QString(R"({"type":"assistant"})"), {}}},
        {"an init line alone is the fallback", 0, "", init + "\n" + init + "\n",
         HostTurn{{}, {}, HostTurnFailure::other, init, {}}},
        {"a blank error result reads the combined output", 1, "rate limited", blankError + "\n",
         HostTurn{{}, QString("s3"), HostTurnFailure::other, blankError, {}}},
        {"a result without text", 0, "", R"({"type":"result","result":3})", HostTurn{QString(""), {}, {}, {}, {}}},
        {"the whole output as one object", 0, "", "{\n \"result\": \"hi\"\n}\n", HostTurn{QString("hi"), {}, {}, {}, {}}},
        {"an untyped object when no result line", 0, "",
         "{\"result\":\"untyped\"}\n{\"type\":\"assistant\"}\n", HostTurn{QString("untyped"), {}, {}, {}, {}}},
        {"a long detail is cut", 2, QString(400, u'x'), "",
         HostTurn{{}, {}, HostTurnFailure::other, QString(300, u'x') + QStringLiteral("…"), {}}},
    };
    for (const Case& c : cases) EXPECT_EQ(ClaudeCodeHost::classifyTurnOutput(c.exit, c.stderrText, c.stdoutText), c.turn) << c.name;

    ChildRunResult timedOut;
    timedOut.timedOut = true;
    // A complete good result is present, yet the time-out decides and neither its text nor its
    // session id is kept.
    timedOut.stdoutText = good;
    EXPECT_EQ(ClaudeCodeHost::classifyRun(timedOut), (HostTurn{{}, {}, HostTurnFailure::timeout, {}, {}}));
    ChildRunResult refused;
    // The program never ran, so the start error itself becomes the detail.
    refused.startError = "Permission denied (errno 13)";
    EXPECT_EQ(ClaudeCodeHost::classifyRun(refused), (HostTurn{{}, {}, HostTurnFailure::other, QString("Permission denied (errno 13)"), {}}));

    EXPECT_EQ(ClaudeCodeHost::extractVersion("claude 2.0.14 (Claude Code)\n"), QString("2.0.14"));
    // Without a version number the first line that is not blank is used.
    EXPECT_EQ(ClaudeCodeHost::extractVersion("\nbeta build\n"), QString("beta build"));
    EXPECT_TRUE(ClaudeCodeHost::isLoggedOut(R"({"loggedIn": false})"));
    // The explicit true in the JSON outweighs the word "unauthorized" in a later line; wording is
    // what decides when there is no such object, as in the next check.
    EXPECT_FALSE(ClaudeCodeHost::isLoggedOut("{\"loggedIn\": true}\nwarning: unauthorized proxy\n"));
    EXPECT_TRUE(ClaudeCodeHost::isLoggedOut("OAuth token has expired"));
    // The wording must match as a whole word.
    EXPECT_FALSE(ClaudeCodeHost::isLoggedOut("unauthorizedly"));
}

class ClaudeCodeHostTest : public ::testing::Test {
protected:
    // The cache belongs to the class, not to a host object, so a path found under one test's PATH
    // would otherwise be used by the next.
    void SetUp() override { ClaudeCodeHost::clearExecutableCache(); }
    void TearDown() override { ClaudeCodeHost::clearExecutableCache(); }

    HostRunRequest request()
    {
        HostRunRequest r;
        r.cwd = work.path();
        r.prompt = "Say hello";
        // Long enough that the limit plays no part unless a test sets its own.
        r.timeout = std::chrono::minutes(5);
        r.readablePaths = {};
        return r;
    }

    StandInClaude claude;
    testsupport::TempDir work;
    std::shared_ptr<const ClaudeCodeHost> host = std::make_shared<const ClaudeCodeHost>();
};

TEST_F(ClaudeCodeHostTest, ATurnRunsTheProgramWithThePromptAndReportsToolLinesAsActivity)
{
    // Set in this process, whose environment the child would inherit, so the check below shows
    // that a turn really removes it.
    qputenv("ANTHROPIC_API_KEY", "sk-parent");
    HostRunRequest r = request();
    r.toolSurface = turnSurface();
    QList<HostActivity> seen;
    r.onActivity = [&seen](const HostActivity& a) { seen.append(a); };
    const HostTurn turn = runTask(host->run(r));
    qunsetenv("ANTHROPIC_API_KEY");

    EXPECT_EQ(turn, (HostTurn{QString("Hello from the stand-in"), QString("sess-1"), {}, {}, {}}));
    EXPECT_EQ(seen, (QList<HostActivity>{
                        HostActivity{"toolu_1", HostActivityPhase::started, QString("ls -la"), {}, {}, QString("Bash"), {}},
                        HostActivity{"toolu_1", HostActivityPhase::completed, {}, {}, {}, {}, false}}));

    const QList<QByteArray> calls = claude.calls();
    ASSERT_EQ(calls.size(), 1);
    const Json call = recordOf(calls[0]);
    EXPECT_EQ(call["stdin"], "Say hello");
    // The child reports its real folder, while the temporary path may contain symbolic links, so
    // both sides are compared in resolved form.
    EXPECT_EQ(QString::fromStdString(call["cwd"].get<std::string>()), QFileInfo(work.path()).canonicalFilePath());
    EXPECT_EQ(call["env"]["MCP_TOOL_TIMEOUT"], "150000");
    EXPECT_FALSE(call["env"].contains("ANTHROPIC_API_KEY"));

    // The bearer travels in a private file that is gone after the turn, not on the command line.
    const QStringList argv = argvOf(call);
    EXPECT_FALSE(argv.join(u' ').contains("tok-0123"));
    // The argument after this flag is the config file's path, used below to check that the file is
    // gone.
    const qsizetype at = argv.indexOf("--mcp-config");
    ASSERT_GE(at, 0);
    // The content comes from the child's own record, made while the turn was running, since the
    // file no longer exists here.
    EXPECT_EQ(QByteArray::fromStdString(call["mcpConfig"].get<std::string>()), ClaudeCodeHost::mcpConfigJson(turnSurface()));
    // Read and write for the owner and nothing for others, because the file holds the bearer
    // token.
    EXPECT_EQ(call["mcpConfigMode"], "600");
    EXPECT_FALSE(QFileInfo::exists(argv[at + 1]));
    EXPECT_EQ(argv.mid(at + 2, 2), (QStringList{"--strict-mcp-config", "--allowedTools"}));
}

TEST_F(ClaudeCodeHostTest, MissingProgramAndMissingFolderFail)
{
    HostRunRequest r = request();
    r.cwd = work.file("gone");
    EXPECT_EQ(runTask(host->run(r)), (HostTurn{{}, {}, HostTurnFailure::other, "directory not found: " + work.file("gone"), {}}));

    // One empty folder serves as both PATH and HOME, so a search in either place finds nothing.
    testsupport::TempDir emptyHome;
    const QByteArray path = qgetenv("PATH");
    const QByteArray home = qgetenv("HOME");
    qputenv("PATH", emptyHome.path().toUtf8());
    qputenv("HOME", emptyHome.path().toUtf8());
    // Without this a path cached earlier could still be used and the program would not be missing.
    ClaudeCodeHost::clearExecutableCache();
    const HostTurn missing = runTask(host->run(request()));
    const HostProbe probe = runTask(host->probe());
    // Put back before the checks, so the environment is whole again whatever they find.
    qputenv("PATH", path);
    qputenv("HOME", home);
    EXPECT_EQ(missing, (HostTurn{{}, {}, HostTurnFailure::other, QString("Claude Code not found"), {}}));
    EXPECT_EQ(probe.state, HostProbeState::notInstalled);
}

TEST_F(ClaudeCodeHostTest, ADeletedCachedProgramIsDroppedAndSearchedAgain)
{
    testsupport::TempDir first;
    // QFile::copy also copies the permissions, so the copy can be run like the original.
    ASSERT_TRUE(QFile::copy(QString(CLAUDE_STAND_IN_DIR) + "/claude", first.file("claude")));
    const QByteArray path = qgetenv("PATH");
    // The copy's folder comes first and the old PATH stays behind it, which leaves a second
    // program to find after the first is deleted.
    qputenv("PATH", first.path().toUtf8() + ":" + path);
    EXPECT_EQ(runTask(ClaudeCodeHost::resolveExecutable()), first.file("claude"));
    // Deleted while the cache still names it: the next call must notice that the file is gone
    // rather than return the old path.
    QFile::remove(first.file("claude"));
    EXPECT_EQ(runTask(ClaudeCodeHost::resolveExecutable()), QString(CLAUDE_STAND_IN_DIR) + "/claude");
    qputenv("PATH", path);
}

// The process group of the last turn the stand-in played; its members that still run.
QList<qint64> turnGroupSurvivors(const StandInClaude& claude)
{
    // An empty list can also mean that nothing was recorded yet, so the tests first assert two
    // members and only then wait for none.
    const QList<QByteArray> calls = claude.calls();
    if (calls.isEmpty()) return {};
    // The child leads its own process group, so its process id also names the group.
    return local_agent_testing::liveGroupMembers(recordOf(calls.last())["pid"].get<qint64>());
}

// A tool the turn started (the grandchild) holds standard output: it dies with the turn, so
// only what the child printed before its end counts.
TEST_F(ClaudeCodeHostTest, CancelEndsTheChildsWholeGroupAndWhatItPrintedStillCounts)
{
    // The child prints a tool call, its result and a final good result, then hangs. The last entry
    // would be printed after the child's death by the grandchild, with another text and session
    // id, so it can be told apart in the outcome.
    claude.script("turn", R"({"stdout": [
        "{\"type\":\"assistant\",\"message\":{\"content\":[{\"type\":\"tool_use\",\"id\":\"t1\",\"name\":\"Bash\",\"input\":{\"command\":\"sleep 99\"}}]}}",
        "{\"type\":\"user\",\"message\":{\"content\":[{\"type\":\"tool_result\",\"tool_use_id\":\"t1\",\"is_error\":true}]}}",
        "{\"type\":\"result\",\"is_error\":false,\"result\":\"stopped early\",\"session_id\":\"s9\"}"],
      "hang": true,
      "afterDeath": ["{\"type\":\"result\",\"is_error\":false,\"result\":\"too late\",\"session_id\":\"s10\"}"]})");
    HostRunRequest r = request();
    QList<HostActivity> seen;
    std::function<void()> cancel;
    r.onActivity = [&seen](const HostActivity& a) { seen.append(a); };
    r.onCancelable = [&cancel](std::function<void()> c) { cancel = std::move(c); };
    Background<HostTurn> turn(host->run(r));
    // Two activities show that the output is being read while the child still runs; the cancel
    // function must have arrived as well.
    ASSERT_TRUE(spinUntil([&] { return cancel && seen.size() == 2; }));
    ASSERT_EQ(turnGroupSurvivors(claude).size(), 2) << "the child and its grandchild";
    cancel();
    ASSERT_TRUE(turn.waitDone());
    // The result line says no error, but a child that was ended does not count as a success: its
    // text becomes the detail and the session id is kept. "s10" here would mean that output from
    // after the end was read.
    EXPECT_EQ(turn.value(), (HostTurn{{}, QString("s9"), HostTurnFailure::other, QString("stopped early"), {}}));
    EXPECT_EQ(seen[1], (HostActivity{"t1", HostActivityPhase::completed, {}, {}, {}, {}, true}));
    EXPECT_TRUE(spinUntil([&] { return turnGroupSurvivors(claude).isEmpty(); }));
}

TEST_F(ClaudeCodeHostTest, ATimeOutEndsTheChildsWholeGroup)
{
    VirtualClock clock;
    ScopedClock use(clock);
    claude.script("turn", R"({"stdout": [
        "{\"type\":\"assistant\",\"message\":{\"content\":[{\"type\":\"tool_use\",\"id\":\"t1\",\"name\":\"Bash\",\"input\":{}}]}}"],
      "hang": true,
      "afterDeath": ["{\"type\":\"user\",\"message\":{\"content\":[{\"type\":\"tool_result\",\"id\":\"t1\"}]}}"]})");
    HostRunRequest r = request();
    r.timeout = 1s;
    QList<HostActivity> seen;
    r.onActivity = [&seen](const HostActivity& a) { seen.append(a); };
    Background<HostTurn> turn(host->run(r));
    // Waits for both the first activity and the 1 second timer, so the child is known to be
    // running and the advance below hits the limit exactly.
    ASSERT_TRUE(spinUntil([&] { return !seen.isEmpty() && clock.nextDueMs() == clock.nowMs() + 1000; }));
    ASSERT_EQ(turnGroupSurvivors(claude).size(), 2);
    clock.advance(1000);
    ASSERT_TRUE(turn.waitDone());
    // Unlike a cancelled turn, a timed-out one has no detail.
    EXPECT_EQ(turn.value(), (HostTurn{{}, {}, HostTurnFailure::timeout, {}, {}}));
    EXPECT_EQ(seen.size(), 1) << "the grandchild died before it could print";
    EXPECT_TRUE(spinUntil([&] { return turnGroupSurvivors(claude).isEmpty(); }));
}

TEST_F(ClaudeCodeHostTest, TheProbeStagesTheVersionBeforeTheTrial)
{
    std::optional<QString> staged;
    qsizetype callsWhenStaged = -1;
    const HostProbe probe = runTask(host->probeStaged([&](const QString& v) {
        staged = v;
        callsWhenStaged = claude.calls().size();
    }));
    EXPECT_EQ(probe, (HostProbe{HostProbeState::ready, QString("2.1.3"), {}}));
    EXPECT_EQ(staged, QString("2.1.3"));
    EXPECT_EQ(callsWhenStaged, 2) << "--version and auth status, not yet the trial";
    const QList<QByteArray> calls = claude.calls();
    ASSERT_EQ(calls.size(), 3);
    const Json trial = recordOf(calls[2]);
    EXPECT_EQ(trial["mode"], "trial");
    EXPECT_EQ(trial["stdin"], "reply with exactly: ok");
    EXPECT_EQ(argvOf(trial), (QStringList{"-p", "--model", "haiku", "--output-format", "json", "--setting-sources", "project"}));
    // In a folder of its own under this process's, gone once the trial ended.
    const QFileInfo cwd(QString::fromStdString(trial["cwd"].get<std::string>()));
    EXPECT_EQ(QFileInfo(cwd.path()).fileName(), QString::number(QCoreApplication::applicationPid()));
    EXPECT_EQ(QFileInfo(cwd.path()).path(), QDir::temp().filePath("halvorn-host-probe"));
    EXPECT_FALSE(cwd.exists());
}

const char* const kProbeChild = "HALVORN_CLAUDE_PROBE_CHILD";

QString probeFolderOf(const QString& temp, qint64 pid)
{
    return QDir(QDir(temp).filePath("halvorn-host-probe")).filePath(QString::number(pid));
}

// Run by the test below as its own child: a probe, then the exit request or a wait to be killed.
TEST_F(ClaudeCodeHostTest, ChildProbesThenEnds)
{
    const QByteArray mode = qgetenv(kProbeChild);
    if (mode.isEmpty()) GTEST_SKIP() << "run as a child only";
    ASSERT_EQ(runTask(host->probe()).state, HostProbeState::ready);
    ASSERT_TRUE(QFileInfo::exists(probeFolderOf(QDir::tempPath(), QCoreApplication::applicationPid())));
    std::cout << "probed" << std::endl;
    if (mode == "exit") {
        bool done = false;
        runExitRequest([&] { done = true; });
        ASSERT_TRUE(spinUntil([&] { return done; }));
        return;
    }
    std::string line;
    std::getline(std::cin, line);
}

// A process's trial folders go at its clean exit; a killed one's at the next process's first probe.
TEST(ClaudeCodeProbeFolders, GoAtACleanExitAndAKilledProcesssAtTheNextProbe)
{
    testsupport::TempDir temp;
    auto probing = [&](QProcess& child, const char* mode) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("TMPDIR", temp.path());
        env.insert(kProbeChild, mode);
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=ClaudeCodeHostTest.ChildProbesThenEnds"});
        EXPECT_TRUE(child.waitForStarted());
        QByteArray output;
        EXPECT_TRUE(spinUntil([&] {
            output += child.readAllStandardOutput();
            return output.contains("probed\n") || child.state() == QProcess::NotRunning;
        }, 60'000)) << child.readAllStandardError().toStdString();
        return child.processId();
    };
    QProcess killed;
    const qint64 killedPid = probing(killed, "hold");
    ::kill(pid_t(killedPid), SIGKILL);
    ASSERT_TRUE(killed.waitForFinished(60'000));
    ASSERT_TRUE(QFileInfo::exists(probeFolderOf(temp.path(), killedPid)));

    QProcess ending;
    const qint64 endingPid = probing(ending, "exit");
    ASSERT_TRUE(ending.waitForFinished(60'000));
    EXPECT_EQ(ending.exitCode(), 0) << ending.readAllStandardError().toStdString();
    EXPECT_FALSE(QFileInfo::exists(probeFolderOf(temp.path(), endingPid))) << "its clean exit";
    EXPECT_FALSE(QFileInfo::exists(probeFolderOf(temp.path(), killedPid))) << "swept by the next probe";
}

TEST_F(ClaudeCodeHostTest, ASignedOutAccountNeedsLogin)
{
    claude.script("auth", R"({"stdout": ["{\"loggedIn\": false, \"authMethod\": \"none\"}"]})");
    bool staged = false;
    const HostProbe probe = runTask(host->probeStaged([&](const QString&) { staged = true; }));
    EXPECT_EQ(probe.state, HostProbeState::needsLogin);
    EXPECT_EQ(probe.version, QString("2.1.3"));
    // A signed-out account ends the probe before the version is staged, although the version is
    // part of the final answer.
    EXPECT_FALSE(staged);

    // The second line contains sign-in wording, but the object before it says the account is
    // signed in.
    claude.script("auth", R"({"stdout": ["{\"loggedIn\": true}", "note: proxy said unauthorized once"]})");
    EXPECT_EQ(runTask(host->probe()).state, HostProbeState::ready);

    // Sign-in wording in a failed version call gives the same state as a signed-out account, here
    // without a version.
    claude.script("version", R"({"stderr": "Not logged in\n", "exit": 1})");
    EXPECT_EQ(runTask(host->probe()), (HostProbe{HostProbeState::needsLogin, {}, QString("Not logged in")}));
    // Another failure names the command and the exit code in front of the error text.
    claude.script("version", R"({"stderr": "segfault\n", "exit": 3})");
    EXPECT_EQ(runTask(host->probe()), (HostProbe{HostProbeState::failed, {}, QString("claude --version (exit 3): segfault")}));
    // The failing script must be replaced, or the probe would stop at the version and never reach
    // the trial.
    claude.script("version", R"({"stdout": ["2.1.3"]})");
    claude.script("trial", R"({"stdout": ["{\"type\":\"result\",\"is_error\":true,\"result\":\"overloaded\"}"], "exit": 1})");
    // The trial's last output line becomes the detail, and the version found earlier is kept.
    EXPECT_EQ(runTask(host->probe()),
              (HostProbe{HostProbeState::failed, QString("2.1.3"), QString(R"({"type":"result","is_error":true,"result":"overloaded"})")}));
}

TEST_F(ClaudeCodeHostTest, TheProbesTimeLimits)
{
    VirtualClock clock;
    ScopedClock use(clock);
    // Asks for exactly one pending timer at the given distance. This shows which step the probe is
    // in and that the earlier steps have left no timer behind.
    auto onlyTimerIn = [&](int64_t ms) {
        return spinUntil([&] { return clock.pendingTimers() == 1 && clock.nextDueMs() == clock.nowMs() + ms; });
    };

    claude.script("version", R"({"hang": true})");
    {
        Background<HostProbe> probe(host->probe());
        ASSERT_TRUE(onlyTimerIn(15'000));
        // One millisecond short of the limit: after pending events have run, the probe must still
        // be waiting, which fixes the limit at 15 seconds and not less.
        clock.advance(14'999);
        testsupport::processEvents();
        EXPECT_FALSE(probe.done());
        clock.advance(1);
        ASSERT_TRUE(probe.waitDone());
        EXPECT_EQ(probe.value(), (HostProbe{HostProbeState::failed, {}, QString("claude --version: timed out")}));
    }

    // The version answers again, so the probe gets as far as the sign-in check.
    claude.script("version", R"({"stdout": ["2.1.3"]})");
    claude.script("auth", R"({"hang": true})");
    {
        // The sign-in check's own time-out is not a verdict: the trial decides.
        Background<HostProbe> probe(host->probe());
        ASSERT_TRUE(onlyTimerIn(10'000));
        clock.advance(10'000);
        ASSERT_TRUE(probe.waitDone());
        EXPECT_EQ(probe.value().state, HostProbeState::ready);
    }

    // With both earlier steps answering, the trial's 60 seconds are the one limit left to meet.
    claude.script("auth", R"({"stdout": ["{\"loggedIn\": true}"]})");
    claude.script("trial", R"({"hang": true})");
    {
        Background<HostProbe> probe(host->probe());
        ASSERT_TRUE(onlyTimerIn(60'000));
        clock.advance(60'000);
        ASSERT_TRUE(probe.waitDone());
        // The version survives in the failed probe because that step had already succeeded, unlike
        // in the first block.
        EXPECT_EQ(probe.value(), (HostProbe{HostProbeState::failed, QString("2.1.3"), QString("claude -p: timed out after 60s")}));
    }
}

} // namespace
