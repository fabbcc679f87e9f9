#include "app/core/services/local_agent/hermes_host.h"

#include "platform/time/virtual_clock.h"
#include "tests/app/core/services/local_agent/agent_stand_in.h"
#include "tests/app/core/services/local_agent/local_agent_fixture.h"

#include <QFileInfo>

#include <gtest/gtest.h>

using local_agent_testing::Background;
using local_agent_testing::ScopedEnv;
using local_agent_testing::StandInAgent;
using local_agent_testing::writeTextFile;
using testsupport::runTask;
using testsupport::spinUntil;

namespace {

using namespace std::chrono_literals;

using HermesEnv = QMap<QString, QString>;

TEST(HermesHomesTest, HomesAndProfiles)
{
    testsupport::TempDir root;
    // The spaces and the tab around the path must be trimmed off for the home to match the bare
    // directory.
    const HermesHomes homes(HermesEnv{{"HERMES_HOME", "  " + root.path() + " \t"}});
    EXPECT_EQ(homes.defaultHome(), root.path());
    for (const char* name : {"beta", "alpha", "default", "Caps", "dot.ted", "-lead", "_lead", "ok_name-2"})
        ASSERT_TRUE(QDir().mkpath(root.file(QString("profiles/") + name)));
    // The length limit is tested on both sides: 64 characters are accepted and 65 are not.
    ASSERT_TRUE(QDir().mkpath(root.file("profiles/" + QString(64, u'a'))));
    ASSERT_TRUE(QDir().mkpath(root.file("profiles/" + QString(65, u'b'))));
    // The link leads to a valid profile, yet "linked" is absent from the expected names, so a
    // symbolic link is not listed as a profile.
    ASSERT_TRUE(QFile::link(root.file("profiles/alpha"), root.file("profiles/linked")));
    QStringList names;
    for (const HermesProfile& p : runTask(homes.list())) names.append(p.name);
    // The home itself comes first as "default", and the directories follow in name order, the run
    // of 64 a's before "alpha" because "a" sorts before "l". A directory that is itself called
    // default keeps its own entry at index 4, hence the name appears twice.
    EXPECT_EQ(names, (QStringList{"default", QString(64, u'a'), "alpha", "beta", "default", "ok_name-2"}));
    EXPECT_EQ(runTask(homes.list()).value(4), (HermesProfile{"default", root.file("profiles/default")}));
    // The name is trimmed, and "default" resolves to the home itself, not to profiles/default.
    EXPECT_EQ(runTask(homes.homeFor(" default ")), root.path());
    EXPECT_EQ(runTask(homes.homeFor("alpha")), root.file("profiles/alpha"));
    // Malformed names give nullopt even where the directory exists, as for "Caps". "missing" is
    // well formed but has no directory, and "../x" must not lead out of the profiles directory.
    for (const QString& bad : {QString("Caps"), QString("dot.ted"), QString("-lead"), QString("_lead"), QString(65, u'b'),
                               QString("../x"), QString(""), QString("missing")})
        EXPECT_EQ(runTask(homes.homeFor(bad)), std::nullopt) << bad.toStdString();

    const HermesHost host{homes};
    const QList<HostProfileOption> options = runTask(host.listProfiles());
    ASSERT_GE(options.size(), 2);
    EXPECT_EQ(options[0], (HostProfileOption{"default", "default", root.path(), true}));
    EXPECT_EQ(options[2], (HostProfileOption{"alpha", "alpha", root.file("profiles/alpha"), false}));

    // An empty environment gives no home at all, and then even "default" cannot be resolved.
    const HermesHomes none{HermesEnv{}};
    EXPECT_EQ(none.defaultHome(), QString());
    EXPECT_TRUE(runTask(none.list()).isEmpty());
    EXPECT_EQ(runTask(none.homeFor("default")), std::nullopt);
    EXPECT_EQ(HermesHomes(HermesEnv{{"XDG_DATA_HOME", "/d"}}).defaultHome(), "/d/hermes");
}

TEST(HermesSkills, PlacesTheAppsSkillsAndPrunesItsOwn)
{
    testsupport::TempDir profile;
    testsupport::TempDir agent;
    ASSERT_TRUE(writeTextFile(agent.file("skills/halvorn-a/SKILL.md"), "a"));
    ASSERT_TRUE(writeTextFile(agent.file("skills/halvorn-b/SKILL.md"), "b"));
    // This directory lacks the halvorn- prefix and the next entry has it but is a plain file, so
    // neither may appear among the placed skills.
    ASSERT_TRUE(writeTextFile(agent.file("skills/mine/SKILL.md"), "not ours"));
    ASSERT_TRUE(writeTextFile(agent.file("skills/halvorn-file"), "a file"));
    ASSERT_TRUE(writeTextFile(profile.file("skills/owner-skill/SKILL.md"), "owner"));
    const QString source = agent.file("skills");
    EXPECT_EQ(runTask(HermesProfileSkills::ensure(profile.path(), source)), (QStringList{"halvorn-a", "halvorn-b"}));
    // The second run finds its own links already in place and must return the same list.
    EXPECT_EQ(runTask(HermesProfileSkills::ensure(profile.path(), source)), (QStringList{"halvorn-a", "halvorn-b"}));
    EXPECT_TRUE(QFileInfo(profile.file("skills/halvorn-a")).isSymLink());
    EXPECT_FALSE(QFileInfo::exists(profile.file("skills/mine")));

    // Removing the source directory leaves the link in the profile dangling, which the next run
    // has to clear away.
    ASSERT_TRUE(QDir(agent.file("skills/halvorn-b")).removeRecursively());
    EXPECT_EQ(runTask(HermesProfileSkills::ensure(profile.path(), source)), (QStringList{"halvorn-a"}));
    EXPECT_FALSE(QFileInfo::exists(profile.file("skills/halvorn-b")));
    // exists() follows links and is false for a dangling one as well, so only this check proves
    // that the link itself is gone.
    EXPECT_FALSE(QFileInfo(profile.file("skills/halvorn-b")).isSymLink());
    EXPECT_TRUE(QFileInfo::exists(profile.file("skills/owner-skill/SKILL.md")));
    EXPECT_TRUE(QFileInfo::exists(agent.file("skills/halvorn-a/SKILL.md"))) << "removing a link never touches its target";

    // A source that does not exist is treated differently from one that lost a skill: the result
    // is empty, but links already placed stay.
    EXPECT_TRUE(runTask(HermesProfileSkills::ensure(profile.path(), agent.file("nothing"))).isEmpty());
    EXPECT_TRUE(QFileInfo(profile.file("skills/halvorn-a")).isSymLink()) << "a missing source changes nothing";
}

class HermesHostTest : public ::testing::Test {
protected:
    // The profile directory has to exist before a turn names it, or the turn is refused without
    // starting anything.
    void SetUp() override { ASSERT_TRUE(QDir().mkpath(hermesHome.file("profiles/work"))); }

    HostRunRequest request()
    {
        HostRunRequest r;
        r.cwd = work.path();
        r.prompt = "Hi";
        r.timeout = 5min;
        return r;
    }
    // Blocks until the turn has ended, so a test that must cancel or advance time during the turn
    // uses Background instead.
    HostTurn run(HostRunRequest r) { return runTask(host->run(std::move(r))); }

    StandInAgent hermes{HERMES_STAND_IN_DIR, "HERMES_STAND_IN_DIR"};
    testsupport::TempDir hermesHome;
    testsupport::TempDir work;
    // Members are initialised in declaration order, and this one reads the path of hermesHome,
    // which therefore has to be declared above it.
    ScopedEnv homeVariable{"HERMES_HOME", hermesHome.path().toUtf8()};
    std::shared_ptr<const HermesHost> host = std::make_shared<const HermesHost>();
};

TEST_F(HermesHostTest, ATurnOnAProfileWithTheToolServer)
{
    HostRunRequest r = request();
    r.hostProfile = "work";
    r.systemPromptAppend = "  be kind  ";
    r.toolSurface = HostToolSurface{QUrl("http://127.0.0.1:9/mcp"), "tok-h", {"send_message"}, "halvorn", {}, {}, {}};
    QList<HostActivity> seen;
    r.onActivity = [&seen](const HostActivity& a) { seen.append(a); };
    EXPECT_EQ(run(r), (HostTurn{QString("Hello from hermes"), QString("ses-new"), {}, {}, {}}));
    // The start event carries the command, the working directory and the kind. The completion
    // repeats only the id and adds a false last field, so the two are matched through "tc1".
    EXPECT_EQ(seen, (QList<HostActivity>{HostActivity{"tc1", HostActivityPhase::started, QString("ls"), {}, work.path(), QString("execute"), {}},
                                         HostActivity{"tc1", HostActivityPhase::completed, {}, {}, {}, {}, false}}));
    EXPECT_EQ(hermes.calls().value(0)["env"]["HERMES_HOME"], hermesHome.file("profiles/work").toStdString());
    const QList<Json> opened = hermes.receivedMethod("session/new");
    ASSERT_EQ(opened.size(), 1);
    // The token "tok-h" is passed on as an Authorization header of the server entry, with the
    // Bearer prefix added.
    EXPECT_EQ(opened[0]["params"]["mcpServers"], Json::parse(R"([{"type":"http","name":"halvorn","url":"http://127.0.0.1:9/mcp",
        "headers":[{"name":"Authorization","value":"Bearer tok-h"}]}])"));
    // The appended system text is trimmed and placed before the prompt with a blank line between,
    // so "  be kind  " and "Hi" reach the agent as one text.
    EXPECT_EQ(hermes.receivedMethod("session/prompt").value(0)["params"]["prompt"][0]["text"], "be kind\n\nHi");
    EXPECT_EQ(hermes.receivedMethod("initialize").value(0)["params"],
              Json::parse(R"({"protocolVersion":1,"clientInfo":{"name":"halvorn","version":"1"},"clientCapabilities":{}})"));
}

TEST_F(HermesHostTest, SessionsAndOutcomes)
{
    HostRunRequest resumed = request();
    resumed.resumeSessionId = "ses-old";
    resumed.model = "gpt-x";
    // Two things are tested at once. The refused session/set_model must not fail the turn, and
    // since the prompt is scripted to send no text, any text in the result could only come from
    // the loaded session.
    hermes.script("acp", R"({"methods": {"session/set_model": {"error": {"code": -32602, "message": "unknown model"}},
        "session/prompt": {"result": {"stopReason": "end_turn"}}}})");
    EXPECT_EQ(run(resumed), (HostTurn{{}, QString("ses-old"), {}, {}, {}})) << "replayed text is not the reply";

    // A session that cannot be loaded is not a failure: the turn goes on in a new session, so the
    // id changes from ses-old to ses-new. The script also replaces the previous one whole, which
    // brings back the default reply.
    hermes.script("acp", R"({"methods": {"session/load": {"error": {"code": -32002, "message": "gone"}}}})");
    EXPECT_EQ(run(resumed), (HostTurn{QString("Hello from hermes"), QString("ses-new"), {}, {}, {}}));

    // A cancelled stop reason is a failure even though nobody called cancel here. A reply made of
    // blanks alone counts as no reply. The authentication error on session/new becomes notLoggedIn
    // and leaves no session id. The exit with status 3 is reported with the last three of the four
    // standard error lines, so "one" is missing.
    const struct {
        const char* script;
        HostTurn expected;
    } cases[] = {
        {R"({"methods": {"session/prompt": {"result": {"stopReason": "cancelled"}}}})",
         HostTurn{{}, QString("ses-new"), HostTurnFailure::other, QString("cancelled by owner"), {}}},
        {R"({"methods": {"session/prompt": {"before": [{"send": {"jsonrpc": "2.0", "method": "session/update", "params":
            {"update": {"sessionUpdate": "agent_message_chunk", "content": {"type": "text", "text": "  \n "}}}}}],
            "result": {"stopReason": "end_turn"}}}})",
         HostTurn{{}, QString("ses-new"), {}, {}, {}}},
        {R"({"methods": {"session/new": {"error": {"code": -32000, "message": "Authentication required"}}}})",
         HostTurn{{}, {}, HostTurnFailure::notLoggedIn, QString("Authentication required"), {}}},
        {R"({"methods": {"session/prompt": {"noResponse": true, "before": [{"stderr": "one\ntwo\nthree\nfour\n"}, {"exit": 3}]}}})",
         HostTurn{{}, QString("ses-new"), HostTurnFailure::other,
                  QString("ACP error -1: hermes-acp exited with 3 (waiting on 1 request(s)): two / three / four"), {}}},
    };
    for (const auto& c : cases) {
        hermes.script("acp", c.script);
        EXPECT_EQ(run(request()), c.expected) << c.script;
    }
    // Of 250 characters 200 are kept, and the ellipsis comes on top of them, which makes 201.
    EXPECT_EQ(HermesAcpClient::lastLinesOf(QString(250, u'x')), QString(200, u'x') + "…");

    // The refusal notes share the ring of 40 with standard error: only the last lines show.
    QByteArray refusals;
    // Ids 100 to 144 make 45 refusals, five more than the ring holds. Each piece ends in a comma,
    // so the exit step has to follow in the array.
    for (int i = 0; i < 45; ++i)
        refusals += R"({"request": {"jsonrpc": "2.0", "id": )" + QByteArray::number(100 + i) + R"(, "method": "fs/x", "params": {}}},)";
    hermes.script("acp", R"({"methods": {"session/prompt": {"noResponse": true, "before": [)" + refusals + R"({"exit": 1}]}}})");
    EXPECT_EQ(run(request()).detail, QString("ACP error -1: hermes-acp exited with 1 (waiting on 1 request(s)): "
                                             "[client] refused server request: fs/x / [client] refused server request: fs/x / "
                                             "[client] refused server request: fs/x"));

    HostRunRequest gone = request();
    gone.hostProfile = "vanished";
    const qsizetype before = hermes.calls().size();
    EXPECT_EQ(run(gone), (HostTurn{{}, {}, HostTurnFailure::other, QString("Hermes profile \"vanished\" no longer exists"), {}}));
    EXPECT_EQ(hermes.calls().size(), before) << "nothing starts";
}

TEST_F(HermesHostTest, PermissionRequestsAndOtherRequests)
{
    // The "always" options stand before the "once" ones, so an answer chosen by position would not
    // match the expected ids.
    const QByteArray fourKinds = R"([{"optionId":"aa","kind":"allow_always"},{"optionId":"ao","kind":"allow_once"},
        {"optionId":"ra","kind":"reject_always"},{"optionId":"ro","kind":"reject_once"}])";
    // Approval selects ao and denial ro, the options that apply once. Without a callback the
    // answer is a denial, although approve is true in that row. When allow_once is not offered,
    // approval falls back to aa. In the last row reject_once has no optionId to send back, so the
    // outcome is cancelled, and the allow option must not be taken in its place.
    const struct {
        QByteArray options;
        bool approve;
        bool withCallback;
        Json outcome;
    } cases[] = {
        {fourKinds, true, true, Json{{"outcome", "selected"}, {"optionId", "ao"}}},
        {fourKinds, false, true, Json{{"outcome", "selected"}, {"optionId", "ro"}}},
        {fourKinds, true, false, Json{{"outcome", "selected"}, {"optionId", "ro"}}},
        {R"([{"optionId":"aa","kind":"allow_always"},{"optionId":"ra","kind":"reject_always"}])", true, true,
         Json{{"outcome", "selected"}, {"optionId", "aa"}}},
        {R"([{"kind":"reject_once"},{"optionId":"aa","kind":"allow_always"}])", false, true, Json{{"outcome", "cancelled"}}},
    };
    for (const auto& c : cases) {
        // Ids 50 and 51 are used again in each case, so messages logged by the previous case have
        // to go before this one is read.
        QFile::remove(hermes.dir() + "/rpc-in.jsonl");
        hermes.script("acp", R"({"methods": {"session/prompt": {"before": [
            {"request": {"jsonrpc": "2.0", "id": 50, "method": "session/request_permission", "params": {"sessionId": "ses-new",
              "toolCall": {"toolCallId": "tc", "title": "terminal", "rawInput": {"command": "rm x"}}, "options": )" + c.options + R"(}}},
            {"request": {"jsonrpc": "2.0", "id": 51, "method": "fs/read_text_file", "params": {}}}],
            "result": {"stopReason": "end_turn"}}}})");
        HostRunRequest r = request();
        QList<HostApprovalRequest> asked;
        if (c.withCallback)
            r.onApproval = [&asked, approve = c.approve](HostApprovalRequest a) -> QCoro::Task<bool> {
                asked.append(a);
                co_return approve;
            };
        run(r);
        Json answer50, answer51;
        for (const Json& m : hermes.received()) {
            // A reply has an id but no method. Without the second test, a request of the client's
            // own that happened to use id 50 would be taken for the answer.
            if (m.value("id", -1) == 50 && !m.contains("method")) answer50 = m;
            if (m.value("id", -1) == 51 && !m.contains("method")) answer51 = m;
        }
        EXPECT_EQ(answer50["result"]["outcome"], c.outcome) << c.options.toStdString();
        // A request the client does not support is answered with an error instead of being left
        // open, whatever became of the permission request before it.
        EXPECT_EQ(answer51["error"]["code"], -32601);
        if (c.withCallback) {
            ASSERT_EQ(asked.size(), 1);
            // The kind is taken from the tool call's title, and the details are its rawInput
            // unchanged.
            EXPECT_EQ(asked[0].kind, "terminal");
            EXPECT_EQ(asked[0].details, Json({{"command", "rm x"}}));
        }
    }
}

TEST_F(HermesHostTest, CancelSendsOneSessionCancel)
{
    hermes.script("acp", R"({"methods": {"session/prompt": {"before": [{"waitFor": "session/cancel"}], "result": {"stopReason": "cancelled"}}}})");
    HostRunRequest r = request();
    std::function<void()> cancel;
    r.onCancelable = [&cancel](std::function<void()> c) { cancel = std::move(c); };
    Background<HostTurn> turn(host->run(r));
    // Both conditions are needed: the cancel function must have been handed over, and the prompt
    // must be under way so that there is something to cancel.
    ASSERT_TRUE(spinUntil([&] { return cancel && !hermes.receivedMethod("session/prompt").isEmpty(); }));
    cancel();
    // The repeated call must have no effect, which the count of one session/cancel below confirms.
    cancel();
    ASSERT_TRUE(turn.waitDone());
    EXPECT_EQ(turn.value().detail, QString("cancelled by owner"));
    EXPECT_EQ(hermes.receivedMethod("session/cancel").size(), 1);
}

TEST_F(HermesHostTest, AnErrorInsideTheTurnIsAFailureAndEndsTheAdapter)
{
    HostRunRequest r = request();
    // The exception leaves a caller's callback in the middle of the turn. It must come back as a
    // failed HostTurn carrying its text, not escape from run().
    r.onCancelable = [](std::function<void()>) { throw std::runtime_error("the stop button is gone"); };
    EXPECT_EQ(run(r), (HostTurn{{}, {}, HostTurnFailure::other, QString("the stop button is gone"), {}}));
    const long long pid = hermes.calls().value(0)["pid"].get<long long>();
    // The process may still be ending when the turn returns, so this polls for up to five seconds.
    // It counts as ended when its /proc entry is gone or when its state is Z, a process that has
    // exited but has not been reaped. The state letter follows the closing parenthesis of the
    // command name.
    EXPECT_TRUE(spinUntil([&] {
        QFile stat(QString("/proc/%1/stat").arg(pid));
        return !stat.open(QIODevice::ReadOnly) || stat.readAll().contains(") Z ");
    }, 5000));
}

TEST_F(HermesHostTest, TheTurnsTimeLimitKillsTheAdapter)
{
    VirtualClock clock;
    ScopedClock use(clock);
    // Sends part of a reply and then never answers the prompt, so the time limit is the only way
    // for the turn to end.
    hermes.script("acp", R"({"methods": {"session/prompt": {"noResponse": true, "before": [{"send": {"jsonrpc": "2.0",
        "method": "session/update", "params": {"update": {"sessionUpdate": "agent_message_chunk", "content": {"type": "text", "text": "part"}}}}}]}}})");
    HostRunRequest r = request();
    r.timeout = 30s;
    Background<HostTurn> turn(host->run(r));
    ASSERT_TRUE(spinUntil([&] { return !hermes.receivedMethod("session/prompt").isEmpty(); }));
    // Moves virtual time by exactly the 30 s limit. The wait above comes first so that the limit
    // runs out during the prompt and not during an earlier step.
    clock.advance(30'000);
    ASSERT_TRUE(turn.waitDone());
    // The text "part" that had already arrived is dropped from the result, while the session id is
    // kept.
    EXPECT_EQ(turn.value(), (HostTurn{{}, QString("ses-new"), HostTurnFailure::timeout, QString("hermes-acp exceeded 30s"), {}}));
}

TEST_F(HermesHostTest, ARequestWrittenAfterTheAdapterExitedFailsAtOnce)
{
    // Virtual time stands still: a turn that waited for its limit would never end.
    VirtualClock clock;
    ScopedClock use(clock);
    // The adapter dies while loading the old session; the turn then asks for a new one.
    hermes.script("acp", R"({"methods": {"session/load": {"noResponse": true, "before": [{"stderr": "bye\n"}, {"exit": 4}]}}})");
    HostRunRequest resumed = request();
    resumed.resumeSessionId = "ses-old";
    Background<HostTurn> turn(host->run(resumed));
    ASSERT_TRUE(turn.waitDone()) << "the request after the exit waits for an answer";
    // A failed session/load normally leads to a new session. Here that next request meets a dead
    // process, so the turn ends with exit code 4 and no session id.
    EXPECT_EQ(turn.value(), (HostTurn{{}, {}, HostTurnFailure::other,
                                      QString("ACP error -1: hermes-acp exited with 4 (waiting on 1 request(s)): bye"), {}}));
}

TEST_F(HermesHostTest, TheProbe)
{
    QString staged;
    // The version reaches the callback as well as the finished probe.
    EXPECT_EQ(runTask(host->probeStaged([&](const QString& v) { staged = v; })), (HostProbe{HostProbeState::ready, QString("0.4.2"), {}}));
    EXPECT_EQ(staged, "0.4.2");
    // An advertised terminal login method means that no provider is configured. The version in
    // this answer, 0.5.0, wins over the 0.4.2 seen before.
    hermes.script("acp", R"({"methods": {"initialize": {"result": {"agentInfo": {"version": "0.5.0"}, "authMethods": [{"type": "terminal"}]}}}})");
    EXPECT_EQ(runTask(host->probe()),
              (HostProbe{HostProbeState::needsLogin, QString("0.5.0"), QString("Hermes has no model provider configured")}));
    hermes.script("version", R"({"stderr": "boom\n", "exit": 2})");
    EXPECT_EQ(runTask(host->probe()), (HostProbe{HostProbeState::failed, {}, QString("hermes-acp --version (exit 2): boom")}));
    // Removing the script restores the default version answer, which leaves the missing home as
    // the only thing wrong.
    QFile::remove(hermes.dir() + "/version.json");
    // The host was created before this change, so the expected message also shows that the
    // variable is read when the probe runs.
    ScopedEnv missing("HERMES_HOME", hermesHome.file("nowhere").toUtf8());
    EXPECT_EQ(runTask(host->probe()),
              (HostProbe{HostProbeState::failed, QString("0.4.2"), "Hermes home not found at " + hermesHome.file("nowhere")}));
    // The program name, the leading v and the text in parentheses are cut off, but the build
    // suffix stays. Text without a version number, as in the next check, is returned as it is.
    EXPECT_EQ(HermesHost::extractVersion("\n  hermes-acp v1.2.3+build.7 (py3)\n"), "1.2.3+build.7");
    EXPECT_EQ(HermesHost::extractVersion("dev build"), "dev build");
}

} // namespace
