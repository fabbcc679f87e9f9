#include "app/core/services/local_agent/codex_host.h"

#include "app/core/services/local_agent/local_agent_files.h"
#include "platform/prefs/preference_store.h"
#include "platform/time/virtual_clock.h"
#include "tests/app/core/services/local_agent/agent_stand_in.h"
#include "tests/app/core/services/local_agent/local_agent_fixture.h"

#include <QFileInfo>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <csignal>

using local_agent_testing::argvOfRecord;
using local_agent_testing::Background;
using local_agent_testing::ScopedEnv;
using local_agent_testing::StandInAgent;
using local_agent_testing::writeTextFile;
using testsupport::runTask;
using testsupport::spinUntil;

namespace {

using namespace std::chrono_literals;

// Passing {} gives a surface with an address and a token but no tools, a case that the argument
// table needs.
HostToolSurface codexSurface(QStringList tools = {"send_message", "read_page"})
{
    return HostToolSurface{QUrl("http://127.0.0.1:4711/mcp"), "tok-0123", tools, "halvorn", {}, {}, {}};
}

// Gone or a zombie nobody has reaped yet.
bool codexProcessGone(pid_t pid)
{
    // In /proc/<pid>/stat the process name stands in parentheses and may itself contain spaces or
    // a closing one, so the last ')' is searched for. The state letter is two places further: in
    // "123 (sleep) Z 1" the bracket is at 10 and the 'Z' at 12.
    QFile stat(QString("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) return true;
    const QByteArray text = stat.readAll();
    const qsizetype close = text.lastIndexOf(')');
    // Text that is empty or too short counts as still running, so a caller that polls simply looks
    // again.
    return close > 0 && close + 2 < text.size() && text.at(close + 2) == 'Z';
}

// Sets only what a turn needs; a model, tools or a thread to resume are added by the test that
// wants them.
HostRunRequest codexRequest(const QString& cwd)
{
    HostRunRequest r;
    r.cwd = cwd;
    r.agentId = "agent_1";
    r.prompt = "Say hello";
    r.timeout = 5min;
    return r;
}

TEST(CodexArgs, TheArgumentTable)
{
    // The owner's model and effort differ from those of the request, so the lists below show which
    // of the two each argument came from.
    CodexOwnerConfig owner;
    owner.model = "gpt-5";
    owner.reasoningEffort = "high";
    HostRunRequest r = codexRequest("/w");
    r.model = "o4";
    r.reasoningEffort = "low";
    r.resumeSessionId = "thr-9";
    r.toolSurface = codexSurface();
    const QStringList common{"--skip-git-repo-check", "--sandbox", "workspace-write", "--json", "-C", "/w"};
    const QStringList request{"-c", "model=\"o4\"", "-c", "model_reasoning_effort=\"low\""};
    // The argument names the environment variable that holds the bearer and not the bearer itself,
    // "tok-0123". The list of enabled tools keeps the order of the surface.
    const QStringList tools{"-c",
                            "mcp_servers.halvorn={url=\"http://127.0.0.1:4711/mcp\", bearer_token_env_var=\"HALVORN_MCP_TOKEN\", "
                            "default_tools_approval_mode=\"approve\", enabled_tools=[\"send_message\", \"read_page\"]}"};
    // The resume words close the list. The final "-" stands for a prompt read from stdin, the text
    // that composeStdin builds.
    const QStringList resume{"resume", "thr-9", "-"};
    const QStringList ownerModel{"-c", "model=\"gpt-5\"", "-c", "model_reasoning_effort=\"high\""};
    // Only this mode passes the owner's model and effort as arguments, since --ignore-user-config
    // keeps codex from reading them in the owner's file. They stand before the request's own
    // settings.
    const QStringList ignoring = QStringList({"exec", "--ignore-user-config", "--ignore-rules"}) + common + ownerModel + request
        + tools + resume;
    // The controlled home has a configuration of its own to be read, so only the rules are
    // ignored. The inherited mode ignores neither.
    const QStringList controlled = QStringList({"exec", "--ignore-rules"}) + common + request + tools + resume;
    const QStringList inherited = QStringList({"exec"}) + common + request + tools + resume;
    EXPECT_EQ(CodexHost::execArgsFor(owner, CodexIsolation::ignoreUserConfig, r), ignoring);
    EXPECT_EQ(CodexHost::execArgsFor(owner, CodexIsolation::controlledHome, r), controlled);
    EXPECT_EQ(CodexHost::execArgsFor(owner, CodexIsolation::inherited, r), inherited);

    // A surface without tools, missing values and an empty effort string each add nothing, so only
    // the common arguments remain.
    r.toolSurface = codexSurface({});
    r.resumeSessionId.reset();
    r.model.reset();
    r.reasoningEffort = "";
    EXPECT_EQ(CodexHost::execArgsFor(owner, CodexIsolation::inherited, r), QStringList({"exec"}) + common);

    // A name with a quote or a line break stays one string of the setting.
    EXPECT_EQ(CodexHost::overrideArgs(QString("x\"\nsandbox_mode=\"danger-full-access"), QString("m\\")),
              (QStringList{"-c", "model=\"m\\\\\"", "-c", "model_reasoning_effort=\"x\\\"\\nsandbox_mode=\\\"danger-full-access\""}));
}

TEST(CodexEnv, TheChildEnvironment)
{
    // The names are in mixed case on purpose: the filter must recognise openai_api_key and
    // Codex_CI in any spelling.
    const CodexEnvironment parent{{"PATH", "/bin"},          {"openai_api_key", "sk-parent"}, {"Codex_CI", "1"},
                                  {"CODEX_INTERNAL_ORIGINATOR_OVERRIDE", "x"}, {"CODEX_HOME", "/owner"},
                                  {"HALVORN_MCP_TOKEN", "stale"}, {"CORP_KEY", "ck"}};
    // With a controlled home and a token, both variables get the new values in place of "/owner"
    // and "stale". The OpenAI key and the other CODEX_ names are dropped, while the unrelated
    // CORP_KEY passes through.
    const QProcessEnvironment plain = CodexHost::buildChildEnv(parent, QString("/ctl"), std::nullopt, QString("tok"));
    EXPECT_EQ(plain.keys(), (QStringList{"CODEX_HOME", "CORP_KEY", "HALVORN_MCP_TOKEN", "PATH"}));
    EXPECT_EQ(plain.value("CODEX_HOME"), "/ctl");
    EXPECT_EQ(plain.value("HALVORN_MCP_TOKEN"), "tok");

    // Naming OPENAI_API_KEY as the provider's key keeps it, although the parent spells it in lower
    // case. Without a controlled home the owner's CODEX_HOME stays, and without a token the stale
    // one is removed rather than inherited.
    const QProcessEnvironment custom = CodexHost::buildChildEnv(parent, std::nullopt, QString("OPENAI_API_KEY"), std::nullopt);
    EXPECT_EQ(custom.value("openai_api_key"), "sk-parent");
    EXPECT_EQ(custom.value("CODEX_HOME"), "/owner");
    EXPECT_FALSE(custom.contains("HALVORN_MCP_TOKEN"));
    EXPECT_FALSE(custom.contains("Codex_CI"));

    // The parts are joined by a separator line, with the prompt last. Skills are trimmed and the
    // blank one vanishes together with its separator, but the system text keeps its spaces.
    EXPECT_EQ(CodexHost::composeStdin("P", {" skill one ", "  ", "two"}, QString(" sys ")),
              " sys \n\n---\n\nskill one\n\n---\n\ntwo\n\n---\n\nP");
    EXPECT_EQ(CodexHost::composeStdin("P", {}, QString()), "P");
}

TEST(CodexEvents, ReadingTheOutput)
{
    // Three lines must be skipped: plain text, a JSON array and a broken object. That leaves four
    // events, the thread and three messages, and the turn's text is the last message, not the
    // first.
    const QString out = "not json\n[1,2]\n{broken\n"
                        "{\"type\":\"thread.started\",\"thread_id\":\"thr-1\"}\n"
                        "{\"type\":\"item.completed\",\"item\":{\"type\":\"agent_message\",\"text\":\"first\"}}\n"
                        "{\"type\":\"item.completed\",\"item\":{\"type\":\"agent_message\",\"text\":\"\"}}\n"
                        "{\"type\":\"item.completed\",\"item\":{\"type\":\"agent_message\",\"text\":\"second\"}}\n";
    EXPECT_EQ(CodexHost::parseEvents(out).size(), 4);
    EXPECT_EQ(CodexHost::classifyRun(false, 0, {}, "", out, false), (HostTurn{QString("second"), QString("thr-1"), {}, {}, {}}));

    // The last event holds its message as JSON inside JSON, wrapped twice, and must be opened down
    // to "deep". It also wins over the two item errors that come before it.
    const QList<Json> errors = CodexHost::parseEvents(
        "{\"type\":\"item.completed\",\"item\":{\"type\":\"error\",\"message\":\"first item\"}}\n"
        "{\"type\":\"item.completed\",\"item\":{\"error\":{\"message\":\"second item\"}}}\n"
        "{\"type\":\"error\",\"message\":\"{\\\"error\\\":{\\\"message\\\":\\\"{\\\\\\\"message\\\\\\\":\\\\\\\"deep\\\\\\\"}\\\"}}\"}\n");
    EXPECT_EQ(CodexHost::errorDetail(errors), QString("deep"));
    // Without a top-level error event, the first item error is taken.
    EXPECT_EQ(CodexHost::errorDetail(errors.mid(0, 2)), QString("first item"));
    // Text that looks like JSON but cannot be parsed is returned unchanged.
    EXPECT_EQ(CodexHost::unwrapApiError("{not json"), "{not json");

    // One row for a run that ended by itself. The name is printed when a row fails; custom tells
    // whether the owner uses a provider of their own.
    struct Case {
        const char* name;
        bool custom;
        int exit;
        QString stderrText;
        QString stdoutText;
        HostTurn expected;
    };
    const QString thread = "{\"type\":\"thread.started\",\"thread_id\":\"thr-2\"}\n";
    // These two lengths sit on either side of the limit for a detail: 300 characters stay whole,
    // 301 are cut to 300 and get an ellipsis.
    const QString long300(300, u'x');
    const QString long301(301, u'y');
    // Exit code 0 is not enough for success: without a message the turn fails with an empty
    // detail. A 401 means signed out only for the standard provider. From stderr the first line
    // with text is used, trimmed, so "more" is left out; an error event in the output goes before
    // stderr.
    const Case cases[] = {
        {"exit 0 without a message", false, 0, "", thread, HostTurn{{}, QString("thr-2"), HostTurnFailure::other, QString(""), {}}},
        {"401 signs out", false, 1, "HTTP 401", thread, HostTurn{{}, QString("thr-2"), HostTurnFailure::notLoggedIn, {}, {}}},
        {"401 with a custom provider", true, 1, "HTTP 401", thread, HostTurn{{}, QString("thr-2"), HostTurnFailure::other, QString("HTTP 401"), {}}},
        {"300 kept", false, 1, "\n  " + long300 + "\nmore", "", HostTurn{{}, {}, HostTurnFailure::other, long300, {}}},
        {"301 cut", false, 1, long301, "", HostTurn{{}, {}, HostTurnFailure::other, QString(300, u'y') + "…", {}}},
        {"the error detail first", false, 2, "stderr text", "{\"type\":\"error\",\"message\":\"boom\"}\n",
         HostTurn{{}, {}, HostTurnFailure::other, QString("boom"), {}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CodexHost::classifyRun(c.custom, c.exit, {}, c.stderrText, c.stdoutText, false), c.expected) << c.name;
    // The last argument says that the time ran out, and it decides the outcome whatever the exit
    // code is. The thread id is still read from the output so far.
    EXPECT_EQ(CodexHost::classifyRun(false, -1, {}, "", thread, true), (HostTurn{{}, QString("thr-2"), HostTurnFailure::timeout, {}, {}}));
    // When the child could not be started there is no output, and the start error itself becomes
    // the detail.
    EXPECT_EQ(CodexHost::classifyRun(false, -1, QString("No such file (errno 2)"), "", "", false),
              (HostTurn{{}, {}, HostTurnFailure::other, QString("No such file (errno 2)"), {}}));
}

TEST(CodexEvents, ActivityAndAdvisories)
{
    // The space before the object does not stop it from being read, and the command is trimmed.
    EXPECT_EQ(CodexHost::activityFromLine(
                  R"( {"type":"item.started","item":{"id":"c1","type":"command_execution","command":"  ls -la "}})"),
              (HostActivity{"c1", HostActivityPhase::started, QString("ls -la"), {}, {}, {}, {}}));
    EXPECT_EQ(CodexHost::activityFromLine(R"({"type":"item.completed","item":{"id":"c1","type":"command_execution","exit_code":2}})"),
              (HostActivity{"c1", HostActivityPhase::completed, {}, {}, {}, {}, true}));
    // Without an exit code the outcome is unknown, so the flag stays unset instead of becoming
    // false.
    EXPECT_EQ(CodexHost::activityFromLine(R"({"type":"item.completed","item":{"id":"c1","type":"command_execution"}})")->isError,
              std::nullopt);
    // A start is reported only if there is something to show and an id to match its end with. A
    // blank command, an empty id and another item type therefore give nothing.
    EXPECT_EQ(CodexHost::activityFromLine(R"({"type":"item.started","item":{"id":"c1","type":"command_execution","command":" "}})"),
              std::nullopt);
    EXPECT_EQ(CodexHost::activityFromLine(R"({"type":"item.started","item":{"id":"","type":"command_execution","command":"ls"}})"),
              std::nullopt);
    EXPECT_EQ(CodexHost::activityFromLine(R"({"type":"item.started","item":{"id":"m","type":"mcp_tool_call"}})"), std::nullopt);
    EXPECT_EQ(CodexHost::activityFromLine("garbage {"), std::nullopt);

    // Wraps the text as the second content entry of a tool result, so a match also shows that the
    // search goes past the first entry.
    auto advisoryOf = [](const char* text) {
        Json event{{"type", "item.completed"},
                   {"item", {{"type", "mcp_tool_call"}, {"result", {{"content", {{{"text", "unrelated"}}, {{"text", text}}}}}}}}};
        return CodexHost::detectAdvisory({event});
    };
    // An advisory needs both an address after "cannot access" and a known reason. The address is
    // cut out of the sentence and becomes the detail.
    EXPECT_EQ(advisoryOf("cannot access https://a.example/x because the user denied permission"),
              (HostAdvisory{HostAdvisoryKind::browserOriginNotAuthorised, QString("https://a.example/x")}));
    // The capital C shows that letter case does not matter. A saved preference is a different kind
    // from a permission denied just now.
    EXPECT_EQ(advisoryOf("Cannot access http://b.example because of a saved preference that blocks it"),
              (HostAdvisory{HostAdvisoryKind::browserOriginStaleDenial, QString("http://b.example")}));
    // The address is there but the reason is not one of the known ones; the next line is the
    // reverse, a denial without an address.
    EXPECT_EQ(advisoryOf("cannot access https://c.example because it is down"), std::nullopt);
    EXPECT_EQ(advisoryOf("user declined permission"), std::nullopt);
}

TEST(CodexSkills, SplitsTheAgentsSkills)
{
    // The files are written out of order, so the expected lists also check the sorting. A skill is
    // named after its first folder under "skills", however deep its SKILL.md lies:
    // halvorn-notes/deep gives "halvorn-notes". The prefix "halvorn-" decides which half it goes
    // to.
    testsupport::TempDir workspace;
    ASSERT_TRUE(writeTextFile(workspace.file("skills/halvorn-notes/deep/SKILL.md"), "nested"));
    ASSERT_TRUE(writeTextFile(workspace.file("skills/SKILL.md"), "loose"));
    ASSERT_TRUE(writeTextFile(workspace.file("skills/mine/SKILL.md"), "mine"));
    ASSERT_TRUE(writeTextFile(workspace.file("skills/halvorn-a/SKILL.md"), "a"));
    const CodexSkillSplit split = runTask(CodexHost::readSkills(workspace.path()));
    EXPECT_EQ(split.halvornSkills, (QList<std::pair<QString, QString>>{{"halvorn-a", "a"}, {"halvorn-notes", "nested"}}));
    EXPECT_EQ(split.otherSkills, (QStringList{"loose", "mine"}));
    // With true the halvorn skills are left out of the prompt, as when the child finds them in its
    // controlled home. With false there is no such home, so they go into the prompt, ahead of the
    // others.
    EXPECT_EQ(CodexHost::promptSkillsFor(split, true), (QStringList{"loose", "mine"}));
    EXPECT_EQ(CodexHost::promptSkillsFor(split, false), (QStringList{"a", "nested", "loose", "mine"}));
    // No workspace gives an empty split and not an error.
    EXPECT_EQ(runTask(CodexHost::readSkills(std::nullopt)), CodexSkillSplit{});
}

class CodexHostTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The cached path is shared by all hosts in the process, so a test must not start with one
        // found by another.
        CodexHost::clearExecutableCache();
        owner = QDir(codex.home()).filePath(".codex");
        ASSERT_TRUE(writeTextFile(owner + "/auth.json", "{\"token\":\"owner\"}"));
        ASSERT_TRUE(writeTextFile(owner + "/config.toml", "model = \"gpt-5\"\n"));
    }
    void TearDown() override { CodexHost::clearExecutableCache(); }

    StandInAgent codex{CODEX_STAND_IN_DIR, "CODEX_STAND_IN_DIR"};
    ScopedEnv noCodexHome{"CODEX_HOME", std::nullopt};
    testsupport::TempDir work;
    testsupport::TempDir prefs;
    // Kept as a member beside the host, which shares it, so tests can store paths for the host to
    // find and read back what it remembered. It has to be declared before the host that is built
    // from it.
    std::shared_ptr<HostExecutableStore> store =
        std::make_shared<HostExecutableStore>(std::make_shared<PreferenceStore>(prefs.file("prefs.ini")));
    std::shared_ptr<const CodexHost> host = std::make_shared<const CodexHost>(store);
    QString owner;
};

TEST_F(CodexHostTest, AOneShotTurnOnTheAgentsControlledHome)
{
    // One skill of each kind: the first must end up in the controlled home and the second in the
    // prompt.
    ASSERT_TRUE(writeTextFile(work.file("agent/skills/halvorn-notes/SKILL.md"), "notes"));
    ASSERT_TRUE(writeTextFile(work.file("agent/skills/other/SKILL.md"), "other skill"));
    // Placed in the parent's environment to show that it does not reach the child when the owner
    // uses the standard provider.
    ScopedEnv key("OPENAI_API_KEY", QByteArray("sk-parent"));
    HostRunRequest r = codexRequest(work.path());
    r.agentWorkspace = work.file("agent");
    r.systemPromptAppend = "be brief";
    r.toolSurface = codexSurface();
    QList<HostActivity> seen;
    r.onActivity = [&seen](const HostActivity& a) { seen.append(a); };
    const HostTurn turn = runTask(host->run(r));

    EXPECT_EQ(turn, (HostTurn{QString("Hello from codex"), QString("thr-1"), {}, {}, {}}));
    EXPECT_EQ(seen, (QList<HostActivity>{HostActivity{"c1", HostActivityPhase::started, QString("ls -la"), {}, {}, {}, {}},
                                         HostActivity{"c1", HostActivityPhase::completed, {}, {}, {}, {}, false}}));
    const QList<Json> calls = codex.calls();
    ASSERT_EQ(calls.size(), 1);
    const Json& call = calls[0];
    // The folder is named after the agent id, so each agent has its own home.
    const QString home = localagentfiles::supportDirectory() + "/local_agents/codex_home/agent_1";
    EXPECT_EQ(argvOfRecord(call).mid(0, 3), (QStringList{"exec", "--ignore-rules", "--skip-git-repo-check"}));
    // Only "other skill" is in the text. The halvorn skill would reach the child twice if it stood
    // here too.
    EXPECT_EQ(call["stdin"], "be brief\n\n---\n\nother skill\n\n---\n\nSay hello");
    EXPECT_EQ(QString::fromStdString(call["env"]["CODEX_HOME"].get<std::string>()), home);
    EXPECT_EQ(call["env"]["HALVORN_MCP_TOKEN"], "tok-0123");
    EXPECT_FALSE(call["env"].contains("OPENAI_API_KEY"));
    // The owner's settings are carried into the controlled home, since codex does not read the
    // owner's folder once CODEX_HOME points elsewhere.
    EXPECT_TRUE(QString::fromStdString(call["home"]["config"].get<std::string>()).contains("model = \"gpt-5\""));
    // The skill is a real copy and not a link back into the agent's workspace.
    EXPECT_EQ(call["home"]["skills"], Json::parse(R"([{"name":"halvorn-notes","link":false,"text":"notes"}])"));
    // A path found by searching is remembered in the store under the name of the program.
    EXPECT_EQ(store->readEntry(HostExecutableStore::kRememberedKey).value("codex"), QString(CODEX_STAND_IN_DIR) + "/codex");
}

TEST_F(CodexHostTest, TheChildReachesTheToolServerWithTheBearerFromItsEnvironment)
{
    QTcpServer tools;
    // Port 0 lets the system choose a free port; the surface below reads it back with serverPort.
    ASSERT_TRUE(tools.listen(QHostAddress::LocalHost, 0));
    QByteArray seen;
    QObject::connect(&tools, &QTcpServer::newConnection, &tools, [&] {
        while (QTcpSocket* socket = tools.nextPendingConnection()) {
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, &seen] {
                seen += socket->readAll();
                // A request may arrive in several pieces. The answer waits for the empty line that
                // ends the headers, so the Authorization header is complete in what was collected.
                if (!seen.contains("\r\n\r\n")) return;
                const QByteArray body = R"({"jsonrpc":"2.0","id":1,"result":{"tools":[{"name":"send_message"}]}})";
                socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size())
                              + "\r\nConnection: close\r\n\r\n" + body);
                socket->disconnectFromHost();
            });
        }
    });
    codex.script("exec", R"({"mcp": true, "stdout": ["{\"type\":\"item.completed\",\"item\":{\"type\":\"agent_message\",\"text\":\"ok\"}}"]})");
    HostRunRequest r = codexRequest(work.path());
    r.toolSurface = HostToolSurface{QUrl(QString("http://127.0.0.1:%1/mcp").arg(tools.serverPort())), "tok-secret",
                                    {"send_message"}, "halvorn", {}, {}, {}};
    Background<HostTurn> turn(host->run(r));
    ASSERT_TRUE(turn.waitDone());
    EXPECT_EQ(turn.value().text, QString("ok"));
    const Json call = codex.calls().value(0);
    EXPECT_EQ(call["mcpListing"]["status"], 200);
    EXPECT_TRUE(seen.contains("Authorization: Bearer tok-secret"));
    EXPECT_FALSE(argvOfRecord(call).join(u' ').contains("tok-secret")) << "the bearer never goes on the command line";
}

TEST_F(CodexHostTest, ACustomProviderRunsOnTheOwnersOwnSetup)
{
    // The provider reads its key from OPENAI_API_KEY, the variable that is otherwise dropped, so
    // it must be let through here.
    ASSERT_TRUE(writeTextFile(owner + "/config.toml",
                              "model_provider = \"corp\"\n[model_providers.corp]\nbase_url = \"https://llm.corp\"\nenv_key = \"OPENAI_API_KEY\"\n"));
    ScopedEnv key("OPENAI_API_KEY", QByteArray("sk-corp"));
    codex.script("exec", R"({"stderr": "error: 401 Unauthorized\n", "exit": 1})");
    const HostTurn turn = runTask(host->run(codexRequest(work.path())));
    // A 401 from the owner's own provider says nothing about the Codex login, so the failure is
    // "other" with the text and not notLoggedIn.
    EXPECT_EQ(turn, (HostTurn{{}, {}, HostTurnFailure::other, QString("error: 401 Unauthorized"), {}}));
    const Json call = codex.calls().value(0);
    // Without --ignore-rules and without CODEX_HOME, the child works with the owner's own
    // configuration, the inherited mode of the argument table.
    EXPECT_EQ(argvOfRecord(call).mid(0, 2), (QStringList{"exec", "--skip-git-repo-check"}));
    EXPECT_EQ(call["env"]["OPENAI_API_KEY"], "sk-corp");
    EXPECT_FALSE(call["env"].contains("CODEX_HOME"));
}

TEST_F(CodexHostTest, GarbledOutputEndsOnlyThatTurn)
{
    // Three lines, none of which is an event: control characters, a cut-off object and an array.
    // With exit code 0 and no message, the turn fails with an empty detail.
    codex.script("exec", R"({"stdout": ["\u0001garbage{{", "{\"type\":", "[]"], "exit": 0})");
    EXPECT_EQ(runTask(host->run(codexRequest(work.path()))), (HostTurn{{}, {}, HostTurnFailure::other, QString(""), {}}));
    QFile::remove(codex.dir() + "/exec.json");
    EXPECT_EQ(runTask(host->run(codexRequest(work.path()))).text, QString("Hello from codex"));
}

TEST_F(CodexHostTest, ATimeOutKillsTheChildAndKeepsTheThread)
{
    VirtualClock clock;
    ScopedClock use(clock);
    codex.script("exec", R"({"stdout": ["{\"type\":\"thread.started\",\"thread_id\":\"thr-slow\"}"], "hang": true})");
    HostRunRequest r = codexRequest(work.path());
    r.timeout = 2s;
    Background<HostTurn> turn(host->run(r));
    // Waits for two things: the child has printed its thread id and hangs, and the nearest timer
    // is exactly 2,000 ms away. If the clock moved earlier, the child could be killed before
    // "thr-slow" was read.
    ASSERT_TRUE(spinUntil([&] {
        return !codex.lines("hanging.jsonl").isEmpty() && clock.nextDueMs() == clock.nowMs() + 2000;
    }));
    clock.advance(2000);
    ASSERT_TRUE(turn.waitDone());
    EXPECT_EQ(turn.value(), (HostTurn{{}, QString("thr-slow"), HostTurnFailure::timeout, {}, {}}));
}

TEST_F(CodexHostTest, CancellingEndsTheChildAndWhatItStarted)
{
    codex.script("exec", R"({"stdout": ["{\"type\":\"thread.started\",\"thread_id\":\"thr-c\"}"], "spawnSleeper": true, "hang": true})");
    HostRunRequest r = codexRequest(work.path());
    std::function<void()> cancel;
    r.onCancelable = [&cancel](std::function<void()> c) { cancel = std::move(c); };
    Background<HostTurn> turn(host->run(r));
    // Both are needed: the function to cancel with, and the record of the second process, whose id
    // is read next.
    ASSERT_TRUE(spinUntil([&] { return cancel && !codex.lines("sleeper.pid").isEmpty(); }));
    const pid_t sleeper = static_cast<pid_t>(codex.lines("sleeper.pid")[0].get<long long>());
    cancel();
    ASSERT_TRUE(turn.waitDone());
    EXPECT_EQ(turn.value().failure, HostTurnFailure::other);
    // The turn can be over slightly before the system has removed the process, so this polls for
    // up to five seconds instead of looking once.
    EXPECT_TRUE(spinUntil([&] { return codexProcessGone(sleeper); }, 5000));
}

TEST_F(CodexHostTest, AVanishedManualPathIsPassedOver)
{
    // The chosen file does not exist. The search then goes on to the PATH instead of failing on
    // the owner's choice.
    runTask(store->setManualPath("codex", work.file("gone/codex")));
    EXPECT_EQ(runTask(host->resolveExecutable()), QString(CODEX_STAND_IN_DIR) + "/codex");
    testsupport::TempDir emptyPath;
    ScopedEnv path("PATH", emptyPath.path().toUtf8());
    // The lookup above has found a path, and with that still cached the empty PATH would have no
    // effect.
    CodexHost::clearExecutableCache();
    runTask(store->setManualPath("codex", std::nullopt));
    // The remembered path is checked in the same way as the manual one, so with nothing on the
    // PATH either, the turn ends without a child.
    runTask(store->rememberPath("codex", work.file("gone/codex")));
    EXPECT_EQ(runTask(host->run(codexRequest(work.path()))), (HostTurn{{}, {}, HostTurnFailure::other, QString("Codex not found"), {}}));
    // The working folder is missing as well, but the missing program is reported first.
    EXPECT_EQ(runTask(host->run(codexRequest(work.file("missing")))).detail,
              std::optional<QString>("Codex not found"));
}

// Answers every HTTP request with 204, as the connectivity target.
class CodexReachable {
public:
    // Starts listening and makes its own address the default target, keeping the former one for
    // the destructor. An object of this class must therefore live for the whole checkup. EXPECT is
    // used since the ASSERT macros return from the function, which a constructor does not allow.
    CodexReachable()
    {
        EXPECT_TRUE(server_.listen(QHostAddress::LocalHost, 0));
        QObject::connect(&server_, &QTcpServer::newConnection, &server_, [this] {
            while (QTcpSocket* socket = server_.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket] {
                    socket->readAll();
                    socket->write("HTTP/1.1 204 No Content\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                    socket->disconnectFromHost();
                });
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
        previous_ = CodexHost::defaultProbeUrl();
        CodexHost::setDefaultProbeUrl(QUrl(QString("http://127.0.0.1:%1/").arg(server_.serverPort())));
    }
    // The target is a static setting, so without this later tests would probe a port that nobody
    // listens on.
    ~CodexReachable() { CodexHost::setDefaultProbeUrl(previous_); }

private:
    QTcpServer server_;
    QUrl previous_;
};

TEST_F(CodexHostTest, TheCheckupPassesItsFiveChecks)
{
    // Declared first so that the connectivity check reaches this local server and not a public
    // address.
    CodexReachable target;
    QList<HostCheckup> progress;
    const HostCheckup result = runTask(host->checkup([&](const HostCheckup& c) { progress.append(c); }, nullptr));
    QList<HostCheckStatus> statuses;
    for (const HostCheck& c : result.checks()) statuses.append(c.status);
    // The fifth check, the tool surface, is skipped because no prober is passed; a skipped check
    // does not make the others fail.
    EXPECT_EQ(statuses, (QList<HostCheckStatus>{HostCheckStatus::pass, HostCheckStatus::pass, HostCheckStatus::pass,
                                                HostCheckStatus::pass, HostCheckStatus::skipped}));
    EXPECT_EQ(result.version(), QString("0.63.0"));
    EXPECT_EQ(result.byKind(HostCheckKind::login).detail, QString("Logged in using ChatGPT"));
    EXPECT_GE(progress.size(), 6);
    const QList<Json> calls = codex.calls();
    // The version, the login state and the trial turn take one run of the program each, in that
    // order, so the trial is at index 2.
    ASSERT_EQ(calls.size(), 3);
    const Json trial = calls[2];
    EXPECT_EQ(trial["stdin"], "reply with exactly: ok");
    // The trial has a controlled home of its own, apart from those of the agents.
    EXPECT_TRUE(QString::fromStdString(trial["env"]["CODEX_HOME"].get<std::string>()).endsWith("/local_agents/codex_home_checkup"));
    const QString folder = QString::fromStdString(trial["cwd"].get<std::string>());
    EXPECT_TRUE(QFileInfo(folder).fileName().startsWith("halvorn-codex-probe"));
    EXPECT_FALSE(QFileInfo::exists(folder)) << "the trial folder is removed";
    EXPECT_EQ(runTask(host->probe()), (HostProbe{HostProbeState::ready, QString("0.63.0"), {}}));
}

TEST_F(CodexHostTest, CheckupFailures)
{
    // The program answers, but with a complaint about the login. The executable check therefore
    // passes, and the failure goes to the login check with a hint to run the login.
    codex.script("version", R"({"stderr": "Error: not logged in, run codex login\n", "exit": 1})");
    HostCheckup c = runTask(host->checkup({}, nullptr));
    EXPECT_EQ(c.byKind(HostCheckKind::executable).status, HostCheckStatus::pass);
    EXPECT_EQ(c.byKind(HostCheckKind::login), (HostCheck{HostCheckKind::login, HostCheckStatus::fail,
                                                        QString("Error: not logged in, run codex login"),
                                                        HostCheckHint{HostCheckHintKind::runLogin, {}, {}}}));
    // The checks after a failed one are not run, so they count as skipped and not as failed.
    EXPECT_EQ(c.byKind(HostCheckKind::connectivity).status, HostCheckStatus::skipped);

    // The same command now fails for a reason that has nothing to do with the login. This time the
    // executable check fails, with the exit code and the first error text, and the login check is
    // skipped.
    codex.script("version", R"({"stderr": "segfault\n", "exit": 3})");
    c = runTask(host->checkup({}, nullptr));
    EXPECT_EQ(c.byKind(HostCheckKind::executable).detail, QString("codex --version (exit 3): segfault"));
    EXPECT_EQ(c.byKind(HostCheckKind::login).status, HostCheckStatus::skipped);

    // Without its script the version command works again, so only the login can fail below.
    QFile::remove(codex.dir() + "/version.json");
    codex.script("login", R"({"stdout": ["Not logged in"], "exit": 1})");
    int staged = 0;
    const HostProbe probe = runTask(host->probeStaged([&](const QString&) { ++staged; }));
    EXPECT_EQ(probe.state, HostProbeState::needsLogin);
    // The stage callback belongs to the point after the login check, and a probe that stops there
    // must not call it.
    EXPECT_EQ(staged, 0);

    // With a provider of their own the owner needs no Codex login, so "Not logged in" still passes
    // and the detail names the provider.
    CodexOwnerConfig custom;
    custom.modelProvider = "corp";
    custom.providerBaseUrl = "https://llm.corp";
    EXPECT_EQ(CodexHost::loginCheckFor(custom, "Not logged in"),
              (HostCheck{HostCheckKind::login, HostCheckStatus::pass, QString("API credential · provider: corp"), {}}));
    // The probe goes to the root of the provider's server: scheme, host and port 8080 are kept,
    // the path "/v1/x" is dropped.
    custom.providerBaseUrl = "http://10.0.0.2:8080/v1/x";
    EXPECT_EQ(CodexHost::probeUrlFor(custom), QUrl("http://10.0.0.2:8080/"));
    // The suffix of a pre-release belongs to the version; the program name and the line break do
    // not.
    EXPECT_EQ(CodexHost::extractVersion("codex-cli 0.64.0-alpha.3\n"), "0.64.0-alpha.3");
    // The trial asks for "ok", but another answer is enough, since it proves the round trip just
    // as well.
    EXPECT_EQ(CodexHost::classifyProbeTrial(0, {}, "", "{\"type\":\"item.completed\",\"item\":{\"type\":\"agent_message\",\"text\":\"sure!\"}}\n",
                                            false, "1.0"),
              (HostProbe{HostProbeState::ready, QString("1.0"), {}}));
    EXPECT_EQ(CodexHost::classifyProbeTrial(-1, {}, "", "", true, "1.0").detail, QString("codex exec: timed out after 90s"));
}

// Lends the trial a surface and reports what the test sets, like the tool server's probe.
class CodexRecordingProber : public ToolSurfaceProber {
public:
    QCoro::Task<std::optional<ToolSurfaceObservation>> observe(std::function<QCoro::Task<void>(HostToolSurface)> use) override
    {
        // The surface is a local of this coroutine and stays in its frame while the trial is
        // awaited. The trial's child gets the token "tok-probe" from it.
        const HostToolSurface surface{QUrl("http://127.0.0.1:5/mcp"), "tok-probe", {"send_message", "ask"}, "halvorn", {}, {}, {}};
        // With runTrial false the trial is not started, yet the observation is still returned, so
        // a test can set the two apart.
        if (runTrial) {
            QCoro::Task<void> trial = use(surface);
            co_await trial;
        }
        co_return observation;
    }
    bool runTrial = true;
    std::optional<ToolSurfaceObservation> observation = ToolSurfaceObservation{true, 2};
};

TEST_F(CodexHostTest, TheToolSurfaceCheckComesFromTheProber)
{
    CodexReachable target;
    CodexRecordingProber prober;
    HostCheckup c = runTask(host->checkup({}, &prober));
    // The detail is the number of tools seen, here the 2 from the default observation.
    EXPECT_EQ(c.byKind(HostCheckKind::toolSurface), (HostCheck{HostCheckKind::toolSurface, HostCheckStatus::pass, QString("2"), {}}));
    // Index 2 is again the trial turn, after the version and login runs; its token and tools are
    // those the prober lent.
    const Json trial = codex.calls().value(2);
    EXPECT_EQ(trial["env"]["HALVORN_MCP_TOKEN"], "tok-probe");
    EXPECT_TRUE(argvOfRecord(trial).join(u' ').contains("enabled_tools=[\"send_message\", \"ask\"]"));

    // The trial still runs, but the tool server saw no listing, so the check fails with the hint
    // that the tools are missing.
    prober.observation = ToolSurfaceObservation{false, 0};
    c = runTask(host->checkup({}, &prober));
    EXPECT_EQ(c.byKind(HostCheckKind::toolSurface).hint, (HostCheckHint{HostCheckHintKind::toolSurfaceMissing, {}, {}}));

    // The prober returns without running the trial. The round trip then counts as failed, and
    // nothing can be said about the tools, so that check is skipped although an observation came
    // back.
    prober.runTrial = false;
    c = runTask(host->checkup({}, &prober));
    EXPECT_EQ(c.byKind(HostCheckKind::roundTrip).status, HostCheckStatus::fail);
    EXPECT_EQ(c.byKind(HostCheckKind::toolSurface).status, HostCheckStatus::skipped);
}

TEST_F(CodexHostTest, TheStageCallbackRunsOnce)
{
    CodexReachable target;
    int staged = 0;
    QString version;
    // The callback must come exactly once and with the version already known, in contrast to the
    // failed login above, where it does not come at all.
    const HostProbe probe = runTask(host->probeStaged([&](const QString& v) {
        ++staged;
        version = v;
    }));
    EXPECT_EQ(probe.state, HostProbeState::ready);
    EXPECT_EQ(staged, 1);
    EXPECT_EQ(version, "0.63.0");
}

} // namespace
