// The machine channel's loopback service on a real socket: the token before routing, the
// route rules, body reading, session registration, the ask/notify/away/token/fetch request
// rules and the owner inbox handed out on the back of replies.
#include "app/features/local_agents/logic/machine_channel/machine_channel_server.h"

#include "app/features/local_agents/logic/machine_channel/machine_inbox.h"
#include "app/features/local_agents/logic/machine_channel/machine_project_history.h"
#include "app/features/local_agents/logic/machine_channel/session_presence.h"
#include "platform/async/completer.h"
#include "tests/app/features/local_agents/logic/machine_channel/machine_channel_http_fixture.h"
#include "tests/support/run_task.h"

#include <QTcpSocket>

#include <gtest/gtest.h>

using machinetest::post;
using machinetest::RawAnswer;

namespace {

// Each test gets a fresh fixture, so the recording vectors start empty and the server listens
// anew. The handlers capture this and the server works on the fixture's inbox and presence, so
// server is declared after them: members are destroyed in reverse order, and the server goes
// first.
class MachineServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        MachineVerbHandlers verbs;
        verbs.ask = [this](MachineAsk ask) -> Task<MachineVerbOutcome> {
            asks.push_back(ask);
            co_return MachineVerbOutcome{};
        };
        // The unnamed second argument is dropped. What is stored is text, session id and scope, in
        // that order, which the std::get indexes in the tests rely on.
        verbs.notify = [this](QString text, QString, QString sessionId, QString scope) -> Task<MachineVerbOutcome> {
            notices.push_back({text, sessionId, scope});
            co_return MachineVerbOutcome{};
        };
        verbs.away = [this](bool, QString) -> Task<int> {
            // With holdAway null the handler answers at once. A test that sets it parks the
            // handler here until complete() is called, which opens a window between request and
            // reply.
            if (holdAway) co_await holdAway->future();
            // This fixed 2 is what comes back to the caller as sessions_told.
            co_return 2;
        };
        verbs.token = [](QString) -> Task<MachineVerbOutcome> {
            MachineVerbOutcome o;
            o.extra["token"] = "t";
            co_return o;
        };
        // Stores the limit as the server passes it on, after defaulting and clamping, not as the
        // caller sent it.
        verbs.fetch = [this](QString, QString, int limit) -> Task<MachineVerbOutcome> {
            limits.push_back(limit);
            co_return MachineVerbOutcome{};
        };
        MachineRegistrationHooks hooks;
        hooks.recordProject = [this](QString cwd, QString scope) { projects.record(cwd, scope); };
        hooks.setScopeName = [this](QString scope, QString name) { names.push_back({scope, name}); };
        hooks.declareService = [this](QString scope, DeclaredServiceSpec spec) { declared.push_back({scope, spec.serve}); };
        // Handlers and hooks are filled in before this point because the server is built from
        // them. start() returns the port that every request in the tests uses.
        server = std::make_unique<MachineChannelServer>(token, inbox, presence, verbs, hooks);
        port = server->start();
    }

    RawAnswer call(const QByteArray& path, const Json& body)
    {
        return post(port, path, "Bearer " + token.toUtf8(), QByteArray::fromStdString(body.dump()));
    }
    // Without an agent the body still carries an empty "agent" string. The result is empty if the
    // reply has no session_id, so a refused registration shows up as an empty id.
    QString registerSession(int pid, const QString& cwd, const QString& agent = {})
    {
        const RawAnswer a = call("/v1/session", {{"pid", pid}, {"cwd", cwd.toStdString()}, {"agent", agent.toStdString()}});
        return QString::fromStdString(a.json().value("session_id", ""));
    }
    // A reply without an "error" key gives an empty string, so comparing with an expected message
    // fails normally instead of throwing.
    std::string error(const RawAnswer& a) { return a.json().value("error", ""); }

    QString token = MachineChannelServer::mintToken();
    MachineInbox inbox;
    SessionPresence presence{[](QString) -> Task<bool> { co_return true; }};
    MachineProjectHistory projects{QString("/home/u")};
    std::vector<MachineAsk> asks;
    std::vector<std::tuple<QString, QString, QString>> notices;
    std::vector<std::pair<QString, QString>> names;
    std::vector<std::pair<QString, QString>> declared;
    std::vector<int> limits;
    std::shared_ptr<Completer<void>> holdAway;
    std::unique_ptr<MachineChannelServer> server;
    quint16 port = 0;
};

TEST_F(MachineServerTest, TheTokenIsCheckedBeforeAnyRoute)
{
    // No header, a wrong token, a lower-case scheme and one extra character must all fail alike.
    // The path does not exist, so getting 401 and not 404 is what shows that the token is checked
    // first.
    for (const QByteArray& auth : {QByteArray(), QByteArray("Bearer wrong"), "bearer " + token.toUtf8(),
                                   "Bearer " + token.toUtf8() + "x"}) {
        const RawAnswer a = post(port, "/no/such/path", auth, "{}");
        EXPECT_EQ(a.status, 401) << auth.constData();
        EXPECT_EQ(a.json(), (Json{{"error", "bad token"}}));
    }
    // Both headers carry the right token and the 18-byte body is a valid question, so only the
    // repeated Authorization header can cause the 400. The ask handler must not have run either.
    const QByteArray twice = "POST /v1/ask HTTP/1.1\r\nHost: x\r\nConnection: close\r\nAuthorization: Bearer " +
                             token.toUtf8() + "\r\nAuthorization: Bearer " + token.toUtf8() +
                             "\r\nContent-Length: 18\r\n\r\n{\"question\": \"hi\"}";
    EXPECT_EQ(machinetest::sendRaw(port, twice).status, 400);
    EXPECT_TRUE(asks.empty());
}

TEST_F(MachineServerTest, PathsRouteOnTheirNonEmptySegments)
{
    const QByteArray auth = "Bearer " + token.toUtf8();
    // The empty body makes the ask verb complain about its question, and that message proves the
    // route was reached. "/v1//ask" splits into v1 and ask once empty segments are skipped, and
    // the query string plays no part.
    for (const QByteArray& path : {QByteArray("/v1/ask/"), QByteArray("/v1//ask"), QByteArray("/v1/ask?x=1")})
        EXPECT_EQ(error(post(port, path, auth, "{}")), "question is required") << path.constData();
    // A known path with the wrong method is answered as an unknown route, with 404.
    EXPECT_EQ(post(port, "/v1/ask", auth, "{}", "GET").status, 404);
    for (const QByteArray& path : {QByteArray("/v1/prompts/submit/x"), QByteArray("/v2/ask"), QByteArray("/v1/ask/more"),
                                   QByteArray("/v1")}) {
        const RawAnswer a = post(port, path, auth, "{}");
        EXPECT_EQ(a.status, 404) << path.constData();
        EXPECT_EQ(error(a), "no such route");
    }
}

TEST_F(MachineServerTest, BodiesThatAreNoObjectReadAsEmpty)
{
    const QByteArray auth = "Bearer " + token.toUtf8();
    // These bodies are empty or valid JSON of another type. They count as an object without keys,
    // so the complaint is about the missing text and not about the format.
    for (const QByteArray& body : {QByteArray(), QByteArray("null"), QByteArray("[1,2]"), QByteArray("\"text\"")}) {
        const RawAnswer a = post(port, "/v1/notify", auth, body);
        EXPECT_EQ(a.status, 400) << body.constData();
        EXPECT_EQ(error(a), "text is required");
    }
    // Broken JSON is refused, unlike valid JSON that merely isn't an object.
    EXPECT_EQ(post(port, "/v1/notify", auth, "{\"text\": ").status, 400);
    // The byte 0xff never occurs in UTF-8. The exact message is left open; it only has to be
    // non-empty.
    const RawAnswer badUtf8 = post(port, "/v1/notify", auth, QByteArray("{\"text\": \"a\xff\"}"));
    EXPECT_EQ(badUtf8.status, 400);
    EXPECT_NE(error(badUtf8), "");
    // Text keys must be strings or null.
    for (const Json& body : {Json{{"text", 5}}, Json{{"text", "hi"}, {"agent", 3}}, Json{{"text", "hi"}, {"source", true}},
                             Json{{"text", "hi"}, {"session_id", Json::array()}}})
        EXPECT_EQ(call("/v1/notify", body).status, 400) << body.dump();
    EXPECT_EQ(call("/v1/notify", {{"text", "hi"}, {"agent", nullptr}}).status, 200);
    // Only the request with the null agent reached the handler; the refused ones before it left no
    // notice.
    ASSERT_EQ(notices.size(), 1u);
}

TEST_F(MachineServerTest, RegistrationGivesStableIdsAndRecordsProjects)
{
    // A pid sent as text is refused, not converted, and an empty cwd counts as missing.
    const RawAnswer bad = call("/v1/session", {{"pid", "12"}, {"cwd", "/x"}});
    EXPECT_EQ(bad.status, 400);
    EXPECT_EQ(error(bad), "pid (int) and cwd (string) are required");
    EXPECT_EQ(error(call("/v1/session", {{"pid", 12}, {"cwd", ""}})), "pid (int) and cwd (string) are required");
    EXPECT_EQ(call("/v1/session", {{"pid", 12}, {"cwd", "/x"}, {"host", 7}}).status, 400);

    // Worked out by hand: FNV-1a 64 over the UTF-16 units of "123|/home/u/app|", 5 bits at a time.
    EXPECT_EQ(registerSession(123, "/home/u/app"), "ksxxkg85");
    // Registering the same pid and folder again gives the same id and refreshes the one session
    // instead of adding a second.
    EXPECT_EQ(registerSession(123, "/home/u/app"), "ksxxkg85");
    EXPECT_EQ(presence.sessions().size(), 1u);
    // The folder is part of the id, so it changes here. The pid still has only one session: the
    // new one takes the old one's place and the count stays at 1.
    const QString other = registerSession(123, "/home/u/web");
    EXPECT_NE(other, "ksxxkg85");
    ASSERT_EQ(presence.sessions().size(), 1u);
    EXPECT_EQ(presence.sessions()[0].id, other);

    // Scopes: lower-cased when they fit the label pattern, else the default.
    registerSession(200, "/home/u/a", "Codex");
    registerSession(201, "/home/u/b", "My Tool");
    // This has 25 letters and is too long for a scope label; "My Tool" above fails on its space.
    // Both fall back to the default scope, the empty string.
    registerSession(202, "/home/u/c", "abcdefghijklmnopqrstuvwxy");
    // Index 0 is still the session of pid 123, so pids 200, 201 and 202 follow at 1, 2 and 3 in
    // order of registration.
    EXPECT_EQ(presence.scopeOf(presence.sessions()[1].id), "codex");
    EXPECT_EQ(presence.scopeOf(presence.sessions()[2].id), "");
    EXPECT_EQ(presence.scopeOf(presence.sessions()[3].id), "");

    // "/" and the home folder are no projects; a ninth folder pushes out the oldest.
    registerSession(300, "/");
    registerSession(301, "/home/u/");
    QStringList recent;
    // Pids 300 and 301 registered without an agent, so their folders could only turn up under the
    // default scope.
    for (const MachineProjectEntry& e : projects.recentFor("")) recent << e.cwd;
    EXPECT_FALSE(recent.contains("/"));
    EXPECT_FALSE(recent.contains("/home/u/"));
}

TEST_F(MachineServerTest, NamesAndServeDeclarations)
{
    const QString sixty(60, QChar('n'));
    call("/v1/session", {{"pid", 1}, {"cwd", "/w"}, {"name", sixty.toStdString()}});
    // Nothing is left of a name made of control characters, so the hook isn't called. That is why
    // three registrations give two names.
    call("/v1/session", {{"pid", 2}, {"cwd", "/w"}, {"name", "\x01\x02"}});
    // The ends are trimmed and each run of whitespace becomes one space. The tab also turns into a
    // space, so the words don't run together.
    call("/v1/session", {{"pid", 3}, {"cwd", "/w"}, {"name", " Build\tbox  one "}});
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[0].second, QString(48, QChar('n')));
    EXPECT_EQ(names[1].second, "Build box one");

    // The path is trimmed before it is judged, as the quoted "srv/x" shows. The problem is
    // reported in its own serve_error field, and the declare hook is not called.
    const RawAnswer relative = call("/v1/session", {{"pid", 4}, {"cwd", "/w"}, {"serve", " srv/x "}});
    EXPECT_EQ(relative.json().value("serve_error", ""), "serve must be an absolute path, got \"srv/x\"");
    EXPECT_TRUE(declared.empty());
    const RawAnswer absolute = call("/v1/session", {{"pid", 5}, {"cwd", "/w"}, {"serve", "/srv/x"}});
    EXPECT_FALSE(absolute.json().contains("serve_error"));
    ASSERT_EQ(declared.size(), 1u);
    // Session replies carry no "ok" key, unlike the replies of the ask, notify and away verbs.
    EXPECT_FALSE(absolute.json().contains("ok"));
}

TEST_F(MachineServerTest, AskRequestRules)
{
    struct Case {
        Json options;
        int status;
        // The options expected after cleaning; compared only when the status is 200.
        QStringList kept;
    };
    const QString nineCjk = QString::fromUtf8("一二三四五六七八九");
    // Blank entries are dropped before counting, so "a", " ", "b" passes as two options, and an
    // empty array means a free-form question. A label of 13 characters is refused and one of 12
    // passes. Nine CJK characters are refused although nine is less than twelve, so the length is
    // not a plain character count.
    const std::vector<Case> cases{
        {Json::array({"Yes"}), 400, {}},
        {Json::array(), 200, {}},
        {Json::array({"a", " ", "b"}), 200, {"a", "b"}},
        {Json::array({"a  b", 7}), 200, {"a b", "7"}},
        {Json::array({"1", "2", "3", "4", "5"}), 400, {}},
        {Json::array({nineCjk.toStdString(), "b"}), 400, {}},
        {Json::array({"abcdefghijk l", "b"}), 400, {}},
        {Json::array({"abcdefghij k", "b"}), 200, {"abcdefghij k", "b"}},
    };
    for (const Case& c : cases) {
        // Clearing first makes the size check below speak for this request alone.
        asks.clear();
        const RawAnswer a = call("/v1/ask", {{"question", " Ship? "}, {"options", c.options}});
        EXPECT_EQ(a.status, c.status) << c.options.dump();
        if (c.status == 200) {
            ASSERT_EQ(asks.size(), 1u);
            EXPECT_EQ(asks[0].question, "Ship?");
            EXPECT_EQ(asks[0].options, c.kept);
            EXPECT_EQ(a.json(), (Json{{"ok", true}}));
        }
    }
    EXPECT_EQ(error(call("/v1/ask", {{"question", "q"}, {"options", {"Yes"}}})),
              "options must be 2-4 entries, or absent for a free-form question");

    // Numbers are rounded and held within 1 to 720: 0 becomes 1, 10000 becomes 720 and 2.6 becomes
    // 3. A string is not converted, so "5" gives the default of 120.
    const std::vector<std::pair<Json, int>> patience{{0, 1}, {10000, 720}, {"5", 120}, {2.6, 3}};
    for (const auto& [value, minutes] : patience) {
        asks.clear();
        call("/v1/ask", {{"question", "q"}, {"patience_minutes", value}});
        ASSERT_EQ(asks.size(), 1u);
        EXPECT_EQ(asks[0].patienceMinutes, minutes) << value.dump();
    }
    asks.clear();
    // Callers count options from 1, while the stored set counts from 0. With two options, 0 and 3
    // are out of range and "2" is a string, so all three are ignored without failing the request.
    // The 2 in the next call is stored as 1.
    call("/v1/ask", {{"question", "q"}, {"options", {"a", "b"}}, {"danger_options", {0, 3, "2"}}});
    call("/v1/ask", {{"question", "q"}, {"options", {"a", "b"}}, {"danger_options", {2}}});
    ASSERT_EQ(asks.size(), 2u);
    EXPECT_TRUE(asks[0].dangerOptions.empty());
    EXPECT_EQ(asks[1].dangerOptions, (std::set<int64_t>{1}));
}

TEST_F(MachineServerTest, OtherVerbRules)
{
    EXPECT_EQ(error(call("/v1/away", {{"away", "true"}})), "away (bool) is required");
    EXPECT_EQ(call("/v1/away", {{"away", true}}).json(), (Json{{"ok", true}, {"away", true}, {"sessions_told", 2}}));
    EXPECT_EQ(error(call("/v1/fetch", {{"conversation", "  "}})), "conversation (a cnv_… id) is required");
    // The limit is held within 1 to 50. A missing one, or a string such as "7", gives the default
    // of 20.
    for (const auto& [value, limit] : std::vector<std::pair<Json, int>>{{nullptr, 20}, {0, 1}, {99, 50}, {"7", 20}}) {
        Json body{{"conversation", "cnv_1"}};
        // A null in the table stands for leaving the key out, not for sending null.
        if (!value.is_null()) body["limit"] = value;
        call("/v1/fetch", body);
        EXPECT_EQ(limits.back(), limit) << value.dump();
    }
    EXPECT_EQ(call("/v1/send", {{"to", "x"}}).status, 400);
}

TEST_F(MachineServerTest, UnknownSessionsWorkUnderTheirAgentScope)
{
    // An unknown session id is no error. The verb still runs, with an empty session id and the
    // agent name as scope, and the reply flags session_unknown so the caller can tell.
    const RawAnswer a = call("/v1/notify", {{"text", "done"}, {"session_id", "nope"}, {"agent", "codex"}});
    EXPECT_EQ(a.json(), (Json{{"ok", true}, {"session_unknown", true}}));
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(std::get<1>(notices[0]), "");
    EXPECT_EQ(std::get<2>(notices[0]), "codex");

    const QString id = registerSession(40, "/home/u/app", "codex");
    call("/v1/notify", {{"text", "done"}, {"session_id", id.toStdString()}, {"agent", "other"}});
    EXPECT_EQ(std::get<1>(notices[1]), id);
    EXPECT_EQ(std::get<2>(notices[1]), "codex"); // the registered scope wins
}

TEST_F(MachineServerTest, InboxItemsAreHandedOutOnce)
{
    const QString id = registerSession(41, "/home/u/app");
    // The line break must come out as a space, so that an item takes up one line of the block.
    inbox.leaveFor(id, "ANSWER to ask X — OWNER_SAID: yes\nand more");
    const RawAnswer first = call("/v1/token", {{"session_id", id.toStdString()}});
    const std::string block = first.json().value("inbox", "");
    // rfind with position 0 matches only at the start, so the block has to begin with this
    // heading.
    EXPECT_EQ(block.rfind("OWNER_INBOX — what arrived for you while you were working:", 0), 0u) << block;
    EXPECT_NE(block.find("] ANSWER to ask X — OWNER_SAID: yes and more"), std::string::npos);
    EXPECT_EQ(first.json().value("token", ""), "t");
    // The first reply emptied the inbox, so the same call now has no inbox key at all.
    EXPECT_FALSE(call("/v1/token", {{"session_id", id.toStdString()}}).json().contains("inbox"));
    // Registration never hands items out.
    inbox.leaveFor(id, "later");
    // The same pid and folder give the same id, so the waiting item does belong to this session
    // and is still held back.
    EXPECT_FALSE(call("/v1/session", {{"pid", 41}, {"cwd", "/home/u/app"}}).json().contains("inbox"));
    EXPECT_TRUE(inbox.hasFor(id));
}

// An item may leave the inbox only when its reply can reach the caller. The order matters here:
// hold the handler, send the request, drop the connection, and only then let the handler finish.
TEST_F(MachineServerTest, ItemsStayWhenTheCallerLeftBeforeTheReply)
{
    const QString id = registerSession(42, "/home/u/app");
    inbox.leaveFor(id, "keep me");
    holdAway = std::make_shared<Completer<void>>();
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    ASSERT_TRUE(testsupport::spinUntil([&] { return socket.state() == QAbstractSocket::ConnectedState; }));
    // The session id ties the request to the waiting item; without it there would be nothing to
    // hand out and the test would prove nothing.
    const QByteArray body = QByteArray::fromStdString(Json{{"away", true}, {"session_id", id.toStdString()}}.dump());
    socket.write("POST /v1/away HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + token.toUtf8() +
                 "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body);
    ASSERT_TRUE(testsupport::spinUntil([&] { return socket.bytesToWrite() == 0; }));
    // Gives the server time to read the request and park in the away handler. Aborting earlier
    // could mean the verb never started.
    testsupport::processEvents(10);
    // abort() closes at once, and the event round after it lets the server notice before the reply
    // is released.
    socket.abort();
    testsupport::processEvents(10);
    holdAway->complete();
    testsupport::processEvents(10);
    EXPECT_TRUE(inbox.hasFor(id));
    // The item was not just kept but is still deliverable: the next call of the session gets it.
    const RawAnswer next = call("/v1/token", {{"session_id", id.toStdString()}});
    EXPECT_NE(next.json().value("inbox", "").find("keep me"), std::string::npos);
}

// 43 characters is what 32 bytes take in base64 without padding: 256 bits at 6 per character,
// rounded up.
TEST(MachineServerToken, HasFortyThreeUrlSafeCharacters)
{
    // One token could lack '+' and '/' by chance even with the ordinary base64 alphabet, so the
    // check is repeated over twenty.
    for (int i = 0; i < 20; ++i) {
        const QString t = MachineChannelServer::mintToken();
        EXPECT_EQ(t.size(), 43);
        EXPECT_FALSE(t.contains('=') || t.contains('+') || t.contains('/'));
    }
    EXPECT_NE(MachineChannelServer::mintToken(), MachineChannelServer::mintToken());
}

} // namespace
