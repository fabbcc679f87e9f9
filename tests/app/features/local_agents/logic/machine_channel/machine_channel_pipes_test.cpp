// Pipe records and their file (entries that cannot be read, a file that cannot be read never
// written over, overlapping saves), the label and remark rules.
#include "app/features/local_agents/logic/machine_channel/machine_channel_pipes.h"

#include "app/l10n/app_locale.h"
#include "platform/async/fire_and_forget.h"
#include "platform/ids/ids.h"
#include "platform/secure_store/keychain_secure_store.h"
#include "platform/secure_store/memory_secure_store.h"
#include "tests/support/keyring_probe.h"
#include "tests/support/run_task.h"
#include "tests/support/temp_dir.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

using testsupport::runTask;
using testsupport::spinUntil;

namespace {

// Every id and token derives from scope plus label, so ("web", "A") gives "agt_webA" and ("", "A")
// gives "agt_A". Passing `n` replaces that stem, which the keyring test needs to keep its entries
// apart from those of other runs.
MachinePipe machinePipeOf(const QString& scope, const QString& label, const QString& n = {})
{
    const QString id = n.isEmpty() ? scope + label : n;
    MachinePipe p;
    p.ownerScope = scope;
    p.creds = {"agt_" + id, "u_" + id, "owner", "cnv_" + id, "Pipe " + label, "access-" + id, "refresh-" + id};
    p.label = label;
    return p;
}

QByteArray pipesFileBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Labels are counted per scope. The main scope holds A, B and D, so C is next even though "web"
// uses it; "web" holds only C and starts at A. With all 26 letters taken there is no label left,
// and the result is empty rather than a reused letter.
TEST(MachinePipeRules, NextLabelIsTheFirstFreeLetterOfTheScope)
{
    setActiveAppLocale(AppLocale::fromTag(u"en"));
    const QList<MachinePipe> abd{machinePipeOf("", "A"), machinePipeOf("", "B"), machinePipeOf("", "D"), machinePipeOf("web", "C")};
    EXPECT_EQ(nextPipeLabel(abd, ""), QString("C"));
    EXPECT_EQ(nextPipeLabel(abd, "web"), QString("A"));
    QList<MachinePipe> all;
    for (char c = 'A'; c <= 'Z'; ++c) all.append(machinePipeOf("", QString(QChar::fromLatin1(c))));
    EXPECT_EQ(nextPipeLabel(all, ""), std::nullopt);
    EXPECT_EQ(nextPipeLabel(all, "web"), QString("A"));
    EXPECT_EQ(machinePipeDisplayName("C"), QString("Pipe C"));
}

// A remark counts as the channel's own when it is empty, equals the nickname, or is the nickname
// followed by " · " and some label. "Pipe AB" shows that sharing a prefix with "Pipe A" is not
// enough. An empty result means no write: the remark is the owner's, or it already reads as
// wanted.
TEST(MachinePipeRules, OnlyTheChannelsOwnRemarksAreRewritten)
{
    struct Case {
        QString current, nickname, label;
        std::optional<QString> wanted;
    };
    const std::vector<Case> cases{
        {"", "Pipe A", "app", QString("Pipe A · app")},
        {"Pipe A", "Pipe A", "app", QString("Pipe A · app")},
        {"Pipe A · web", "Pipe A", "app", QString("Pipe A · app")},
        {"Pipe A · app", "Pipe A", "app", std::nullopt},
        {"My build line", "Pipe A", "app", std::nullopt},
        {"Pipe AB", "Pipe A", "app", std::nullopt},
        {"", "", "app", QString("app")},
        {"something", "", "app", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(pipeRemarkToWrite(c.current, c.nickname, c.label), c.wanted) << c.current.toStdString();
    EXPECT_EQ(pipeBannerLabel("app", QString("  Fix the login  ")), QString("app · Fix the login"));
    EXPECT_EQ(pipeBannerLabel("app", QString("   ")), QString("app"));
    EXPECT_EQ(pipeBannerLabel("app", std::nullopt), QString("app"));
}

TEST(MachinePipeStoreTest, RecordsRoundTripAndBadEntriesAreSkipped)
{
    testsupport::TempDir dir;
    MachinePipeStore store(dir.path(), std::make_shared<MemorySecureStore>());
    EXPECT_TRUE(runTask(store.loadAll()).empty());
    MachinePipe bound = machinePipeOf("", "A").withBinding("S1", "/work/app");
    runTask(store.saveOne(bound));
    runTask(store.saveOne(machinePipeOf("web", "A")));
    const MachinePipeMap all = runTask(store.loadAll());
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all.at("agt_A"), bound);
    const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ReadOther |
                                            QFileDevice::WriteOther;
    EXPECT_FALSE(QFile::permissions(store.filePath()) & others);

    const Json stored = json::parse(pipesFileBytes(store.filePath()).toStdString());
    EXPECT_EQ(stored["version"], 1);
    EXPECT_EQ(stored["pipes"]["agt_A"]["bound_session_id"], "S1");
    EXPECT_FALSE(stored["pipes"]["agt_webA"].contains("bound_session_id"));

    // Three kinds of damage: a known pipe without its label, an entry that is no object, and
    // credentials holding only an agent id. Each entry is judged alone, so the intact "agt_webA"
    // still loads.
    Json broken = stored;
    broken["pipes"]["agt_A"].erase("label");
    broken["pipes"]["agt_x"] = "not an object";
    broken["pipes"]["agt_y"] = Json{{"label", "B"}, {"creds", Json{{"agent_id", "agt_y"}}}};
    QFile f(store.filePath());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(QByteArray::fromStdString(broken.dump()));
    f.close();
    const MachinePipeMap left = runTask(store.loadAll());
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left.begin()->first, QString("agt_webA"));
}

// The JSON breaks off inside a record. Loading reports no pipes, but a save built on that empty
// result would wipe out whatever the file still holds, so saving and removing must both throw and
// leave the bytes as they were.
TEST(MachinePipeStoreTest, AFileThatCannotBeReadIsNeverWrittenOver)
{
    testsupport::TempDir dir;
    MachinePipeStore store(dir.path(), std::make_shared<MemorySecureStore>());
    QFile f(store.filePath());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("{\"version\": 1, \"pipes\": {\"agt_A\": {");
    f.close();
    const QByteArray before = pipesFileBytes(store.filePath());

    EXPECT_TRUE(runTask(store.loadAll()).empty());
    EXPECT_THROW(runTask(store.saveOne(machinePipeOf("", "B"))), MachineStoreReadError);
    EXPECT_THROW(runTask(store.remove("agt_A")), MachineStoreReadError);
    EXPECT_EQ(pipesFileBytes(store.filePath()), before);
}

// Two store objects share one file and one secure store. Twelve saves are started without waiting,
// even numbers through the first store and odd ones through the second; a save that wrote back an
// outdated copy of the file would lose a neighbour's pipe and leave fewer than twelve.
TEST(MachinePipeStoreTest, OverlappingSavesFromTwoStoresKeepEveryPipe)
{
    testsupport::TempDir dir;
    auto secure = std::make_shared<MemorySecureStore>();
    MachinePipeStore first(dir.path(), secure);
    MachinePipeStore second(dir.path(), secure);
    int done = 0;
    for (int i = 0; i < 12; ++i) {
        MachinePipeStore& store = i % 2 ? second : first;
        // The coroutine takes what it needs as parameters, which are copied into its frame.
        // Captures would live in the lambda object, which is gone at the end of the loop pass
        // while the save may still be running.
        auto save = [](MachinePipeStore* store, MachinePipe pipe, int* done) -> Task<void> {
            co_await store->saveOne(pipe);
            ++*done;
        };
        fireAndForget("test.pipe_save", save(&store, machinePipeOf("", QString(QChar::fromLatin1(char('A' + i)))), &done));
    }
    ASSERT_TRUE(spinUntil([&] { return done == 12; }));
    EXPECT_EQ(runTask(first.loadAll()).size(), 12u);
    runTask(second.remove("agt_C"));
    // Removing an id that is not stored neither throws nor changes the count: only "agt_C" goes,
    // 12 becomes 11.
    runTask(second.remove("agt_missing"));
    EXPECT_EQ(runTask(first.loadAll()).size(), 11u);
}

// Against the real Secret Service (scripts/with-keyring.sh); skipped without one.
TEST(MachinePipeStoreTest, TokensLiveInTheKeyringAndAnOlderFileLosesThemAtLoad)
{
    auto keyring = std::make_shared<KeychainSecureStore>("Halvorn.tests.pipes");
    if (const auto why = testsupport::keyringUnavailable(*keyring)) GTEST_SKIP() << *why;
    testsupport::TempDir dir;
    // The keyring outlives the temporary folder and is shared between runs, so a fresh id in each
    // key keeps one run from reading another's tokens.
    const QString id = newUuidV4();
    const MachinePipe older = machinePipeOf("", "A", "old" + id);
    const MachinePipe newer = machinePipeOf("", "B", "new" + id);
    // A file of an earlier version, tokens inside each record.
    Json record = older.toJson();
    record["creds"]["access_token"] = older.creds.accessToken.toStdString();
    record["creds"]["refresh_token"] = older.creds.refreshToken.toStdString();
    QFile f(dir.file("machine_channel_pipes.json"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray::fromStdString(Json{{"version", 1}, {"pipes", {{older.creds.agentId.toStdString(), record}}}}.dump()));
    f.close();

    MachinePipeStore store(dir.path(), keyring);
    const MachinePipeMap loaded = runTask(store.loadAll());
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(loaded.begin()->second.creds.accessToken, older.creds.accessToken);
    // Loading alone moves the tokens: they are still in the returned pipe and now in the keyring,
    // but no longer in the file, with no save asked for.
    EXPECT_FALSE(pipesFileBytes(store.filePath()).contains("access-")) << "rewritten at once";
    EXPECT_EQ(runTask(keyring->read(MachineChannelStore::refreshKeyFor(older.creds.agentId))), older.creds.refreshToken);

    runTask(store.saveOne(newer));
    const QByteArray file = pipesFileBytes(store.filePath());
    EXPECT_FALSE(file.contains(newer.creds.accessToken.toUtf8()) || file.contains(newer.creds.refreshToken.toUtf8()));
    // A new store on the same folder holds nothing in memory, so equal pipes here prove that file
    // and keyring together carry the whole record.
    const MachinePipeMap again = runTask(MachinePipeStore(dir.path(), keyring).loadAll());
    ASSERT_EQ(again.size(), 2u);
    EXPECT_EQ(again.at(newer.creds.agentId), newer);
    EXPECT_EQ(again.at(older.creds.agentId), older);

    runTask(store.remove(older.creds.agentId));
    runTask(store.remove(newer.creds.agentId));
    // Removing a pipe must take both of its keyring entries along; nothing in the file would point
    // to them afterwards.
    for (const MachinePipe& p : {older, newer})
        for (const QString& key : {MachineChannelStore::accessKeyFor(p.creds.agentId), MachineChannelStore::refreshKeyFor(p.creds.agentId)})
            EXPECT_EQ(runTask(keyring->read(key)), std::nullopt) << key.toStdString();
}

} // namespace
