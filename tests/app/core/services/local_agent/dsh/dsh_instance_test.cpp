#include "app/core/services/local_agent/dsh_instance.h"

#include "platform/time/virtual_clock.h"
#include "tests/app/core/services/local_agent/dsh/dsh_fixture.h"

#include <QFileInfo>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <unistd.h>

using dsh_testing::StandInDsh;
using testsupport::runTask;

namespace {

// Spelled out here as literals, so a change to the marker text fails these tests. Blocks already
// in an owner's file are found by these lines.
const QString kBegin = QStringLiteral("# >>> halvorn managed — 由 Halvorn 维护，退出时自动移除");
const QString kEnd = QStringLiteral("# <<< halvorn");

// Nothing in these tests listens at this endpoint: mounting needs the address and the token, not a
// tool server that answers.
HostToolSurface instanceSurface(int port, const QString& token)
{
    HostToolSurface surface;
    surface.endpoint = QUrl("http://127.0.0.1:" + QString::number(port) + "/mcp");
    surface.token = token;
    return surface;
}

QFileDevice::Permissions groupOrOther()
{
    return QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther |
           QFileDevice::WriteOther | QFileDevice::ExeOther;
}

class DshInstanceTest : public ::testing::Test {
protected:
    void TearDown() override { DshInstances::shutdown(); }
};

// A value that does not parse, or that lacks a scheme, counts as if the variable were not set. A
// full address is taken as it is, even when it is not on loopback.
TEST(DshAttachBaseTest, FallsBackUnlessTheVariableIsAUrlWithAScheme)
{
    const QUrl fallback("http://127.0.0.1:3080");
    QProcessEnvironment env;
    EXPECT_EQ(dshAttachBase(env), fallback);
    for (const char* value : {"", "just text", "%zz://", "/only/a/path"}) {
        env.insert("HALVORN_DSH_URL", value);
        EXPECT_EQ(dshAttachBase(env), fallback) << value;
    }
    env.insert("HALVORN_DSH_URL", "http://10.0.0.5:4000");
    EXPECT_EQ(dshAttachBase(env), QUrl("http://10.0.0.5:4000"));
}

// The home the harness itself reports goes first, then DSH_HOME, then ".dsh" in the user's home.
// An empty text counts as absent at each step, and with none of them there is no path. Trailing
// slashes are dropped, so "/h/dsh//" gives "/h/dsh/profiles/..." and "/" gives "/.dsh/...".
TEST(DshPatchPathTest, PathTable)
{
    struct Case {
        std::optional<QString> identityHome;
        QString dshHome;
        std::optional<QString> userHome;
        std::optional<QString> path;
    };
    const Case cases[] = {
        {QString("/h/dsh"), "/env/dsh", QString("/home/o"), QString("/h/dsh/profiles/web/varivu.patch.yml")},
        {QString("/h/dsh//"), "", std::nullopt, QString("/h/dsh/profiles/web/varivu.patch.yml")},
        {QString(""), "/env/dsh/", QString("/home/o"), QString("/env/dsh/profiles/web/varivu.patch.yml")},
        {std::nullopt, "", QString("/home/o"), QString("/home/o/.dsh/profiles/web/varivu.patch.yml")},
        {std::nullopt, "", QString("/"), QString("/.dsh/profiles/web/varivu.patch.yml")},
        {std::nullopt, "", std::nullopt, std::nullopt},
        {std::nullopt, "", QString(""), std::nullopt},
    };
    for (const Case& c : cases) {
        QMap<QString, QString> env;
        if (!c.dshHome.isEmpty()) env.insert("DSH_HOME", c.dshHome);
        EXPECT_EQ(dshProfilePatchPath(c.identityHome, env, c.userHome), c.path) << c.identityHome.value_or("-").toStdString();
    }
}

TEST(DshPatchTextTest, InsertAndRemoveTheManagedBlock)
{
    const QString block = dshMcpPatchYaml(QUrl("http://127.0.0.1:4111/mcp"), "abc");
    // Splitting after the final line end yields an empty thirteenth entry. Index 0 is the begin
    // marker, so index 3 is the third line of the block itself.
    const QStringList twelve = (kBegin + "\n" + block + kEnd + "\n").split('\n');
    ASSERT_EQ(twelve.size(), 13) << "twelve lines and the final line end";
    EXPECT_EQ(twelve[3], "      name: '@deepseek-ai/dsh-mcp-client'");
    EXPECT_EQ(twelve[7], "        url: http://127.0.0.1:4111/mcp");
    EXPECT_EQ(twelve[9], "          Authorization: Bearer abc");
    const QString alone = kBegin + "\n" + block + kEnd + "\n";
    const QString owner = "- remove:\n    - id: other\n";

    struct Case {
        const char* name;
        QString in;
        QString out;
    };
    // The result holds exactly one block, whatever was there before. An empty "[]" is replaced, as
    // list entries cannot follow it in valid YAML; a begin marker without an end takes the rest of
    // the file with it, here "- lost"; and line ends become plain "\n".
    const Case inserts[] = {
        {"empty file", "", alone},
        {"empty list", "[]\n", alone},
        {"owner entries", owner, owner + alone},
        {"twice", owner + alone, owner + alone},
        {"marker with trailing spaces", owner + kBegin + "  \n- old\n" + kEnd + " \t\n", owner + alone},
        {"begin without end", owner + kBegin + "\n- lost\n", owner + alone},
        {"CRLF", "- remove:\r\n    - id: other\r\n", owner + alone},
    };
    for (const Case& c : inserts) {
        const QString patched = dshPatchWithHalvornBlock(c.in, block);
        EXPECT_EQ(patched, c.out) << c.name;
        EXPECT_EQ(dshHalvornBlockCount(patched), 1) << c.name;
    }
    // A file left without entries gets "[]", so it still reads as a list, even below a comment.
    // Without a begin marker the text comes back untouched, CRLF included.
    const Case removals[] = {
        {"only the block", alone, "[]\n"},
        {"owner entries", owner + alone, owner},
        {"comments only", "# mine\n" + alone, "# mine\n[]\n"},
        {"no begin marker", "- a\r\n" + kEnd + "\n", "- a\r\n" + kEnd + "\n"},
        {"CRLF", "- a\r\n" + kBegin + "\r\n- x\r\n" + kEnd + "\r\n", "- a\n"},
    };
    for (const Case& c : removals) EXPECT_EQ(dshPatchWithoutHalvornBlock(c.in), c.out) << c.name;
}

TEST(DshListenerTest, ReadsTheOwnersOfAPortFromTheSocketTables)
{
    const QString tcp = QStringLiteral(
        "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
        "   0: 0100007F:0C08 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 3196 1 0 100 0 0 10 0\n"
        "   1: 0100007F:0C08 0100007F:A5ED 01 00000000:00000000 03:00000F29 00000000    33        0 0 3 0\n"
        "   2: 00000000:0C09 00000000:0000 0A 00000000:00000000 00:00000000 00000000    65534     0 3197 1 0\n"
        "   3: 0500000A:0C0A 00000000:0000 0A 00000000:00000000 00:00000000 00000000    65534     0 3198 1 0\n");
    const QString tcp6 = QStringLiteral(
        "  sl  local_address                         remote_address                        st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
        "   0: 00000000000000000000000001000000:0C0A 00000000000000000000000000000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 1 1 0\n"
        "   1: 0000000000000000FFFF00000100007F:0C0B 00000000000000000000000000000000:0000 0A 00000000:00000000 00:00000000 00000000  1001        0 1 1 0\n");
    EXPECT_EQ(dshListenerUids(tcp, 3080), (QList<uint>{1000})) << "only listening sockets count";
    EXPECT_EQ(dshListenerUids(tcp, 3081), (QList<uint>{65534})) << "the any address reaches loopback";
    EXPECT_EQ(dshListenerUids(tcp, 3082), QList<uint>()) << "another interface's listener cannot take loopback";
    EXPECT_EQ(dshListenerUids(tcp6, 3082), (QList<uint>{1000}));
    EXPECT_EQ(dshListenerUids(tcp6, 3083), (QList<uint>{1001}));

    const QStringList tables{tcp, tcp6};
    struct Case {
        const char* base;
        uint uid;
        DshListenerOwner owner;
    };
    // Port 3080 belongs to uid 1000, so uid 1001 sees another user's listener there. The last case
    // has the same port as the third but a remote address: local tables say nothing about that
    // machine, so it is not refused.
    const Case cases[] = {
        {"http://127.0.0.1:3080", 1000, DshListenerOwner::us},
        {"http://localhost:3080", 1001, DshListenerOwner::other},
        {"http://127.0.0.1:3081", 1000, DshListenerOwner::other},
        {"http://[::1]:3082", 1000, DshListenerOwner::us},
        {"http://127.0.0.1:3099", 1000, DshListenerOwner::nobody},
        {"http://10.0.0.5:3081", 1000, DshListenerOwner::us},
    };
    for (const Case& c : cases) EXPECT_EQ(dshListenerOwner(QUrl(c.base), tables, c.uid), c.owner) << c.base;
}

TEST_F(DshInstanceTest, AttachesOnceForTwoCallersAndMountsPrivately)
{
    StandInDsh dsh;
    ASSERT_TRUE(dsh.start());
    {
        QFile f(dsh.patchPath());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The owner's file starts with CRLF line ends and wide permissions, to show that mounting
        // changes both and keeps the entries.
        f.write("- remove:\r\n    - id: other\r\n");
        f.close();
        f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther |
                         QFileDevice::WriteOther);
    }
    // Both calls are made before either is awaited, and just the first brings a surface. They must
    // share one attachment, so the harness sees one identification and not two.
    auto first = DshInstances::ensure(dsh.base(), instanceSurface(4001, "t1"));
    auto second = DshInstances::ensure(dsh.base(), std::nullopt);
    const std::shared_ptr<DshInstance> a = runTask(std::move(first));
    const std::shared_ptr<DshInstance> b = runTask(std::move(second));
    ASSERT_TRUE(a);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a->version(), "0.9.1");
    EXPECT_EQ(a->patchPath(), dsh.patchPath());
    EXPECT_TRUE(a->mounted());
    EXPECT_EQ(dsh.callsOf("host.describe").size(), 2) << "one identify, one liveness check";

    const QString patched = dsh.readPatch();
    EXPECT_TRUE(patched.startsWith("- remove:\n    - id: other\n" + kBegin + "\n"));
    // The harness is given the relay's address and token, not those of the surface at port 4001.
    // That is what allows a later turn to be served without touching the file.
    EXPECT_TRUE(patched.contains("url: " + a->relay().endpoint().toString() + "\n"));
    EXPECT_TRUE(patched.contains("Authorization: Bearer " + a->relay().token() + "\n"));
    EXPECT_EQ(a->relay().token().size(), 32);
    // The file now contains a bearer token, so group and others lose their access.
    EXPECT_EQ(QFileInfo(dsh.patchPath()).permissions() & groupOrOther(), QFileDevice::Permissions());

    // A later surface only points the relay elsewhere: the file is not written again.
    const auto marked = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup;
    // Group read is put back as a marker: writing the file again would take it away, so finding it
    // afterwards proves that the second surface caused no write.
    QFile::setPermissions(dsh.patchPath(), marked);
    runTask(DshInstances::ensure(dsh.base(), instanceSurface(4002, "t2")));
    EXPECT_EQ(QFileInfo(dsh.patchPath()).permissions() & (marked | groupOrOther()), marked);
    EXPECT_EQ(dshHalvornBlockCount(dsh.readPatch()), 1);

    DshInstances::shutdown();
    // The owner's entries return, though with the plain line ends from the mount.
    EXPECT_EQ(dsh.readPatch(), "- remove:\n    - id: other\n");
    EXPECT_TRUE(a->disposed());
}

// An instance is checked for life each time it is asked for. When the harness has gone, ensure
// returns null, disposes the old instance and cleans the patch file; after a restart on the same
// port a new instance is made instead of reviving the old one.
TEST_F(DshInstanceTest, NoHarnessNoInstanceAndADeadOneIsReplaced)
{
    StandInDsh dsh;
    ASSERT_TRUE(dsh.start());
    const QUrl base = dsh.base();
    const std::shared_ptr<DshInstance> a = runTask(DshInstances::ensure(base, instanceSurface(4001, "t1")));
    ASSERT_TRUE(a && a->mounted());
    dsh.stop();
    EXPECT_EQ(runTask(DshInstances::ensure(base, std::nullopt)), nullptr);
    EXPECT_TRUE(a->disposed());
    EXPECT_EQ(dsh.readPatch(), "[]\n") << "the dead harness's block is removed";

    ASSERT_TRUE(dsh.start());
    const std::shared_ptr<DshInstance> b = runTask(DshInstances::ensure(dsh.base(), std::nullopt));
    ASSERT_TRUE(b);
    EXPECT_NE(a, b);
    EXPECT_FALSE(b->mounted()) << "no surface, no block";

    // A harness without a version is not one.
    dsh.script(Json::parse(R"({"methods": {"host.describe": {"value": {"version": ""}}}})"));
    EXPECT_EQ(runTask(DshInstances::ensure(dsh.base(), std::nullopt)), nullptr);
}

TEST_F(DshInstanceTest, IdentifiesWithinOneAndAHalfSeconds)
{
    VirtualClock clock;
    ScopedClock use(clock);
    StandInDsh dsh(Json::parse(R"({"methods": {"host.describe": {"hang": true}}})"));
    ASSERT_TRUE(dsh.start());
    bool done = false;
    std::shared_ptr<DshInstance> instance;
    // The coroutine reaches its captures through the closure object, so the lambda has to be a
    // named local that lives as long as the task.
    auto ensuring = [&]() -> Task<void> {
        auto attaching = DshInstances::ensure(dsh.base(), std::nullopt);
        instance = co_await std::move(attaching);
        done = true;
    };
    auto running = ensuring();
    // The request has arrived, so the time limit is already counting when the clock moves. It must
    // hold at 1'499 ms and run out with the next one, at 1'500.
    ASSERT_TRUE(testsupport::spinUntil([&] { return dsh.callsOf("host.describe").size() == 1; }));
    testsupport::processEvents();
    clock.advance(1'499);
    testsupport::processEvents();
    EXPECT_FALSE(done);
    clock.advance(1);
    ASSERT_TRUE(testsupport::spinUntil([&] { return done; }));
    EXPECT_EQ(instance, nullptr);
}

// A foreign listener is reported as an exception, unlike an absent harness, which gives null;
// callers can thus say why no turn is possible. It must come before the first request and before
// the patch file is written.
TEST_F(DshInstanceTest, AListenerOfAnotherUserIsNotAttached)
{
    if (::getuid() != 0 || QStandardPaths::findExecutable("setpriv").isEmpty())
        GTEST_SKIP() << "needs root and setpriv to listen as another user";
    StandInDsh dsh(Json::object(), {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"});
    ASSERT_TRUE(dsh.start());
    EXPECT_EQ(dshListenerOwner(dsh.base()), DshListenerOwner::other);
    EXPECT_THROW(runTask(DshInstances::ensure(dsh.base(), instanceSurface(4001, "t1"))), DshForeignListenerError);
    EXPECT_TRUE(dsh.calls().isEmpty()) << "nothing is sent to another user's process";
    EXPECT_EQ(dsh.readPatch(), QString());
}

// Follows three tickets. The first is granted on joining; the third leaves while still waiting,
// and its future completes with false so that its waiter wakes up; the second gets true when the
// first leaves. The queue is idle once the holder has gone and nobody waits.
TEST(DshTurnQueueTest, OneAtATimeInArrivalOrder)
{
    DshTurnQueue queue;
    auto a = queue.join();
    auto b = queue.join();
    auto c = queue.join();
    EXPECT_TRUE(a->granted.isCompleted());
    EXPECT_FALSE(b->granted.isCompleted());
    queue.leave(c);
    EXPECT_TRUE(c->granted.isCompleted()) << "a waiting ticket can give up at once";
    EXPECT_FALSE(runTask(c->granted.future()));
    queue.leave(a);
    EXPECT_TRUE(runTask(b->granted.future()));
    queue.leave(b);
    EXPECT_FALSE(queue.busy());
}

} // namespace
