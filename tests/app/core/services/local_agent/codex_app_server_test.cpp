#include "app/core/services/local_agent/codex_app_server.h"
#include "app/core/services/local_agent/codex_host.h"

#include "app/l10n/app_locale.h"
#include "platform/prefs/preference_store.h"
#include "platform/time/virtual_clock.h"
#include "tests/app/core/services/local_agent/agent_stand_in.h"
#include "tests/app/core/services/local_agent/local_agent_fixture.h"

#include <gtest/gtest.h>

using local_agent_testing::argvOfRecord;
using local_agent_testing::Background;
using local_agent_testing::ScopedEnv;
using local_agent_testing::StandInAgent;
using local_agent_testing::writeTextFile;
using testsupport::runTask;
using testsupport::spinUntil;

namespace {

using namespace std::chrono_literals;

Json appServerParse(const char* text)
{
    return Json::parse(text);
}

TEST(CodexAppServerRules, TurnOutcomes)
{
    // An empty optional means the turn did not fail. Otherwise the text is the reason that
    // buildTurn can put into the result.
    EXPECT_EQ(CodexAppServer::describeTurnFailure(appServerParse(R"({"turn":{"status":"interrupted"}})"), false),
              QString("interrupted by owner"));
    EXPECT_EQ(CodexAppServer::describeTurnFailure(appServerParse(R"({"turn":{"status":"completed"}})"), true), std::nullopt);
    EXPECT_EQ(CodexAppServer::describeTurnFailure(appServerParse(R"({"turn":{"status":"failed","error":{"message":"quota"}}})"), false),
              QString("quota"));
    // A failed status without an error object must still count as a failure, so a fixed text takes
    // the place of the missing message.
    EXPECT_EQ(CodexAppServer::describeTurnFailure(appServerParse(R"({"turn":{"status":"failed"}})"), false), QString("the turn failed"));
    EXPECT_EQ(CodexAppServer::describeTurnFailure(appServerParse(R"({"error":{"message":"bad"}})"), true), QString("bad"));
    // Neither a turn nor an error is present, which is no failure.
    EXPECT_EQ(CodexAppServer::describeTurnFailure(appServerParse(R"({})"), false), std::nullopt);

    // The first item has no phase and counts as the answer; the second is marked as commentary and
    // must not become the turn's text.
    const QList<Json> items{appServerParse(R"({"type":"agentMessage","text":"final"})"),
                            appServerParse(R"({"type":"agentMessage","phase":"commentary","text":"thinking"})")};
    // An answer outweighs the failure reason: the turn was interrupted, yet the result has the
    // text "final" and no failure at all.
    EXPECT_EQ(CodexAppServer::buildTurn(QString("interrupted by owner"), items, QString("t")),
              (HostTurn{QString("final"), QString("t"), {}, {}, {}}));
    // mid(1) leaves only the commentary item. With no answer to return, the reason becomes the
    // failure detail, and the thread id "t" is kept.
    EXPECT_EQ(CodexAppServer::buildTurn(QString("interrupted by owner"), items.mid(1), QString("t")),
              (HostTurn{{}, QString("t"), HostTurnFailure::other, QString("interrupted by owner"), {}}));
    // The snake_case type and the phase final_answer are accepted as well as the camelCase form
    // without a phase.
    EXPECT_EQ(CodexAppServer::buildTurn(std::nullopt, {appServerParse(R"({"type":"agent_message","phase":"final_answer","text":"x"})")}, {}).text,
              QString("x"));

    // The command shown is taken from commandActions and not from the bash wrapper: two actions
    // with "ls -la" give two lines. The kind passes over "unknown" and becomes "listFiles", and
    // the process id " 42 " is trimmed to "42".
    EXPECT_EQ(CodexAppServer::activityOf("item/started", appServerParse(R"({"type":"commandExecution","id":"c1",
        "command":"bash -lc 'ls -la'","commandActions":[{"type":"unknown","command":"ls -la"},{"type":"listFiles","command":"ls -la"}],
        "processId":" 42 ","cwd":"/w"})")),
              (HostActivity{"c1", HostActivityPhase::started, QString("ls -la\nls -la"), QString("42"), QString("/w"), QString("listFiles"), {}}));
    // Exit code 1 sets the error flag to true. The other fields stay empty, since a completed item
    // need not repeat its command.
    EXPECT_EQ(CodexAppServer::activityOf("item/completed", appServerParse(R"({"type":"commandExecution","id":"c1","exitCode":1})")),
              (HostActivity{"c1", HostActivityPhase::completed, {}, {}, {}, {}, true}));
    EXPECT_EQ(CodexAppServer::threadIdOf(appServerParse(R"({"result":{"thread":{"id":"t2"}}})")), QString("t2"));
    // An error answer to a thread request gives no id, so a caller can tell it from an opened
    // thread.
    EXPECT_EQ(CodexAppServer::threadIdOf(appServerParse(R"({"error":{"code":-1}})")), std::nullopt);
}

TEST(CodexAppServerRules, TheApprovalTable)
{
    const Json command = appServerParse(R"({"itemId":"c1","command":"rm -rf build","cwd":"/w",
        "commandActions":[{"type":"unknown","command":"rm -rf build"}]})");
    // The null third argument means that no earlier item is at hand, so the request is built from
    // the parameters alone.
    HostApprovalRequest r = CodexAppServer::approvalRequestOf("item/commandExecution/requestApproval", command, nullptr);
    EXPECT_EQ(r.kind, "shell_command");
    EXPECT_EQ(r.summary, "wants to run: rm -rf build");
    // The action repeats the command exactly, so it may serve as command_display. The head is the
    // first word, "rm".
    EXPECT_EQ(r.details, appServerParse(R"({"command":"rm -rf build","command_display":"rm -rf build","command_head":"rm","cwd":"/w"})"));

    // Here the action says "cat secret" while the command is "ls". Because they disagree,
    // command_display is left out, so the text on display cannot differ from what would run. The
    // head comes from the first entry of the proposed amendment, trimmed from " npm " to "npm",
    // and not from "ls".
    const Json mismatch = appServerParse(R"({"command":"ls","commandActions":[{"command":"cat secret"}],
        "proposedExecpolicyAmendment":[" npm ","test"]})");
    r = CodexAppServer::approvalRequestOf("item/commandExecution/requestApproval", mismatch, nullptr);
    EXPECT_FALSE(r.details.contains("command_display"));
    EXPECT_EQ(r.details["command_head"], "npm");
    EXPECT_EQ(CodexAppServer::approvalRequestOf("item/commandExecution/requestApproval", Json::object(), nullptr).summary,
              "wants to run a command");

    // A file change request names only its item id; the paths come from the item passed as the
    // third argument. They are trimmed, and the blank one is dropped, which leaves two of three.
    const Json item = appServerParse(R"({"id":"f1","changes":[{"path":" /etc/a "},{"path":" "},{"path":"/etc/b"}]})");
    r = CodexAppServer::approvalRequestOf("item/fileChange/requestApproval", appServerParse(R"({"itemId":"f1"})"), &item);
    EXPECT_EQ(r.kind, "file_change");
    EXPECT_EQ(r.summary, "wants to write these files outside the working directory:\n/etc/a\n/etc/b");
    EXPECT_EQ(CodexAppServer::approvalRequestOf("item/permissions/requestApproval", Json::object(), nullptr).summary,
              "wants to read or write files outside the working directory");

    // Each row lacks the source that the row before it used, so the table walks down the
    // fallbacks: the message, the connector name, the server name, then a general text. The kind
    // is the tool name if there is one, else "elicitation".
    const struct {
        const char* params;
        const char* kind;
        const char* summary;
    } elicitations[] = {
        {R"({"message":"Open the page?","_meta":{"tool_name":"browser_open","origin":"https://a"}})", "browser_open", "Open the page?"},
        {R"({"_meta":{"connector_name":"Drive"}})", "elicitation", "Allow Drive?"},
        {R"({"serverName":"halvorn"})", "elicitation", "Allow halvorn?"},
        {R"({})", "elicitation", "Allow this tool?"},
    };
    for (const auto& e : elicitations) {
        r = CodexAppServer::approvalRequestOf("mcpServer/elicitation/request", appServerParse(e.params), nullptr);
        EXPECT_EQ(r.kind, e.kind) << e.params;
        EXPECT_EQ(r.summary, e.summary) << e.params;
    }
    // A method that matches no known kind still gives a request, and its details record the method
    // name.
    EXPECT_EQ(CodexAppServer::approvalRequestOf("x/requestApproval", Json::object(), nullptr).details["method"], "x/requestApproval");

    // The texts follow the active locale.
    setActiveAppLocale(AppLocale::fromTag(u"ja"));
    // Only this call needs Japanese. The locale outlasts the call and other checks compare English
    // texts, so English is set again before the result is looked at.
    const QString japanese = CodexAppServer::approvalRequestOf("item/commandExecution/requestApproval", command, nullptr).summary;
    setActiveAppLocale(AppLocale::fromTag(u"en"));
    EXPECT_EQ(japanese, QString::fromUtf8("次のコマンドを実行しようとしています: rm -rf build"));

    // A grant echoes the requested permissions, limited to the turn. A refusal has the same shape
    // with an empty permissions object, not a word such as "decline".
    const Json perms = appServerParse(R"({"permissions":{"fs":["/etc"]}})");
    EXPECT_EQ(CodexAppServer::approvalResultFor("item/permissions/requestApproval", perms, true),
              appServerParse(R"({"scope":"turn","permissions":{"fs":["/etc"]}})"));
    EXPECT_EQ(CodexAppServer::approvalResultFor("item/permissions/requestApproval", perms, false),
              appServerParse(R"({"scope":"turn","permissions":{}})"));
    // The form of the answer depends on the method: an elicitation uses "action", and accepting it
    // needs a content object, while a file change uses "decision". The permissions in the
    // parameters play no part in either.
    EXPECT_EQ(CodexAppServer::approvalResultFor("mcpServer/elicitation/request", perms, true),
              appServerParse(R"({"action":"accept","content":{}})"));
    EXPECT_EQ(CodexAppServer::approvalResultFor("mcpServer/elicitation/request", perms, false), appServerParse(R"({"action":"decline"})"));
    EXPECT_EQ(CodexAppServer::approvalResultFor("item/fileChange/requestApproval", perms, false), appServerParse(R"({"decision":"decline"})"));
}

class CodexAppServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The cache is static and outlives a test, so a path found by one test would be served to
        // the next. It is cleared on both sides of each test.
        CodexHost::clearExecutableCache();
        ASSERT_TRUE(writeTextFile(QDir(codex.home()).filePath(".codex/auth.json"), "{}"));
    }
    void TearDown() override { CodexHost::clearExecutableCache(); }

    // Gives a request with an approval callback that records what it is asked. The callback reads
    // the answer member when the approval arrives, so a test may change it after building the
    // request.
    HostRunRequest request()
    {
        HostRunRequest r;
        r.cwd = work.path();
        r.agentId = "agent_7";
        r.prompt = "Do it";
        r.timeout = 5min;
        r.onApproval = [this](HostApprovalRequest a) -> QCoro::Task<bool> {
            asked.append(a);
            co_return answer;
        };
        return r;
    }
    // The turn/start steps of a script that asks one approval first.
    static QByteArray askingScript(const char* method, const char* params)
    {
        // The method goes in as a string and params as raw JSON, so params must be valid JSON by
        // itself. After the approval (id 900) come an unknown request (901) and a response with
        // the stray id 77777; the run must get past both to reach the message "done" and the end
        // of the turn.
        return QByteArray(R"({"methods": {"turn/start": {"result": {"turn": {"id": "turn-1"}}, "after": [
            {"request": {"jsonrpc": "2.0", "id": 900, "method": ")") + method + R"(", "params": )" + params + R"(}},
            {"request": {"jsonrpc": "2.0", "id": 901, "method": "item/tool/unknownThing", "params": {}}},
            {"send": {"jsonrpc": "2.0", "id": 77777, "result": {}}},
            {"send": {"jsonrpc": "2.0", "method": "item/completed", "params": {"item": {"id": "m", "type": "agentMessage", "text": "done"}}}},
            {"send": {"jsonrpc": "2.0", "method": "turn/completed", "params": {"turn": {"id": "turn-1", "status": "completed"}}}}]}}})";
    }
    Json responseTo(int id) const
    {
        // A message with an id and no method is a response rather than a request. The first match
        // wins, so two runs in one test that use the same id need the record cleared in between.
        for (const Json& m : codex.received())
            if (!m.contains("method") && m.value("id", -1) == id) return m;
        return nullptr;
    }

    StandInAgent codex{CODEX_STAND_IN_DIR, "CODEX_STAND_IN_DIR"};
    ScopedEnv noCodexHome{"CODEX_HOME", std::nullopt};
    testsupport::TempDir work;
    testsupport::TempDir prefs;
    std::shared_ptr<const CodexHost> host = std::make_shared<const CodexHost>(
        std::make_shared<HostExecutableStore>(std::make_shared<PreferenceStore>(prefs.file("prefs.ini"))));
    QList<HostApprovalRequest> asked;
    bool answer = true;
};

TEST_F(CodexAppServerTest, AnApprovedCommandReachesTheServerAsAccept)
{
    codex.script("appserver", askingScript("item/commandExecution/requestApproval", R"({"threadId":"thr-new","command":"make"})"));
    HostRunRequest r = request();
    r.model = "gpt-5-codex";
    r.toolSurface = HostToolSurface{QUrl("http://127.0.0.1:1/mcp"), "tok-9", {"send_message"}, "halvorn", {}, {}, {}};
    const HostTurn turn = runTask(host->run(r));
    EXPECT_EQ(turn, (HostTurn{QString("done"), QString("thr-new"), {}, {}, {}}));
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(asked[0].kind, "shell_command");
    EXPECT_EQ(responseTo(900)["result"], appServerParse(R"({"decision":"accept"})"));
    EXPECT_EQ(responseTo(901)["result"], Json::object()) << "an unknown server request gets {}";

    const Json call = codex.calls().value(0);
    EXPECT_EQ(argvOfRecord(call).last(), "app-server");
    // Settings go before the subcommand, which is why the model comes first and "app-server" last.
    EXPECT_EQ(argvOfRecord(call).mid(0, 2), (QStringList{"-c", "model=\"gpt-5-codex\""}));
    EXPECT_EQ(call["env"]["HALVORN_MCP_TOKEN"], "tok-9");
    const QList<Json> started = codex.receivedMethod("turn/start");
    ASSERT_EQ(started.size(), 1);
    EXPECT_EQ(started[0]["params"]["input"][0]["text"], "Do it");
    const QList<Json> opened = codex.receivedMethod("thread/start");
    ASSERT_EQ(opened.size(), 1);
    // The whole object is compared, so a parameter added to thread/start shows up here.
    EXPECT_EQ(opened[0]["params"], Json({{"cwd", work.path().toStdString()}, {"sandbox", "workspace-write"}, {"ephemeral", false},
                                         {"skipGitRepoCheck", true}}));
}

TEST_F(CodexAppServerTest, DeclinesAndFailingCallbacksAnswerNo)
{
    codex.script("appserver", askingScript("mcpServer/elicitation/request", R"({"message":"Open?"})"));
    answer = false;
    // A declined request does not fail the turn: the text "done" still arrives.
    EXPECT_EQ(runTask(host->run(request())).text, QString("done"));
    EXPECT_EQ(responseTo(900)["result"], appServerParse(R"({"action":"decline"})"));

    // Both runs use id 900 and responseTo returns the first match, so the record of the first run
    // is removed; otherwise its answer would be read again.
    QFile::remove(codex.dir() + "/rpc-in.jsonl");
    codex.script("appserver", askingScript("item/fileChange/requestApproval", R"({})"));
    HostRunRequest failing = request();
    failing.onApproval = [](HostApprovalRequest) -> QCoro::Task<bool> {
        // The co_return below is not reached, but it makes the lambda a coroutine. The exception
        // therefore travels in the task and surfaces when it is awaited, and the request must be
        // answered with a decline.
        throw std::runtime_error("card gone");
        co_return true;
    };
    EXPECT_EQ(runTask(host->run(failing)).text, QString("done"));
    EXPECT_EQ(responseTo(900)["result"], appServerParse(R"({"decision":"decline"})"));
}

TEST_F(CodexAppServerTest, AnErrorAnswerToTheTurnEndsItAtOnce)
{
    // The clock is not advanced in this test, so the five-minute limit of the request cannot be
    // what ends the turn.
    VirtualClock clock;
    ScopedClock use(clock);
    codex.script("appserver", R"({"methods": {"turn/start": {"error": {"code": -32600, "message": "model not supported"}}}})");
    Background<HostTurn> turn(host->run(request()));
    ASSERT_TRUE(turn.waitDone(10'000)) << "no wait for the turn's time limit";
    EXPECT_EQ(turn.value(), (HostTurn{{}, QString("thr-new"), HostTurnFailure::other, QString("model not supported"), {}}));
    EXPECT_EQ(codex.calls().size(), 1) << "never run again in the one-shot mode";
}

TEST_F(CodexAppServerTest, ACrashedServerEndsTheTurnAtOnce)
{
    VirtualClock clock;
    ScopedClock use(clock);
    // The server exits before it answers turn/start. The failure text is built from the exit code
    // 101, not from "panic" on stderr.
    codex.script("appserver", R"({"methods": {"turn/start": {"noResponse": true, "before": [{"stderr": "panic\n"}, {"exit": 101}]}}})");
    Background<HostTurn> turn(host->run(request()));
    ASSERT_TRUE(turn.waitDone(10'000));
    EXPECT_EQ(turn.value(), (HostTurn{{}, QString("thr-new"), HostTurnFailure::other, QString("codex app-server exited with code 101"), {}}));
    // A single call shows that the prompt was not sent again in the one-shot mode once the thread
    // was open.
    EXPECT_EQ(codex.calls().size(), 1);
}

TEST_F(CodexAppServerTest, AnUnknownThreadFallsBackToOneShotWithResume)
{
    codex.script("appserver", R"({"methods": {"thread/resume": {"error": {"code": -32602, "message": "no rollout"}}}})");
    HostRunRequest r = request();
    r.resumeSessionId = "thr-old";
    const HostTurn turn = runTask(host->run(r));
    EXPECT_EQ(turn.text, QString("Hello from codex"));
    const QList<Json> calls = codex.calls();
    // The first call is the app-server that refused the thread, the second the one-shot run. The
    // old thread id is still passed on, so the fallback tries to continue the same conversation.
    ASSERT_EQ(calls.size(), 2);
    EXPECT_EQ(calls[1]["mode"], "exec");
    EXPECT_EQ(argvOfRecord(calls[1]).mid(argvOfRecord(calls[1]).size() - 3), (QStringList{"resume", "thr-old", "-"}));
}

TEST_F(CodexAppServerTest, NoInitializeAnswerWithinThirtySecondsFallsBack)
{
    VirtualClock clock;
    ScopedClock use(clock);
    codex.script("appserver", R"({"methods": {"initialize": {"noResponse": true}}})");
    Background<HostTurn> turn(host->run(request()));
    // Both conditions are needed: the server has received initialize, and a timer is set.
    // Advancing the clock earlier would let the thirty seconds start from a later time.
    ASSERT_TRUE(spinUntil([&] { return !codex.receivedMethod("initialize").isEmpty() && clock.nextDueMs() > 0; }));
    // At 29,999 ms the run must still be waiting; one more millisecond completes the 30,000 and
    // starts the fallback.
    clock.advance(29'999);
    EXPECT_FALSE(turn.done());
    clock.advance(1);
    ASSERT_TRUE(turn.waitDone());
    EXPECT_EQ(turn.value().text, QString("Hello from codex"));
}

TEST_F(CodexAppServerTest, StopSendsOneInterrupt)
{
    // The script starts the turn but does not send turn/completed, so the turn stays open until it
    // is stopped.
    codex.script("appserver", R"({"methods": {"turn/start": {"result": {"turn": {"id": "turn-1"}}, "after": [
        {"send": {"jsonrpc": "2.0", "method": "turn/started", "params": {"turn": {"id": "turn-1"}}}}]}}})");
    HostRunRequest r = request();
    std::function<void()> cancel;
    r.onCancelable = [&cancel](std::function<void()> c) { cancel = std::move(c); };
    Background<HostTurn> turn(host->run(r));
    // The wait is only for the cancel function and not for the turn id, yet the interrupt checked
    // below must carry "turn-1".
    ASSERT_TRUE(spinUntil([&] { return bool(cancel); }));
    cancel();
    cancel();
    ASSERT_TRUE(turn.waitDone());
    EXPECT_EQ(turn.value(), (HostTurn{{}, QString("thr-new"), HostTurnFailure::other, QString("interrupted by owner"), {}}));
    const QList<Json> interrupts = codex.receivedMethod("turn/interrupt");
    ASSERT_EQ(interrupts.size(), 1);
    EXPECT_EQ(interrupts[0]["params"], Json({{"threadId", "thr-new"}, {"turnId", "turn-1"}}));
}

TEST_F(CodexAppServerTest, TheTurnsTimeLimit)
{
    VirtualClock clock;
    ScopedClock use(clock);
    // The turn is accepted with an empty result and no events follow, which leaves the time limit
    // as its only end.
    codex.script("appserver", R"({"methods": {"turn/start": {"result": {}}}})");
    HostRunRequest r = request();
    r.timeout = 60s;
    Background<HostTurn> turn(host->run(r));
    ASSERT_TRUE(spinUntil([&] { return !codex.receivedMethod("turn/start").isEmpty(); }));
    // Waits until the nearest timer is exactly 60,000 ms away. An earlier timer, such as the one
    // on initialize, would make the distance smaller and the step below would not mean the turn's
    // limit.
    ASSERT_TRUE(spinUntil([&] { return clock.nextDueMs() == clock.nowMs() + 60'000; }));
    clock.advance(60'000);
    ASSERT_TRUE(turn.waitDone());
    // A timeout is told by its kind alone, without a detail text, and the thread id is kept.
    EXPECT_EQ(turn.value(), (HostTurn{{}, QString("thr-new"), HostTurnFailure::timeout, {}, {}}));
}

} // namespace
