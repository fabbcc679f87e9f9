#include "app/core/services/local_agent/dsh_host.h"

#include "app/features/local_agents/logic/mcp/mcp_server.h"
#include "app/features/local_agents/logic/mcp/tool_surface_probe.h"
#include "platform/prefs/preference_store.h"
#include "platform/time/virtual_clock.h"
#include "tests/app/core/services/local_agent/dsh/dsh_fixture.h"

#include <gtest/gtest.h>

using dsh_testing::StandInDsh;
using testsupport::runTask;
using testsupport::spinUntil;

namespace {

using namespace std::chrono_literals;

Json hostJson(const char* text)
{
    return Json::parse(text);
}

// A turn run left going while the test drives the clock and the stand-in.
struct RunningTurn {
    // Empty until the turn has ended; waitDone polls exactly this.
    std::optional<HostTurn> result;
    Task<void> runner;
    // The coroutine writes its result through self and keeps host by reference, so the RunningTurn
    // must stay at its address, and the host alive, until the turn has ended.
    static Task<void> drive(const DeepseekHarnessHost& host, HostRunRequest request, RunningTurn* self)
    {
        auto running = host.run(std::move(request));
        self->result = co_await std::move(running);
    }
    RunningTurn(const DeepseekHarnessHost& host, HostRunRequest request) { runner = drive(host, std::move(request), this); }
    bool waitDone() { return spinUntil([this] { return result.has_value(); }); }
};

// One agent's tool server with the turn's grant and the listing grant, as the bridge lends it.
struct AgentToolServer {
    std::unique_ptr<LocalMcpServer> server = LocalMcpServer::start();
    // Two separate tokens: the first is granted together with the tool handler, the second for
    // listing alone.
    QString token = mintMcpToken();
    QString listing = mintMcpToken();
    QStringList received;
    explicit AgentToolServer(const QString& chat)
    {
        // The handler captures this, so the object must not be moved once built. Each call is
        // noted as chat, tool name and path, for example "chat-a:send_file:/tmp/pic.png", which
        // shows whose server a call reached.
        server->grant(token, [this, chat](QString name, Json arguments) -> Task<QString> {
            received << chat + ":" + name + ":" + QString::fromStdString(arguments.value("path", std::string()));
            co_return QString("Sent");
        });
        server->grantListing(listing);
    }
    HostToolSurface surface() const
    {
        HostToolSurface s;
        s.endpoint = server->endpoint();
        s.token = token;
        s.listingToken = listing;
        s.serverName = "halvorn";
        return s;
    }
};

class DshHostTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        DshInstances::shutdown();
        qunsetenv("HALVORN_DSH_URL");
    }
    // Call it after start has succeeded; before that the port in the address is still 0.
    void use(const StandInDsh& dsh) { qputenv("HALVORN_DSH_URL", dsh.base().toString().toUtf8()); }
    static HostRunRequest request(const QString& prompt = "hello")
    {
        HostRunRequest r;
        r.cwd = "/work/agent";
        r.prompt = prompt;
        r.timeout = 60s;
        return r;
    }
    // The order of these three members matters: the store's file lies in the prefs folder and the
    // host is built from the store, so each initialiser needs the member above it.
    testsupport::TempDir prefs;
    std::shared_ptr<HostExecutableStore> store =
        std::make_shared<HostExecutableStore>(std::make_shared<PreferenceStore>(prefs.file("prefs.ini")));
    DeepseekHarnessHost host{store};
};

// One scripted turn passes through the main kinds of frame: text, a tool call and its result, an
// approval, a question, and an end that belongs to another session. That foreign end says "failed"
// and comes before "second", so a host that did not compare session ids would stop early and
// report a failure instead of the last message.
TEST_F(DshHostTest, ATurnRepliesWithTheLastMessageAndAnswersTheHarness)
{
    StandInDsh dsh(hostJson(R"({"turn": [
        {"assistant": "first"},
        {"frame": {"method": "session/event", "payload": {"sessionId": "$SESSION", "event": {"type": "tool/call",
          "data": {"callId": "c1", "name": "read", "arguments": "{\"path\": \"/a  b\"}"}}}}},
        {"frame": {"method": "session/event", "payload": {"sessionId": "$SESSION", "event": {"type": "tool/result",
          "data": {"message": {"content": [{"type": "tool-result", "toolCallId": "c1", "isError": true}]}}}}}},
        {"approval": {"approvalId": "a1", "toolName": "bash", "callId": "c2", "reason": "  run ls  "}},
        {"question": {"text": "which?"}},
        {"frame": {"method": "session/event", "payload": {"sessionId": "other", "event": {"type": "turn/end",
          "data": {"reason": {"kind": "failed"}}}}}},
        {"assistant": "second"},
        {"end": "completed"}]})"));
    ASSERT_TRUE(dsh.start());
    use(dsh);
    HostRunRequest r = request("the prompt");
    r.systemPromptAppend = "be brief";
    QList<HostActivity> activity;
    QList<HostApprovalRequest> asked;
    // The callbacks write to locals by reference, which holds because runTask does not return
    // before the turn is over.
    r.onActivity = [&](const HostActivity& a) { activity.append(a); };
    r.onApproval = [&](HostApprovalRequest card) -> Task<bool> {
        asked.append(card);
        co_return true;
    };
    std::function<void()> cancel;
    r.onCancelable = [&](std::function<void()> c) { cancel = std::move(c); };
    const HostTurn turn = runTask(host.run(std::move(r)));
    EXPECT_EQ(turn, (HostTurn{QString("second"), QString("s-1"), std::nullopt, std::nullopt, std::nullopt}));
    EXPECT_TRUE(cancel) << "the stop command gets the cancel routine";

    // The prompt has no separate field for the system text: it is put in front of the user's
    // prompt with a blank line between, giving "be brief\n\nthe prompt" as a single text part.
    const QList<Json> prompts = dsh.callsOf("session.prompt");
    ASSERT_EQ(prompts.size(), 1);
    EXPECT_EQ(prompts[0]["payload"],
              (Json{{"sessionId", "s-1"}, {"mode", "queue"}, {"content", {{{"type", "text"}, {"text", "be brief\n\nthe prompt"}}}}}));
    EXPECT_EQ(dsh.callsOf("session.create")[0]["payload"], (Json{{"cwd", "/work/agent"}}));
    ASSERT_EQ(activity.size(), 2);
    // The command joins the tool's name and its path argument, which arrives as JSON inside a
    // string, and squeezes runs of blanks: "/a  b" becomes "/a b".
    EXPECT_EQ(activity[0].command, QString("read /a b"));
    EXPECT_EQ(activity[1].isError, true);
    EXPECT_EQ(activity[1].phase, HostActivityPhase::completed);
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(asked[0].kind, "bash");
    // The card's summary is the trimmed reason, while the details keep the harness's own text with
    // its blanks.
    EXPECT_EQ(asked[0].summary, "run ls");
    EXPECT_EQ(asked[0].details, (Json{{"toolName", "bash"}, {"callId", "c2"}, {"reason", "  run ls  "}, {"approvalId", "a1"}}));

    // Answers are recorded under "respond", in the order they arrive. The approval gets its ruling
    // under the id of the request it answers; the question, which the host has no way to put to
    // the owner here, gets the cancelled result, so the harness is not left waiting.
    QList<Json> answers;
    for (const Json& call : dsh.calls())
        if (call.contains("respond")) answers.append(call["respond"]);
    ASSERT_EQ(answers.size(), 2);
    EXPECT_EQ(answers[0]["rpcId"], "dsh-1");
    EXPECT_EQ(answers[0]["result"]["value"], (Json{{"sessionId", "s-1"}, {"approvalId", "a1"}, {"outcome", "allowed-once"}}));
    EXPECT_EQ(answers[1]["result"], dshCancelledResult());
    // The archive call can arrive after the turn has returned, hence the wait. Once it is there,
    // the absence of cancel and model calls can be checked.
    ASSERT_TRUE(spinUntil([&] { return dsh.callsOf("workspace.archiveSession").size() == 1; }));
    EXPECT_TRUE(dsh.callsOf("session.cancel").isEmpty());
    EXPECT_TRUE(dsh.callsOf("session.selectModel").isEmpty());
    EXPECT_FALSE(QFileInfo::exists(dsh.patchPath())) << "no surface, no block";
}

TEST_F(DshHostTest, RulingsAndTurnEndsTable)
{
    struct Case {
        const char* name;
        const char* turn;
        int approval;            // -1: no onApproval, 0: refuse, 1: allow, 2: throws
        const char* outcome;     // the ruling sent, or null
        HostTurn expected;
        bool cancelSent;
    };
    const QString none;
    // A missing handler, a refusal and a handler that throws all come out as "rejected", and the
    // turn still goes on to its text. An approval without an id leaves nothing to address a ruling
    // to, so that turn fails. Completing without text is no failure, whereas a stream that closes
    // after "partial" drops that text and reports the closed stream.
    const Case cases[] = {
        {"rejected without onApproval", R"([{"approval": {"approvalId": "a"}}, {"assistant": "ok"}, {"end": "completed"}])", -1,
         "rejected", {QString("ok"), QString("s-1"), {}, {}, {}}, false},
        {"refused by the owner", R"([{"approval": {"approvalId": "a"}}, {"assistant": "ok"}, {"end": "completed"}])", 0,
         "rejected", {QString("ok"), QString("s-1"), {}, {}, {}}, false},
        {"asking fails", R"([{"approval": {"approvalId": "a"}}, {"assistant": "ok"}, {"end": "completed"}])", 2, "rejected",
         {QString("ok"), QString("s-1"), {}, {}, {}}, false},
        {"no approvalId", R"([{"approval": {"toolName": "bash"}, "await": false}])", 1, nullptr,
         {{}, QString("s-1"), HostTurnFailure::other, QString("turn ended: undelivered ruling: approval frame carried no approvalId"), {}},
         true},
        {"completed without text", R"([{"end": "completed"}])", 1, nullptr, {{}, QString("s-1"), {}, {}, {}}, false},
        {"an end without data", R"([{"end": null}])", 1, nullptr,
         {{}, QString("s-1"), HostTurnFailure::other, QString("turn ended: unknown"), {}}, true},
        {"the stream closes after a frame", R"([{"assistant": "partial"}, {"closeSockets": true}])", 1, nullptr,
         {{}, QString("s-1"), HostTurnFailure::other, QString("turn ended: stream closed"), {}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StandInDsh dsh(Json{{"turn", Json::parse(c.turn)}});
        ASSERT_TRUE(dsh.start());
        use(dsh);
        HostRunRequest r = request();
        // With -1 the callback stays unset, which is a different path from one that answers no.
        if (c.approval >= 0)
            r.onApproval = [mode = c.approval](HostApprovalRequest) -> Task<bool> {
                // Stands for a prompt that could not be shown; the exception must become a
                // rejection and not escape from the turn.
                if (mode == 2) throw std::runtime_error("no window");
                co_return mode == 1;
            };
        EXPECT_EQ(runTask(host.run(std::move(r))), c.expected);
        if (c.outcome) {
            const QList<Json> calls = dsh.calls();
            const auto answer = std::find_if(calls.begin(), calls.end(), [](const Json& j) { return j.contains("respond"); });
            ASSERT_NE(answer, calls.end());
            EXPECT_EQ((*answer)["respond"]["result"]["value"]["outcome"], c.outcome);
        }
        EXPECT_EQ(dsh.callsOf("session.cancel").size(), c.cancelSent ? 1 : 0);
        EXPECT_TRUE(spinUntil([&] { return dsh.callsOf("workspace.archiveSession").size() == 1; })) << "archived on every way out";
        DshInstances::shutdown();
    }
}

// The number in closeSockets says how many connections are dropped before a frame is sent. With 1
// the second connection delivers "back"; with 2 the single retry is used up as well and the turn
// ends with "stream closed". After a first frame there is no retry, as the table above shows with
// "partial".
TEST_F(DshHostTest, ReconnectsOnceBeforeTheFirstFrame)
{
    StandInDsh dsh(hostJson(R"({"closeSockets": 1, "turn": [{"assistant": "back"}, {"end": "completed"}]})"));
    ASSERT_TRUE(dsh.start());
    use(dsh);
    EXPECT_EQ(runTask(host.run(request())).text, QString("back"));
    DshInstances::shutdown();

    StandInDsh twice(hostJson(R"({"closeSockets": 2, "turn": [{"assistant": "lost"}, {"end": "completed"}]})"));
    ASSERT_TRUE(twice.start());
    use(twice);
    EXPECT_EQ(runTask(host.run(request())).detail, QString("turn ended: stream closed"));
}

// Harness errors must come back as a HostTurn with a failure and a detail, not as exceptions from
// run. The sole exception in the table is a refused model selection, which leaves the turn to
// finish with its text.
TEST_F(DshHostTest, FailuresAreTurnValues)
{
    struct Case {
        const char* name;
        const char* methods;
        // With an empty prefix the check on the beginning passes for any text, so for a dropped
        // line the test asks just for some detail, as the wording comes from the network layer.
        std::optional<QString> detail;    // exact, or absent to check the prefix only
        const char* prefix;
        // False means that archiving is not checked; without a session id there is no session to
        // archive.
        bool archived;
    };
    const Case cases[] = {
        {"no session id", R"({"session.create": {"value": {}}})", QString("session.create returned no sessionId"), "", false},
        {"an error result", R"({"session.prompt": {"error": {"code": "busy"}}})",
         QString(R"(dsh session.prompt: {"code":"busy"})"), "", true},
        {"a reply that is not JSON", R"({"session.prompt": {"raw": "<html>"}})", std::nullopt, "dsh session.prompt: reply is not JSON",
         true},
        {"the harness drops the line", R"({"session.prompt": {"drop": true}})", std::nullopt, "", true},
        {"a refused model selection is ignored", R"({"session.selectModel": {"error": "no such model"}})", std::nullopt, "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StandInDsh dsh(Json{{"methods", Json::parse(c.methods)}, {"turn", Json::parse(R"([{"assistant": "fine"}, {"end": "completed"}])")}});
        ASSERT_TRUE(dsh.start());
        use(dsh);
        HostRunRequest r = request();
        // Set in each case so that the model selection is actually sent, which the last case
        // depends on.
        r.model = "deepseek-reasoner";
        const HostTurn turn = runTask(host.run(std::move(r)));
        // The branch is picked by the case's name, so renaming that case would send it to the
        // failure checks.
        if (QString(c.name).startsWith("a refused")) {
            EXPECT_EQ(turn.text, QString("fine"));
            EXPECT_EQ(dsh.callsOf("session.selectModel")[0]["payload"],
                      (Json{{"sessionId", "s-1"}, {"provider", "deepseek"}, {"model", "deepseek-reasoner"}}));
        } else {
            EXPECT_EQ(turn.failure, HostTurnFailure::other);
            if (c.detail) {
                EXPECT_EQ(turn.detail, c.detail);
            }
            EXPECT_TRUE(turn.detail.value_or("").startsWith(c.prefix)) << turn.detail.value_or("").toStdString();
            EXPECT_FALSE(turn.detail.value_or("").isEmpty());
        }
        if (c.archived) {
            EXPECT_TRUE(spinUntil([&] { return dsh.callsOf("workspace.archiveSession").size() == 1; }));
        }
        DshInstances::shutdown();
    }

    // After stop the port number is kept but nobody listens there, which gives a well-formed
    // address without a harness behind it.
    StandInDsh gone;
    ASSERT_TRUE(gone.start());
    use(gone);
    gone.stop();
    EXPECT_EQ(runTask(host.run(request())).detail, "no dsh listening at " + gone.base().toString());
}

// The request carries an effort and no model, yet the selection sent must be complete: provider
// and model are filled in beside "high". When the request does name a model, as in the failure
// table, that model is sent with the same provider.
TEST_F(DshHostTest, TheModelOverrideTakesTheDescribedProvider)
{
    StandInDsh dsh(hostJson(R"({"turn": [{"end": "completed"}]})"));
    ASSERT_TRUE(dsh.start());
    use(dsh);
    HostRunRequest r = request();
    r.reasoningEffort = "high";
    runTask(host.run(std::move(r)));
    ASSERT_EQ(dsh.callsOf("session.selectModel").size(), 1);
    EXPECT_EQ(dsh.callsOf("session.selectModel")[0]["payload"],
              (Json{{"sessionId", "s-1"}, {"provider", "deepseek"}, {"model", "deepseek-chat"}, {"reasoningEffort", "high"}}));
}

TEST_F(DshHostTest, ATimeOutCancelsOnceAndStillArchives)
{
    VirtualClock clock;
    // This local hides the fixture's method of the same name, which is why the address is
    // published through this->use below.
    ScopedClock use(clock);
    // The turn's first frame comes well after the prompt's answer: the clock moves only once
    // the turn waits for its end.
    StandInDsh dsh(hostJson(R"({"turnDelayMs": 100, "turn": [{"frame": {"method": "session/event", "payload":
        {"sessionId": "$SESSION", "event": {"type": "tool/call", "data": {"callId": "c1", "name": "think"}}}}}]})"));
    ASSERT_TRUE(dsh.start());
    this->use(dsh);
    HostRunRequest r = request();
    r.timeout = 30s;
    std::function<void()> cancel;
    r.onCancelable = [&](std::function<void()> c) { cancel = std::move(c); };
    bool thinking = false;
    r.onActivity = [&](const HostActivity&) { thinking = true; };
    RunningTurn turn(host, std::move(r));
    // The activity callback proves that the turn has its session and is reading frames. Moving the
    // clock earlier could make a step before that time out instead.
    ASSERT_TRUE(spinUntil([&] { return thinking; }));
    // The clock counts milliseconds: 30'000 is exactly the 30 s limit of the request. The script
    // has no end, so nothing else can finish this turn.
    clock.advance(30'000);
    ASSERT_TRUE(turn.waitDone());
    EXPECT_EQ(*turn.result, (HostTurn{{}, QString("s-1"), HostTurnFailure::timeout, {}, {}}));
    // The time-out has already cancelled the session. A late press of stop must not send a second
    // cancel, so the test waits for the archive call and runs pending events to give such a call
    // time to appear before it counts.
    cancel();
    ASSERT_TRUE(spinUntil([&] { return dsh.callsOf("workspace.archiveSession").size() == 1; }));
    testsupport::processEvents();
    EXPECT_EQ(dsh.callsOf("session.cancel").size(), 1) << "the stop after the time-out sends nothing more";
}

// A harness that ignores its patch file must not block the turn. The host writes the block, waits
// for the relay to be opened, gives up after five seconds of virtual time and runs the turn
// without tools, adding an advisory rather than a failure.
TEST_F(DshHostTest, TheAdvisoryWhenTheHarnessDoesNotLoadTheTools)
{
    VirtualClock clock;
    ScopedClock use(clock);
    // No loader: the harness never opens the relay.
    StandInDsh dsh(hostJson(R"({"turn": [{"assistant": "text only"}, {"end": "completed"}]})"));
    dsh.withoutLoader();
    ASSERT_TRUE(dsh.start());
    this->use(dsh);
    AgentToolServer tools("chat-a");
    HostRunRequest r = request();
    r.toolSurface = tools.surface();
    RunningTurn turn(host, std::move(r));
    // The patch file shows that the block is written. Running the pending events then lets the
    // turn settle into its wait before the clock jumps by 5'000 ms; a timer set after the jump
    // would count from the later time.
    ASSERT_TRUE(spinUntil([&] { return QFileInfo::exists(dsh.patchPath()); }));
    testsupport::processEvents();
    clock.advance(5'000);
    ASSERT_TRUE(turn.waitDone());
    EXPECT_EQ(turn.result->text, QString("text only"));
    EXPECT_EQ(turn.result->advisory, (HostAdvisory{HostAdvisoryKind::toolSurfaceNotMounted, QString("dsh")}));
    // The block outlives the turn, since it belongs to the shared instance and is taken out when
    // that is shut down.
    EXPECT_EQ(dshHalvornBlockCount(dsh.readPatch()), 1);
}

// Two agents on one harness: each turn's tool call reaches its own agent's server, because the
// second waits until the first has ended.
TEST_F(DshHostTest, TwoAgentsAtOnceEachSendIntoTheirOwnChat)
{
    // The tool call travels through the real SDK client in the loader, so without it there is
    // nothing to send through the relay.
    if (!dsh_testing::mcpLoaderAvailable()) GTEST_SKIP() << "needs node and scripts/install-mcp-sdk.sh";
    StandInDsh dsh(hostJson(R"({"turn": [{"tool": {"name": "send_file", "arguments": {"path": "/tmp/pic.png"}}},
        {"assistant": "sent"}, {"end": "completed"}]})"));
    ASSERT_TRUE(dsh.start());
    use(dsh);
    AgentToolServer a("chat-a");
    AgentToolServer b("chat-b");
    HostRunRequest ra = request("send it to a");
    ra.toolSurface = a.surface();
    HostRunRequest rb = request("send it to b");
    rb.toolSurface = b.surface();
    // Both turns are started before either is awaited, so they compete for the same harness and
    // the same patch file.
    RunningTurn first(host, std::move(ra));
    RunningTurn second(host, std::move(rb));
    ASSERT_TRUE(first.waitDone());
    ASSERT_TRUE(second.waitDone());
    EXPECT_EQ(first.result->text, QString("sent")) << first.result->detail.value_or("").toStdString();
    EXPECT_EQ(second.result->text, QString("sent")) << second.result->detail.value_or("").toStdString();
    EXPECT_EQ(first.result->advisory, std::nullopt);
    EXPECT_EQ(second.result->advisory, std::nullopt);
    // Comparing whole lists catches both a call that went to the wrong chat and one delivered
    // twice.
    EXPECT_EQ(a.received, QStringList{"chat-a:send_file:/tmp/pic.png"});
    EXPECT_EQ(b.received, QStringList{"chat-b:send_file:/tmp/pic.png"});
}

// Follows three turns on one harness. The first runs a script without an end and holds the
// harness; the second is stopped while it waits; the third waits until its own 20 s are used up.
// Waiting therefore has to honour both the stop and the time limit without a session ever being
// created for those two.
TEST_F(DshHostTest, AWaitingTurnStopsAtOnceAndItsWaitCountsAgainstItsTime)
{
    VirtualClock clock;
    ScopedClock use(clock);
    StandInDsh dsh(hostJson(R"({"turn": [{"assistant": "long"}]})"));
    ASSERT_TRUE(dsh.start());
    this->use(dsh);
    HostRunRequest running = request();
    running.timeout = 100s;
    RunningTurn first(host, std::move(running));
    // The others may start only when the first has reached its prompt, otherwise it would not be
    // certain which turn holds the harness.
    ASSERT_TRUE(spinUntil([&] { return dsh.callsOf("session.prompt").size() == 1; }));

    std::function<void()> stop;
    HostRunRequest stopped = request();
    stopped.onCancelable = [&](std::function<void()> c) { stop = std::move(c); };
    RunningTurn second(host, std::move(stopped));
    ASSERT_TRUE(spinUntil([&] { return bool(stop); }));
    stop();
    ASSERT_TRUE(second.waitDone());
    EXPECT_EQ(second.result->detail, QString("turn ended: cancelled"));

    bool queued = false;
    HostRunRequest patient = request();
    patient.timeout = 20s;
    patient.onCancelable = [&](std::function<void()>) { queued = true; };
    RunningTurn third(host, std::move(patient));
    // Receiving the cancel routine is the sign that the third turn has begun, so the clock can
    // move.
    ASSERT_TRUE(spinUntil([&] { return queued; }));
    clock.advance(20'000);
    ASSERT_TRUE(third.waitDone());
    EXPECT_EQ(third.result->failure, HostTurnFailure::timeout);
    EXPECT_EQ(dsh.callsOf("session.create").size(), 1) << "neither waiting turn reached the harness";
    // 20'000 and 80'000 ms add up to the first turn's 100 s. It has to end here, while the locals
    // it works with still exist.
    clock.advance(80'000);
    ASSERT_TRUE(first.waitDone());
}

// Walks through the evidence for an installed harness step by step, with nothing listening
// throughout. No trace at all gives the install hint; an existing home folder gives the npx
// command; a program on PATH gives its own quoted path; and a path picked by the owner goes before
// the one on PATH.
TEST_F(DshHostTest, CheckupWithoutAHarnessHintsHowToStartOne)
{
    StandInDsh gone;
    ASSERT_TRUE(gone.start());
    use(gone);
    gone.stop();
    testsupport::TempDir bin;
    const QByteArray oldPath = qgetenv("PATH");
    const QByteArray oldHome = qgetenv("DSH_HOME");
    const QByteArray oldNpm = qgetenv("npm_config_cache");
    qputenv("npm_config_cache", bin.file("no-npm").toUtf8());
    qputenv("PATH", bin.path().toUtf8());
    qputenv("DSH_HOME", bin.file("no-home").toUtf8());
    const HostCheck install = runTask(host.checkup(nullptr, nullptr)).byKind(HostCheckKind::executable);
    EXPECT_EQ(install.status, HostCheckStatus::fail);
    EXPECT_EQ(install.detail, "no dsh listening at " + gone.base().toString());
    EXPECT_EQ(install.hint, (HostCheckHint{HostCheckHintKind::install, {}, {}}));
    EXPECT_EQ(runTask(host.probe()).state, HostProbeState::notInstalled);

    // The folder's mere existence is enough; it stays empty.
    QDir().mkpath(bin.file("home"));
    qputenv("DSH_HOME", bin.file("home").toUtf8());
    EXPECT_EQ(runTask(host.checkup(nullptr, nullptr)).byKind(HostCheckKind::executable).hint,
              (HostCheckHint{HostCheckHintKind::startHost, QString("npx @deepseek-ai/dsh web"), QString("DeepSeek Harness")}));

    QFile program(bin.file("dsh"));
    ASSERT_TRUE(program.open(QIODevice::WriteOnly));
    program.write("#!/bin/sh\n");
    program.close();
    // The execute bit is what makes the file count as a program in the PATH search.
    program.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // The quotes keep the command usable in a shell when the folder's path has blanks in it.
    const QString quoted = "\"" + bin.file("dsh") + "\" web";
    EXPECT_EQ(runTask(host.checkup(nullptr, nullptr)).byKind(HostCheckKind::executable).hint->command, quoted);
    EXPECT_EQ(runTask(host.probe()), (HostProbe{HostProbeState::notRunning, {}, quoted}));

    // A path the owner picked counts when it is an executable file.
    QFile::copy(bin.file("dsh"), bin.file("picked-dsh"));
    runTask(store->setManualPath("deepseek_harness", bin.file("picked-dsh")));
    EXPECT_EQ(runTask(host.startCommand()), "\"" + bin.file("picked-dsh") + "\" web");
    // A picked path that does not exist is passed over and the search falls back to PATH, rather
    // than offering a command that cannot run.
    runTask(store->setManualPath("deepseek_harness", bin.file("missing")));
    EXPECT_EQ(runTask(host.startCommand()), quoted);
    qputenv("PATH", oldPath);
    qputenv("DSH_HOME", oldHome);
    if (oldNpm.isEmpty()) qunsetenv("npm_config_cache");
    else qputenv("npm_config_cache", oldNpm);
}

TEST_F(DshHostTest, CheckupOfARunningHarness)
{
    StandInDsh dsh(hostJson(R"({"version": "1.4.0", "methods": {"llm.providers": {"value": {"providers": [{"active": false}]}}}})"));
    ASSERT_TRUE(dsh.start());
    use(dsh);
    QList<HostCheckup> progress;
    const HostCheckup noProvider = runTask(host.checkup([&](const HostCheckup& c) { progress.append(c); }, nullptr));
    EXPECT_EQ(noProvider.byKind(HostCheckKind::executable), (HostCheck{HostCheckKind::executable, HostCheckStatus::pass, dsh.base().toString(), {}}));
    EXPECT_EQ(noProvider.version(), QString("1.4.0"));
    EXPECT_EQ(noProvider.byKind(HostCheckKind::login).detail, QString("no active model provider (dsh Settings → Models)"));
    EXPECT_EQ(noProvider.byKind(HostCheckKind::toolSurface).status, HostCheckStatus::skipped);
    // The callback gets the check-up as it fills in, so it fires several times before the final
    // value is returned.
    EXPECT_GE(progress.size(), 3);
    EXPECT_EQ(runTask(host.probe()).state, HostProbeState::needsLogin);

    dsh.script(hostJson(R"({"methods": {"llm.providers": {"raw": "not json"}}})"));
    const HostCheck broken = runTask(host.checkup(nullptr, nullptr)).byKind(HostCheckKind::login);
    EXPECT_EQ(broken.status, HostCheckStatus::fail) << "a check-up error fails the check it happened in";
    EXPECT_EQ(broken.detail, QString("dsh llm.providers: reply is not JSON"));

    // A script with nothing but the home brings back the default answers, among them an active
    // provider.
    dsh.script(Json{{"home", dsh.home().toStdString()}});
    const HostCheckup fine = runTask(host.checkup(nullptr, nullptr));
    EXPECT_EQ(fine.byKind(HostCheckKind::login).status, HostCheckStatus::pass);
    EXPECT_EQ(fine.byKind(HostCheckKind::connectivity).status, HostCheckStatus::skipped);
    EXPECT_EQ(fine.byKind(HostCheckKind::roundTrip).status, HostCheckStatus::skipped);
    EXPECT_EQ(fine.byKind(HostCheckKind::toolSurface).status, HostCheckStatus::skipped) << "no probe, no cached list";
    EXPECT_EQ(runTask(host.probe()).state, HostProbeState::ready);

    if (!dsh_testing::mcpLoaderAvailable()) GTEST_SKIP() << "the tool surface through the SDK client needs node and the SDK";
    // With a probe the tools are really listed through the relay, and the detail is their number
    // as text. The call after it passes no probe, just like the skipped one above, but now passes
    // because the list has been kept.
    LocalMcpToolSurfaceProbe probe;
    const HostCheck surface = runTask(host.checkup(nullptr, &probe)).byKind(HostCheckKind::toolSurface);
    EXPECT_EQ(surface.status, HostCheckStatus::pass);
    EXPECT_GT(surface.detail.value_or("0").toInt(), 5);
    const HostCheck cached = runTask(host.checkup(nullptr, nullptr)).byKind(HostCheckKind::toolSurface);
    EXPECT_EQ(cached.status, HostCheckStatus::pass) << "later the relay's cached list answers";
    EXPECT_GT(cached.detail.value_or("0").toInt(), 5);
}

// An answer without a single model and a harness that is gone both give nullopt, so a caller
// cannot tell the two apart and never receives an empty catalogue.
TEST_F(DshHostTest, ModelCatalogue)
{
    StandInDsh dsh;
    ASSERT_TRUE(dsh.start());
    use(dsh);
    EXPECT_EQ(runTask(host.listModels()),
              (DshModelCatalog{QString("medium"), {"low", "medium", "high"}, {"deepseek-chat", "deepseek-reasoner"}}));
    dsh.script(hostJson(R"({"methods": {"llm.models": {"value": {"groups": [{"models": []}]}}}})"));
    EXPECT_EQ(runTask(host.listModels()), std::nullopt);
    dsh.stop();
    EXPECT_EQ(runTask(host.listModels()), std::nullopt);
}

TEST_F(DshHostTest, AListenerOfAnotherUserGetsNoTurn)
{
    if (::getuid() != 0 || QStandardPaths::findExecutable("setpriv").isEmpty())
        GTEST_SKIP() << "needs root and setpriv to listen as another user";
    StandInDsh dsh(Json::object(), {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"});
    ASSERT_TRUE(dsh.start());
    use(dsh);
    const QString refusal = "the port of " + dsh.base().toString() + " belongs to another user";
    EXPECT_EQ(runTask(host.run(request())), (HostTurn{{}, {}, HostTurnFailure::other, refusal, {}}));
    const HostCheck program = runTask(host.checkup(nullptr, nullptr)).byKind(HostCheckKind::executable);
    EXPECT_EQ(program.detail, refusal);
    EXPECT_EQ(runTask(host.probe()), (HostProbe{HostProbeState::failed, {}, refusal}));
    EXPECT_TRUE(dsh.calls().isEmpty());
}

} // namespace
