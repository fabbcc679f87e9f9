// The per-user dismissals in the preference file: group announcement revisions, agent plug-in
// update versions, and what a damaged or foreign value reads as.
#include "app/core/providers/preferences/dismissal_prefs.h"

#include "platform/log/logger.h"
#include "platform/prefs/preference_store.h"
#include "tests/support/run_task.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

namespace {

// Counts the writes that reach the file.
class CountingAgentPrefs : public AgentPluginUpdatePrefs {
public:
    // The wrapped preferences use the same PreferenceStore as the test, so a forwarded write can
    // be checked by loading through that store.
    explicit CountingAgentPrefs(std::shared_ptr<PreferenceStore> prefs) : inner_(std::move(prefs)) {}
    DismissedVersions load(const QString& userId) override { return inner_.load(userId); }
    void setDismissed(const QString& userId, const QString& agentId, const QString& version) override
    {
        // Counted before the call is forwarded, so a write that throws would still be included.
        ++writes;
        inner_.setDismissed(userId, agentId, version);
    }
    int writes = 0;

private:
    SharedPreferencesAgentPluginUpdatePrefs inner_;
};

// Collects printed log lines for as long as it lives and then puts the earlier hook back. The hook
// captures `this`, so the object has to stay where it was built. `lines` is declared before
// `previous_` and is therefore already constructed when the hook goes in.
class PrintCapture {
public:
    PrintCapture() : previous_(setPrintHook([this](const std::string& line) { lines << QString::fromStdString(line); })) {}
    ~PrintCapture() { setPrintHook(previous_); }
    QStringList lines;

private:
    PrintHook previous_;
};

} // namespace

// Runs dismissals through a notifier, then looks at the file with separate stores so that values
// held only in memory cannot pass.
TEST(GroupAnnouncementPrefsTest, OnlyALargerRevisionIsStoredPerUserInThePreferencesFile)
{
    testsupport::TempDir dir;
    const QString file = dir.path() + "/preferences.ini";
    auto prefs = std::make_shared<PreferenceStore>(file);
    auto store = std::make_shared<SharedPreferencesGroupAnnouncementPrefs>(prefs);
    {
        GroupAnnouncementPrefsNotifier notifier(store, "u1");
        notifier.dismiss("g1", 3);
        // Only a revision above the known one counts. 2 is below the 3 just stored for g1, and 0
        // is not above the 0 that a group without an entry reads as, so g2 gets no entry at all.
        notifier.dismiss("g1", 2);
        notifier.dismiss("g2", 0);
        notifier.dismiss("g3", 1);
        EXPECT_EQ(notifier.dismissedRevision("g1"), 3);
        EXPECT_EQ(notifier.dismissedRevision("g2"), 0);
    }
    // A new store over the same file: what the user dismissed, and nothing for another user.
    PreferenceStore reread(file);
    const Json stored = Json::parse(reread.getString("group_announcement_dismissed:u1").value_or("").toStdString());
    // Both sides are parsed, so spacing in the stored text does not matter. g2 is absent rather
    // than stored as 0.
    EXPECT_EQ(stored, Json::parse(R"({"g1":3,"g3":1})"));
    auto again = std::make_shared<SharedPreferencesGroupAnnouncementPrefs>(std::make_shared<PreferenceStore>(file));
    EXPECT_EQ(GroupAnnouncementPrefsNotifier(again, "u1").dismissedRevision("g1"), 3);
    EXPECT_TRUE(again->loadDismissed("u2").isEmpty());
    GroupAnnouncementPrefsNotifier signedOut(again, "");
    signedOut.dismiss("g1", 9);
    // A dismissal without a signed-in user must not leave an entry under the bare key prefix,
    // which would belong to nobody.
    EXPECT_FALSE(PreferenceStore(file).containsKey("group_announcement_dismissed:"));

    // A damaged value reads as empty and is replaced by the next dismissal.
    prefs->setString("group_announcement_dismissed:u3", "{not json");
    // `store` shares `prefs`, so it sees the damaged text set just above without reopening the
    // file.
    GroupAnnouncementPrefsNotifier damaged(store, "u3");
    EXPECT_TRUE(damaged.state().isEmpty());
    damaged.dismiss("g1", 1);
    EXPECT_EQ(store->loadDismissed("u3").value("g1"), 1);
}

TEST(GroupAnnouncementPrefsTest, ARevisionBelowTheStoredOneChangesNothingAndALargerOneIsStored)
{
    testsupport::TempDir dir;
    auto prefs = std::make_shared<PreferenceStore>(dir.file("prefs.ini"));
    // Three kinds of value in one map: a plain integer, a fraction and a null. None of them makes
    // the load fail.
    prefs->setString("group_announcement_dismissed:u1", R"({"g1":5,"g2":2.7,"g3":null})");
    auto store = std::make_shared<SharedPreferencesGroupAnnouncementPrefs>(prefs);
    GroupAnnouncementPrefsNotifier notifier(store, "u1");
    EXPECT_EQ(notifier.dismissedRevision("g2"), 2) << "a number is cut to an integer";
    // A null entry is kept and reads as 0. The revision alone could not show this, because a group
    // with no entry also gives 0.
    EXPECT_TRUE(notifier.state().contains("g3"));
    EXPECT_EQ(notifier.dismissedRevision("g3"), 0);
    // 3 is below the loaded 5, so the stored entry stays at 5; the 6 that follows is larger and
    // replaces it.
    notifier.dismiss("g1", 3);
    EXPECT_EQ(store->loadDismissed("u1").value("g1"), 5);
    notifier.dismiss("g1", 6);
    EXPECT_EQ(notifier.dismissedRevision("g1"), 6);
    // Reads through a new store on the same file, which shows that the 6 was written and not just
    // kept by `prefs`.
    EXPECT_EQ(SharedPreferencesGroupAnnouncementPrefs(std::make_shared<PreferenceStore>(dir.file("prefs.ini"))).loadDismissed("u1").value("g1"), 6);
}

TEST(GroupAnnouncementPrefsTest, ForeignOrDamagedValuesLoadEmptyAndOnlyUnreadableTextIsLogged)
{
    struct Case {
        const char* name;
        QString stored;
        bool logged;
    };
    // Valid JSON of the wrong shape and empty text count as nothing stored and stay silent. Text
    // that does not parse, or an entry that is not a number, is logged. One bad entry discards the
    // whole map: with g1 as the text "5", the valid 3 for g2 is lost too.
    const std::vector<Case> cases = {
        {"a JSON array", "[1,2]", false},
        {"empty text", "", false},
        {"no JSON", "{not json", true},
        {"a value that is no number", R"({"g1":"5","g2":3})", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir dir;
        auto prefs = std::make_shared<PreferenceStore>(dir.file("prefs.ini"));
        prefs->setString("group_announcement_dismissed:u1", c.stored);
        // Installed after the value is stored, so only lines printed from here on are captured.
        PrintCapture printed;
        EXPECT_TRUE(SharedPreferencesGroupAnnouncementPrefs(prefs).loadDismissed("u1").isEmpty());
        // The filter includes the user id, and a failed load must log exactly one such line.
        EXPECT_EQ(printed.lines.filter("[ann_prefs] load failed for u1: ").size(), c.logged ? 1 : 0) << printed.lines.join("\n").toStdString();
    }
}

TEST(AgentPluginUpdatePrefsTest, OnlyTextEntriesLoadAndTheSameVersionIsWrittenOnce)
{
    testsupport::TempDir dir;
    auto prefs = std::make_shared<PreferenceStore>(dir.file("prefs.ini"));
    // Only a1 holds text. The number for a2 and the null for a3 are skipped one by one without
    // spoiling a1, unlike the announcement map, where one bad entry empties everything.
    prefs->setString("agent_plugin_update_dismissed:u1", R"({"a1":"1.2.0","a2":3,"a3":null})");
    auto store = std::make_shared<CountingAgentPrefs>(prefs);
    AgentPluginUpdatePrefsNotifier notifier(store, "u1");
    EXPECT_EQ(notifier.state(), DismissedVersions({{"a1", "1.2.0"}}));
    testsupport::runTask(notifier.dismiss("a2", "2.0.0"));
    testsupport::runTask(notifier.dismiss("a2", "2.0.0"));
    testsupport::runTask(notifier.dismiss("a3", ""));
    // Of the three dismissals only the first writes: the second repeats a version that is already
    // dismissed, and the third carries no version.
    EXPECT_EQ(store->writes, 1);
    // The write stores the whole map again: a1 survives, a2 is now text instead of the number 3,
    // and a3 does not come back.
    EXPECT_EQ(SharedPreferencesAgentPluginUpdatePrefs(prefs).load("u1"), DismissedVersions({{"a1", "1.2.0"}, {"a2", "2.0.0"}}));

    AgentPluginUpdatePrefsNotifier signedOut(store, "");
    testsupport::runTask(signedOut.dismiss("a4", "1.0.0"));
    EXPECT_EQ(store->writes, 1) << "signed out, nothing is written";
    EXPECT_EQ(blockedChatIdsPrefsKey("u1"), "blocked_chat_ids:u1");
}
