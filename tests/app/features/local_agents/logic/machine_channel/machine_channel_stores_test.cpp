// The machine channel's files: creds (both layouts, tokens in the secure store, a bad record
// costing only itself, writes that never lose each other's entries), declarations, the state
// file's write order and the settings file's parse and edit rules.
#include "app/features/local_agents/data/machine_channel_stores.h"
#include "app/features/local_agents/logic/machine_channel/machine_channel_copy.h"
#include "app/features/local_agents/logic/machine_channel/machine_channel_settings.h"
#include "app/l10n/app_locale.h"
#include "app/l10n/app_localizations.h"
#include "platform/ids/ids.h"
#include "platform/time/clock.h"
#include "platform/secure_store/keychain_secure_store.h"
#include "platform/secure_store/memory_secure_store.h"
#include "tests/support/run_task.h"
#include "tests/support/temp_dir.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

using testsupport::runTask;

namespace {

// Runs the stores against a temporary folder and checks both sides of each: what the store
// returns, and the raw bytes or JSON on disk. Credentials are split, with identity fields in the
// file and tokens in a SecureStore under keys made from the agent id, so those tests look in both
// places. Saving rewrites a shared file, which is why several tests start overlapping saves or
// plant damaged content first. The settings tests work mostly on text in memory and hold parse and
// render to a round trip. This helper replaces the whole content, so a test can plant broken or
// older data.
void writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// Gives an empty array when the file can't be opened, so a missing file and an empty one look the
// same to the caller.
QByteArray readBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Builds a full record in which all values but the owner derive from n, so a test can tell whose
// entry it got back. Secure store lookups rely on the agent id being "agt_" + n.
MachineChannelCreds credsOf(const QString& n)
{
    return {"agt_" + n, "u_" + n, "owner", "cnv_" + n, "Nick " + n, "access-" + n, "refresh-" + n};
}

// Answers on a later turn of the event loop, as the system's store does, so that writes that
// are not chained would interleave.
class MachineYieldingStore final : public SecureStore {
public:
    Task<std::optional<QString>> read(QString key) override
    {
        // The suspension comes before the inner read, which gives other pending saves a chance to
        // run in between.
        co_await delay(0);
        Task<std::optional<QString>> reading = inner.read(key);
        co_return co_await reading;
    }
    Task<void> write(QString key, QString value) override
    {
        co_await delay(0);
        Task<void> writing = inner.write(key, value);
        co_await writing;
    }
    Task<void> remove(QString key) override
    {
        Task<void> removing = inner.remove(key);
        co_await removing;
    }
    MemorySecureStore inner;
};

// Members are initialised in the order they are declared, so the folder and the secure store must
// stay above the store that is built from them. The test keeps its own pointer to the secure store
// to look at the tokens directly.
class MachineCredsStoreTest : public ::testing::Test {
protected:
    testsupport::TempDir dir;
    std::shared_ptr<MemorySecureStore> secure = std::make_shared<MemorySecureStore>();
    MachineChannelStore store{dir.path(), secure};
};

TEST_F(MachineCredsStoreTest, TokensStayOutOfTheFile)
{
    runTask(store.saveOne("", credsOf("a")));
    runTask(store.saveOne("codex", credsOf("b")));
    const QByteArray file = readBytes(store.filePath());
    EXPECT_FALSE(file.contains("access-a"));
    EXPECT_FALSE(file.contains("refresh-b"));
    const Json root = Json::parse(file.toStdString());
    EXPECT_EQ(root["version"], 2);
    // The whole object is compared, not single fields, so a token or any other extra key written
    // to the file fails here.
    EXPECT_EQ(root["agents"][""], (Json{{"agent_id", "agt_a"}, {"user_id", "u_a"}, {"owner_id", "owner"},
                                        {"conversation_id", "cnv_a"}, {"nickname", "Nick a"}}));
    const MachineCredsList all = runTask(store.loadAll());
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0], (std::pair<QString, MachineChannelCreds>{"", credsOf("a")}));
    EXPECT_EQ(all[1].first, "codex");
    // The file holds no tokens, so this value can only have been joined in from the secure store
    // while loading.
    EXPECT_EQ(all[1].second.refreshToken, "refresh-b");
    // Neither the group nor other users may read the file; the masked permission bits must come
    // out as none.
    EXPECT_EQ(QFileInfo(store.filePath()).permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup),
              QFileDevice::Permissions());
}

TEST_F(MachineCredsStoreTest, TheOlderLayoutAndItsTokensAreReadAndMoved)
{
    // The older layout has one record under "creds", with no scope and with its tokens inline,
    // which toJson writes unless it is passed false.
    writeBytes(store.filePath(), QByteArray::fromStdString(Json{{"creds", credsOf("old").toJson()}}.dump()));
    MachineCredsList all = runTask(store.loadAll());
    ASSERT_EQ(all.size(), 1u);
    // The single older record takes the empty scope.
    EXPECT_EQ(all[0].first, "");
    EXPECT_EQ(all[0].second.accessToken, "access-old");
    // Saving a different scope is enough to move the old record. The file is rewritten with both
    // entries under "agents", and the old token leaves it for the secure store under the key of
    // its own agent id.
    runTask(store.saveOne("codex", credsOf("b")));
    const Json root = Json::parse(readBytes(store.filePath()).toStdString());
    EXPECT_EQ(root["agents"].size(), 2u);
    EXPECT_FALSE(readBytes(store.filePath()).contains("access-old"));
    EXPECT_EQ(runTask(secure->read(MachineChannelStore::accessKeyFor("agt_old"))), std::optional<QString>("access-old"));
}

TEST_F(MachineCredsStoreTest, ABadRecordCostsOnlyItself)
{
    // Two sound records surround two bad ones: an agent id that is a number, and a conversation id
    // that is empty. Both sound ones are written without tokens.
    Json agents = {{"", credsOf("a").toJson(false)},
                   {"typed", {{"agent_id", 42}, {"user_id", "u"}, {"conversation_id", "c"}}},
                   {"empty", {{"agent_id", "agt_e"}, {"user_id", "u"}, {"conversation_id", ""}}},
                   {"codex", credsOf("b").toJson(false)}};
    writeBytes(store.filePath(), QByteArray::fromStdString(Json{{"version", 2}, {"agents", agents}}.dump()));
    // Only this one token is stored. Both sound records still load, so a missing token does not
    // drop an entry.
    runTask(secure->write(MachineChannelStore::accessKeyFor("agt_a"), "access-a"));
    const MachineCredsList all = runTask(store.loadAll());
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].second.accessToken, "access-a");
    EXPECT_EQ(all[1].first, "codex");
    runTask(store.saveOne("new", credsOf("n")));
    // The two sound records and the new one: a save must work on a file that holds bad records and
    // keep the good ones.
    EXPECT_EQ(runTask(store.loadAll()).size(), 3u);
}

TEST_F(MachineCredsStoreTest, AnUnreadableFileFailsTheSaveInsteadOfBeingOverwritten)
{
    writeBytes(store.filePath(), "{\"version\": 2, \"agents\": {\"\": ");
    // Loading reports a cut-off file as no entries, which looks just like a first start. The save
    // has to tell the two apart and throw, or it would write a file with only the new entry over
    // identities that might still be recovered.
    EXPECT_TRUE(runTask(store.loadAll()).empty());
    EXPECT_THROW(runTask(store.saveOne("codex", credsOf("b"))), std::exception);
    // The bytes must be exactly as before, so the save may not touch the file before it has
    // managed to read it.
    EXPECT_EQ(readBytes(store.filePath()), "{\"version\": 2, \"agents\": {\"\": ");
}

TEST(MachineCredsOverlap, OverlappingSavesKeepEveryIdentity)
{
    testsupport::TempDir dir;
    MachineChannelStore store(dir.path(), std::make_shared<MachineYieldingStore>());
    std::vector<Task<void>> saves;
    // All eight calls are made before the first one is run to its end. A save that read the file
    // before an earlier one had written it would put back a list without that entry, and the final
    // count would be below eight.
    for (int i = 0; i < 8; ++i) saves.push_back(store.saveOne("s" + QString::number(i), credsOf(QString::number(i))));
    for (Task<void>& t : saves) runTask(std::move(t));
    EXPECT_EQ(runTask(store.loadAll()).size(), 8u);
}

// Runs against the real Secret Service under scripts/with-keyring.sh; skipped without one.
TEST(MachineCredsKeyring, TokensLiveInTheSecretServiceOnly)
{
    // Without a bus address the session bus is not asked for at all; the null pointer then leads
    // to the skip below.
    QDBusConnectionInterface* bus =
        qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS") ? nullptr : QDBusConnection::sessionBus().interface();
    if (!bus || !bus->isServiceRegistered("org.freedesktop.secrets"))
        GTEST_SKIP() << "no Secret Service; run under scripts/with-keyring.sh";
    testsupport::TempDir dir;
    auto keyring = std::make_shared<KeychainSecureStore>("Halvorn.tests");
    MachineChannelStore store(dir.path(), keyring);
    // The keyring outlives the test, so a fresh id keeps the keys of this run apart from anything
    // stored before.
    const QString id = newUuidV4();
    runTask(store.saveOne("", credsOf(id)));
    EXPECT_FALSE(readBytes(store.filePath()).contains("access-" + id.toUtf8()));
    EXPECT_EQ(runTask(keyring->read(MachineChannelStore::accessKeyFor("agt_" + id))), std::optional<QString>("access-" + id));
    // A second store on the same folder has nothing in memory from the save, so what it loads must
    // come from the file and the keyring.
    MachineChannelStore again(dir.path(), keyring);
    const MachineCredsList all = runTask(again.loadAll());
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].second.refreshToken, "refresh-" + id);
    // Both entries are removed by hand, since deleting the temporary folder does not reach the
    // keyring.
    runTask(keyring->remove(MachineChannelStore::accessKeyFor("agt_" + id)));
    runTask(keyring->remove(MachineChannelStore::refreshKeyFor("agt_" + id)));
}

TEST(MachineDeclarations, RecordsAndVocabularies)
{
    testsupport::TempDir dir;
    MachineServiceDeclarationStore store(dir.path());
    MachineServiceDeclaration d;
    d.scope = "codex";
    d.serviceId = "machine-channel#2";
    d.workdir = "/srv/app";
    d.name = "Codex";
    d.conversationId = "cnv_1";
    runTask(store.saveOne(d));
    const Json written = Json::parse(readBytes(store.filePath()).toStdString());
    // The complete object is compared, so the fields left unset in the declaration must not appear
    // in the file.
    EXPECT_EQ(written["services"]["codex"], (Json{{"scope", "codex"}, {"service_id", "machine-channel#2"},
                                                  {"workdir", "/srv/app"}, {"name", "Codex"}, {"conversation_id", "cnv_1"}}));
    ASSERT_EQ(runTask(store.loadAll()).size(), 1u);
    // A record without a service id is refused. The next line shows that native_service_id is
    // accepted in its place, and that scope and name may be missing.
    EXPECT_FALSE(MachineServiceDeclaration::fromJson({{"workdir", "/x"}, {"conversation_id", "c"}}));
    EXPECT_TRUE(MachineServiceDeclaration::fromJson({{"workdir", "/x"}, {"conversation_id", "c"}, {"native_service_id", "n"}}));

    // Entries are trimmed before duplicates are dropped, so " opus " merges with "opus". Empty
    // text goes, the number 7 becomes text, and a word of 33 characters is too long to keep.
    EXPECT_EQ(sanitizeMachineVocabulary(Json::array({"opus", " opus ", "", 7, std::string(33, 'x')})),
              (QStringList{"opus", "7"}));
    Json thirty = Json::array();
    for (int i = 0; i < 30; ++i) thirty.push_back("m" + std::to_string(i));
    // The list is capped at 24 of the 30 distinct words.
    EXPECT_EQ(sanitizeMachineVocabulary(thirty).size(), 24);
    // Anything but an array gives an empty list; a single string is not taken as a list of one.
    EXPECT_TRUE(sanitizeMachineVocabulary("opus").isEmpty());
}

// The state file must end with the content of the last save call, whatever the timing, and reading
// must cope with leftovers and a wrong shape.
TEST(MachineStateStore, WritesLandInOrderAndWhole)
{
    testsupport::TempDir dir;
    MachineChannelStateStore store(dir.path());
    std::vector<Task<void>> writes;
    for (int i = 0; i < 5; ++i) writes.push_back(store.save(Json{{"version", 1}, {"n", i}}));
    // Waits for the queued writes as a whole before the separate tasks are collected. The last
    // value saved, 4, must be the one on disk.
    runTask(store.idle());
    for (Task<void>& t : writes) runTask(std::move(t));
    EXPECT_EQ(store.load()["n"], 4);
    // A write cut short leaves only its temporary file; the state read is the previous one.
    writeBytes(store.filePath() + ".tmp-cut", "{\"version\": 1, \"n\":");
    EXPECT_EQ(store.load()["n"], 4);
    // Valid JSON of the wrong kind: an array is read as an empty object, so callers can go on
    // looking up keys.
    writeBytes(store.filePath(), "[1]");
    EXPECT_EQ(store.load(), Json::object());
}

TEST(MachineSettings, TheTemplateOfEveryLanguageParsesBackClean)
{
    for (const char* tag : {"es", "ja", "ko", "zh", "zh-Hant", "en"}) {
        setActiveAppLocale(AppLocale::fromTag(QString::fromLatin1(tag)));
        const QString text = machineChannelSettingsTemplate(MachineChannelSettingsCopy{});
        const MachineChannelSettings s = MachineChannelSettings::parse(text);
        // The tag is added to the messages because the loop runs the same checks for six
        // languages, and a failure would not show which one broke.
        EXPECT_FALSE(s.hasIssues()) << tag;
        EXPECT_TRUE(s.remotePrompts && s.ownerMessages && s.pipeCreateAsk && s.remoteSession) << tag;
        EXPECT_EQ(s.reportInterval, std::chrono::minutes(30)) << tag;
        EXPECT_EQ(s.pipeMax, 3) << tag;
        // Rendering must give the template back character for character, so loading and saving
        // can't change text the owner has not edited.
        EXPECT_EQ(s.render(), text) << tag;
        int settingLines = 0;
        for (const QString& line : s.lines) settingLines += line.startsWith("- ") ? 1 : 0;
        // Counts the lines that start with a dash and a space. A translation that loses a setting,
        // or adds a bullet to its prose, changes the number from six.
        EXPECT_EQ(settingLines, 6) << tag;
    }
}

TEST(MachineSettings, ParseRules)
{
    // One settings line, a check on the parsed result and whether the line must be reported. A
    // refused value leaves the default in force, so the bad rows check for the default.
    struct Case {
        const char* line;
        std::function<bool(const MachineChannelSettings&)> holds;
        bool issue;
    };
    using S = MachineChannelSettings;
    // A bare number means minutes, and units ignore case, so 2 HOURS is 120. Compound, zero and
    // negative intervals are refused and leave 30. The pipe limit accepts 26 but neither 0 nor 27.
    // A full-width colon, a star as the bullet and Chinese words are valid, a trailing note after
    // a value is not, and prose with a colon is no setting.
    const std::vector<Case> cases{
        {"- report-interval: 45", [](const S& s) { return s.reportInterval == std::chrono::minutes(45); }, false},
        {"- report-interval: 2 HOURS", [](const S& s) { return s.reportInterval == std::chrono::minutes(120); }, false},
        {"- report-interval: 1h30m", [](const S& s) { return s.reportInterval == std::chrono::minutes(30); }, true},
        {"- report-interval: 0m", [](const S& s) { return s.reportInterval == std::chrono::minutes(30); }, true},
        {"- report-interval: -5m", [](const S& s) { return s.reportInterval == std::chrono::minutes(30); }, true},
        {"- report-interval: off", [](const S& s) { return !s.reportInterval; }, false},
        {"- report-interval: 关", [](const S& s) { return !s.reportInterval; }, false},
        {"* Remote-Prompts：否", [](const S& s) { return !s.remotePrompts; }, false},
        {"- remote-prompts: maybe", [](const S& s) { return s.remotePrompts; }, true},
        {"- owner-messages: off # note", [](const S& s) { return s.ownerMessages; }, true},
        {"- pipe-max: 27", [](const S& s) { return s.pipeMax == 3; }, true},
        {"- pipe-max: 0", [](const S& s) { return s.pipeMax == 3; }, true},
        {"- pipe-max: 26", [](const S& s) { return s.pipeMax == 26; }, false},
        {"- pipe-create: 允许", [](const S& s) { return !s.pipeCreateAsk; }, false},
        {"Some prose: with a colon", [](const S& s) { return s.remotePrompts; }, false},
    };
    for (const Case& c : cases) {
        const QString text = QString("# Title\n") + QString::fromUtf8(c.line) + "\n";
        const S s = S::parse(text);
        EXPECT_TRUE(c.holds(s)) << c.line;
        EXPECT_EQ(s.hasIssues(), c.issue) << c.line;
        if (c.issue) EXPECT_EQ(s.issues[0], (MachineChannelSettingsIssue{1, QString::fromUtf8(c.line)})) << c.line;
        // Refused lines are kept too, so a typing mistake by the owner is never deleted by a
        // render.
        EXPECT_EQ(s.render(), text) << c.line;
    }
    // Windows line ends are normalised to a plain newline, the one change the render makes to the
    // text here.
    EXPECT_EQ(S::parse("a\r\nb").render(), "a\nb");
    EXPECT_EQ(S::parse("").render(), "\n");
}

TEST(MachineSettings, SetValueEditsTheLineInForce)
{
    // With the key on two lines the later valid one is in force; turning it off must change it.
    const MachineChannelSettings two = MachineChannelSettings::parse("- owner-messages: off\n- owner-messages: on\n");
    EXPECT_TRUE(two.ownerMessages);
    // Returns a changed copy and leaves the original as it was. Editing the first line instead
    // would have no effect, because the second would still say on.
    const MachineChannelSettings off = two.setValue("owner-messages", "off");
    EXPECT_FALSE(off.ownerMessages);
    EXPECT_EQ(off.render(), "- owner-messages: off\n- owner-messages: off\n");

    // The indent, the star, the spelling of the key and the spaces before the value survive the
    // edit; only the value changes and the trailing blanks go.
    EXPECT_EQ(MachineChannelSettings::parse("  * Owner-Messages:  on  \n").setValue("owner-messages", "off").render(),
              "  * Owner-Messages:  off\n");
    // A key that is not in the text is added at the end after one blank line. An empty text gets
    // no blank line, and a text without a final newline stays without one.
    EXPECT_EQ(MachineChannelSettings::parse("# T\nprose\n").setValue("pipe-max", "5").render(), "# T\nprose\n\n- pipe-max: 5\n");
    EXPECT_EQ(MachineChannelSettings::parse("").setValue("pipe-max", "5").render(), "- pipe-max: 5\n");
    EXPECT_EQ(MachineChannelSettings::parse("- pipe-max: 5").setValue("pipe-create", "allow").render(),
              "- pipe-max: 5\n\n- pipe-create: allow");
}

TEST(MachineSettings, FilesAreNamedAfterTheAgentId)
{
    testsupport::TempDir dir;
    MachineChannelSettingsStore store(dir.path());
    // The dot and the hash both become underscores in the file name.
    EXPECT_EQ(store.fileFor("agt_a.b#c"), dir.file("machine_channel/agt_a_b_c.md"));
    // Loading for an agent without a file creates one with clean content, which the existence
    // check below confirms.
    const MachineChannelSettings loaded = runTask(store.load("agt_1", MachineChannelSettingsCopy{}));
    EXPECT_FALSE(loaded.hasIssues());
    EXPECT_TRUE(QFile::exists(store.fileFor("agt_1")));
    runTask(store.save("agt_1", "- remote-prompts: off\n"));
    // The saved text now wins: a file that exists is read and not replaced by the template.
    EXPECT_FALSE(runTask(store.load("agt_1", MachineChannelSettingsCopy{})).remotePrompts);
}

} // namespace
