/*
 * Runs the attach host against a local HTTP server, a real transcript store and real shell
 * commands. A request without a command goes through the discovery file, a ping of the token
 * endpoint and then a timed watch of the conversation's transcript; a request with a command runs
 * it in a shell and takes its output as the reply. The fixture owns the folders, the server and
 * the host, and a test steers a run by rewriting the discovery file. Where a virtual clock is in
 * use, a test waits until the host has reached its expected state before it advances the time.
 */
#include "app/core/services/local_agent/channel_attach_host.h"

#include "app/core/services/local_agent/local_agent_process.h"
#include "app/core/services/local_agent/transcript_store.h"
#include "platform/http_server/http_server.h"
#include "platform/time/virtual_clock.h"
#include "tests/app/core/services/local_agent/local_agent_fixture.h"
#include "tests/support/run_task.h"
#include "tests/support/temp_dir.h"

#include <QFile>

#include <gtest/gtest.h>
#include <unistd.h>

using local_agent_testing::Background;
using testsupport::runTask;

namespace {

// The machine channel's token endpoint as far as the host relies on it: a bearer check, then
// 404 for a GET; a POST would mint a token (and activate an identity), which is recorded.
class StandInTokenServer {
public:
    StandInTokenServer()
        : server_([this](HttpRequest request) -> Task<HttpResponse> {
              // Recorded before the bearer check, so a refused request shows up in the list as
              // well.
              seen.append(request.method + ' ' + request.path);
              if (request.headers.value("authorization") != "Bearer " + token) co_return HttpResponse::empty(401);
              if (request.method == "POST") co_return HttpResponse::json(200, R"({"token":"minted"})");
              co_return HttpResponse::empty(404);
          })
    {
        EXPECT_TRUE(server_.listen());
    }
    int port() const { return server_.port(); }
    void close() { server_.close(); }

    QByteArray token = "good";
    QList<QByteArray> seen;

private:
    // Declared last, so the server is destroyed first and its handler cannot run once the token
    // and the list are gone.
    HttpServer server_;
};

class ChannelAttachTest : public ::testing::Test {
protected:
    void writeDiscovery(const QByteArray& json)
    {
        QFile file(support.file(ChannelAttachHost::kDiscoveryFileName));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(json);
    }
    // The default token is the one the server accepts; with another one the ping gets a 401.
    void discover(int port, const QByteArray& token = "good")
    {
        writeDiscovery("{\"port\":" + QByteArray::number(port) + ",\"token\":\"" + token + "\"}");
    }
    // Sets no command, so the run takes the attach path. The limit of 3 seconds is two polling
    // steps of 1.5 seconds.
    HostRunRequest attachRequest()
    {
        HostRunRequest request;
        request.cwd = workspace.path();
        request.conversationId = "c1";
        request.agentId = "a1";
        request.timeout = std::chrono::seconds(3);
        return request;
    }
    // Gives nothing for a turn that did not fail, so comparing with a message also checks the
    // failure itself.
    std::optional<QString> failureDetail(const HostTurn& turn) { return turn.failed() ? turn.detail : std::nullopt; }

    testsupport::TempDir support;
    testsupport::TempDir workspace;
    StandInTokenServer tokens;
    // The folder is handed over as a function that reads the fixture's member, so the folder must
    // be declared before the host and outlive it.
    ChannelAttachHost host{std::nullopt, std::nullopt, [this] { return support.path(); }};
};

TEST_F(ChannelAttachTest, ThePingChecksTheTokenWithoutAskingForOne)
{
    discover(tokens.port());
    // The server's 404 to a GET counts as ready: it is reached only after the token was accepted.
    EXPECT_EQ(runTask(host.probe()), (HostProbe{HostProbeState::ready, QString("machine_channel/1"), std::nullopt}));
    EXPECT_EQ(tokens.seen, QList<QByteArray>({"GET /v1/token"})) << "no token request, so nothing is activated";

    discover(tokens.port(), "stale");
    EXPECT_EQ(runTask(host.probe()).detail, QString("machine channel token is stale — restart Halvorn"));
    EXPECT_EQ(failureDetail(runTask(host.run(attachRequest()))), QString("machine channel token is stale — restart Halvorn"));

    // Read before closing, because the discovery file must then name a port on which nobody
    // answers any more.
    const int port = tokens.port();
    tokens.close();
    discover(port);
    const QString silent = "machine channel not answering on 127.0.0.1:" + QString::number(port);
    EXPECT_EQ(runTask(host.probe()).detail, silent);
    EXPECT_EQ(failureDetail(runTask(host.run(attachRequest()))), silent);
}

TEST_F(ChannelAttachTest, AttachRefusesWithoutConversationOrUsableDiscovery)
{
    HostRunRequest noConversation = attachRequest();
    noConversation.conversationId.clear();
    // A command of blanks counts as no command, so the run still attaches and still needs a
    // conversation.
    noConversation.runCommand = "   ";
    EXPECT_EQ(failureDetail(runTask(host.run(noConversation))),
              QString("conversationId required — this is an attach host, and without the conversation id there is "
                      "no transcript to watch"));

    // Covers empty text, text that is no JSON, ports just outside 1 to 65535, an empty token and a
    // port given as text. Each must be treated as no channel.
    const QByteArray unusable[] = {"", "not json", R"({"port":0,"token":"good"})", R"({"port":65536,"token":"good"})",
                                   R"({"port":4000,"token":""})", R"({"port":"4000","token":"good"})"};
    for (const QByteArray& text : unusable) {
        writeDiscovery(text);
        EXPECT_EQ(host.channel(), std::nullopt) << text.constData();
        EXPECT_EQ(failureDetail(runTask(host.run(attachRequest()))), QString("machine channel is not listening"));
    }
    EXPECT_EQ(runTask(host.probe()).detail,
              QString("machine channel is not listening (no discovery file) — is the machine channel enabled?"));
    // None of the unusable files led to a request.
    EXPECT_TRUE(tokens.seen.isEmpty());
}

TEST_F(ChannelAttachTest, TheWatchEndsAtTheFirstNewOwnEntry)
{
    discover(tokens.port());
    TranscriptStore transcript(workspace.path());
    // An own entry from before the watch must not end it, or the turn would be over at once.
    runTask(transcript.append("c1", TranscriptEntry{TranscriptStore::stamp(), "m0", "agent", "Agent", TranscriptRole::self, "earlier", {}}));
    VirtualClock clock;
    ScopedClock use(clock);
    // True once the next timer is exactly one polling step of 1500 ms away, which means that the
    // host has finished a look at the transcript and sleeps again. Advancing earlier could pass
    // before the timer is set.
    const auto polling = [&] { return clock.nextDueMs() == clock.nowMs() + 1500; };

    HostRunRequest request = attachRequest();
    // Far longer than the steps below, so the time limit cannot end this watch.
    request.timeout = std::chrono::minutes(10);
    Background<HostTurn> turn(host.run(request));
    ASSERT_TRUE(testsupport::spinUntil(polling));
    runTask(transcript.append("c1", TranscriptEntry{TranscriptStore::stamp(), "m1", "owner", "Owner", TranscriptRole::owner, "hi", {}}));
    clock.advance(1500);
    ASSERT_TRUE(testsupport::spinUntil(polling));
    EXPECT_FALSE(turn.done()) << "only the service's own entries end the watch";

    runTask(transcript.append("c1", TranscriptEntry{TranscriptStore::stamp(), "m2", "agent", "Agent", TranscriptRole::self, "reply", {}}));
    clock.advance(1500);
    ASSERT_TRUE(turn.waitDone());
    EXPECT_EQ(turn.value(), HostTurn{}) << "the reply is already in the conversation";
}

TEST_F(ChannelAttachTest, TheWatchTimesOut)
{
    discover(tokens.port());
    VirtualClock clock;
    ScopedClock use(clock);
    Background<HostTurn> turn(host.run(attachRequest()));
    // Two steps of 1500 ms reach the 3 second limit; the loop allows four and stops as soon as the
    // turn is done. The wait also accepts a finished turn, since that sets no further timer.
    for (int i = 0; i < 4 && !turn.done(); ++i) {
        ASSERT_TRUE(testsupport::spinUntil([&] { return turn.done() || clock.nextDueMs() == clock.nowMs() + 1500; }));
        clock.advance(1500);
    }
    ASSERT_TRUE(turn.waitDone());
    EXPECT_EQ(turn.value().failure, HostTurnFailure::timeout);
    EXPECT_EQ(turn.value().detail, QString("the service did not reply within 3s — is it running and connected?"));
}

TEST_F(ChannelAttachTest, ADeclaredCommandGetsThePromptAndTheTurnsSettings)
{
    HostRunRequest request = attachRequest();
    // A declared command needs no conversation, unlike the attach path.
    request.conversationId.clear();
    request.prompt = "hello there";
    request.model = "  opus ";
    request.agentName = "Scout";
    request.toolSurface = HostToolSurface{QUrl("http://127.0.0.1:5000/mcp"), "tok", {"send", "ask"}, "halvorn_a1", QString("approve")};
    // Prints six fields joined by bars, the last being standard input, which carries the prompt.
    // The raw string needs its own delimiter because the command itself contains a bracket
    // followed by a quote.
    request.runCommand = R"sh(printf '%s|%s|%s|%s|%s|%s' "$HALVORN_AGENT_ID" "$HALVORN_MODEL" "$HALVORN_AGENT_NAME" )sh"
                         R"sh("$HALVORN_MCP_ALLOWED_TOOLS" "$HALVORN_MCP_PERMISSION_TOOL" "$(cat)")sh";
    const HostTurn turn = runTask(host.run(request));
    EXPECT_EQ(turn.failure, std::nullopt) << turn.detail.value_or("").toStdString();
    // The model arrives trimmed, and the tool names carry the server's prefix, so "send" becomes
    // "mcp__halvorn_a1__send".
    EXPECT_EQ(turn.text, QString("a1|opus|Scout|mcp__halvorn_a1__send,mcp__halvorn_a1__ask|mcp__halvorn_a1__approve|hello there"));

    // The message quotes standard error and leaves out the partial standard output.
    request.runCommand = "echo partial; echo broke >&2; exit 2";
    EXPECT_EQ(failureDetail(runTask(host.run(request))), QString("declared command exited 2: broke"));
    // With nothing on standard error, standard output is quoted in short form: of ten lines the
    // first two and the last three stay, and five are counted.
    request.runCommand = "for i in 1 2 3 4 5 6 7 8 9 10; do echo line $i; done; exit 3";
    EXPECT_EQ(failureDetail(runTask(host.run(request))),
              QString("declared command exited 3: line 1\nline 2\n… (5 more lines)\nline 8\nline 9\nline 10"));
    // Success without output is an empty turn, not a failure.
    request.runCommand = "true";
    EXPECT_EQ(runTask(host.run(request)), HostTurn{});
}

// The shell this process started for the command; 0 while there is none.
qint64 shellOf(const QByteArray& command)
{
    // The length is given because the literal contains zero bytes: 8 for "/bin/sh" and 3 for "-c",
    // each with its terminator. The kernel lists arguments in this form, so the whole command line
    // can be compared exactly.
    const QByteArray cmdline = QByteArray("/bin/sh\0-c\0", 11) + command + '\0';
    for (qint64 pid : readProcessChildren().values(::getpid())) {
        QFile f(QString("/proc/%1/cmdline").arg(pid));
        if (f.open(QIODevice::ReadOnly) && f.readAll() == cmdline) return pid;
    }
    return 0;
}

TEST_F(ChannelAttachTest, AStoppedOrTimedOutDeclaredCommandEndsWithEverythingItStarted)
{
    VirtualClock clock;
    ScopedClock use(clock);
    // The first sleep runs in the background and would live on if only the shell were ended.
    const QByteArray command = "sleep 30 & sleep 30";
    for (const bool cancelled : {true, false}) {
        SCOPED_TRACE(cancelled ? "stopped" : "timed out");
        HostRunRequest request = attachRequest();
        request.runCommand = command;
        std::function<void()> cancel;
        request.onCancelable = [&](std::function<void()> c) { cancel = std::move(c); };
        Background<HostTurn> turn(host.run(request));
        qint64 shell = 0;
        // Waits for the cancel function and at least two live members of the shell's process
        // group; stopping earlier would not show that the sleeps end too.
        ASSERT_TRUE(testsupport::spinUntil([&] {
            shell = shellOf(command);
            return cancel && shell != 0 && local_agent_testing::liveGroupMembers(shell).size() >= 2;
        }));
        // In the stopped case the virtual clock stands still, so the time limit cannot be what
        // ends the turn; in the other case 3000 ms is exactly that limit.
        if (cancelled) cancel();
        else clock.advance(3000);
        ASSERT_TRUE(turn.waitDone(10'000));
        // A stop asked for by the caller is no failure, a time-out is.
        EXPECT_EQ(turn.value().failure, cancelled ? std::nullopt : std::optional(HostTurnFailure::timeout));
        EXPECT_TRUE(testsupport::spinUntil([&] { return local_agent_testing::liveGroupMembers(shell).isEmpty(); }))
            << "a sleep of the command survived";
    }
}

TEST(CondenseProcessOutput, KeepsTheHeadAndTailOfLongOutput)
{
    EXPECT_EQ(condenseProcessOutput("  \n\n "), QString());
    EXPECT_EQ(condenseProcessOutput(" one \n\n two "), QString("one\ntwo"));
    QStringList six;
    for (int i = 1; i <= 6; ++i) six << "l" + QString::number(i);
    // Six lines stay whole although the short form would show just five of them; the ten lines
    // above were cut.
    EXPECT_EQ(condenseProcessOutput(six.join("\n")), six.join("\n"));
    // A single long line is limited as well, to 600 characters and an ellipsis.
    const QString longLine(700, u'x');
    EXPECT_EQ(condenseProcessOutput(longLine), QString(600, u'x') + QStringLiteral("…"));
}

} // namespace
