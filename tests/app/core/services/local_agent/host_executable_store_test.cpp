/*
 * Exercises a store that keeps two maps from host name to executable path, one set by hand and one
 * remembered, each as JSON text under its own preference key. The tests write raw values through
 * the same preference object that the store uses, to see how it reads damaged data and what it
 * writes back. Each test starts with a new preference file in a temporary directory.
 */
#include "app/core/services/local_agent/host_executable_store.h"

#include "platform/prefs/preference_store.h"
#include "tests/support/run_task.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

using testsupport::runTask;

namespace {

class HostExecutableStoreTest : public ::testing::Test {
protected:
    testsupport::TempDir dir;
    std::shared_ptr<PreferenceStore> prefs = std::make_shared<PreferenceStore>(dir.file("prefs.ini"));
    // Depends on prefs, which in turn needs dir, so the three members have to stay in this order.
    HostExecutableStore store{prefs};
};

TEST_F(HostExecutableStoreTest, CorruptEntriesReadEmptyAndAreReplacedOnTheNextWrite)
{
    // Valid JSON that is not an object is treated like broken text: both read as an empty map.
    for (const char* corrupt : {"not json", "[1,2]", "\"text\"", ""}) {
        prefs->setString(HostExecutableStore::kManualKey, corrupt);
        EXPECT_TRUE(store.readEntry(HostExecutableStore::kManualKey).isEmpty()) << corrupt;
    }
    // A value of the wrong preference type must also read as empty. It stays in place until the
    // rememberPath call below replaces it.
    prefs->setInt(HostExecutableStore::kRememberedKey, 7);
    EXPECT_EQ(runTask(store.pathsFor("codex")), HostExecutablePaths{});

    // Entries are filtered one by one: the number and the null are dropped, and the string beside
    // them survives.
    prefs->setString(HostExecutableStore::kManualKey, R"({"codex":"/bin/codex","n":3,"x":null})");
    EXPECT_EQ(store.readEntry(HostExecutableStore::kManualKey), (QMap<QString, QString>{{"codex", "/bin/codex"}}));

    runTask(store.rememberPath("deepseek_harness", "/opt/dsh"));
    EXPECT_EQ(prefs->getString(HostExecutableStore::kRememberedKey), QString(R"({"deepseek_harness":"/opt/dsh"})"));
}

TEST_F(HostExecutableStoreTest, AnEmptyPathRemovesTheManualEntry)
{
    runTask(store.setManualPath("codex", QString("/usr/bin/codex")));
    EXPECT_EQ(runTask(store.manualPath("codex")), QString("/usr/bin/codex"));
    // An empty string removes the entry just as nullopt does further down, so an empty path is not
    // stored.
    runTask(store.setManualPath("codex", QString("")));
    EXPECT_EQ(runTask(store.manualPath("codex")), std::nullopt);
    runTask(store.setManualPath("codex", QString("/usr/bin/codex")));
    runTask(store.setManualPath("codex", std::nullopt));
    EXPECT_EQ(runTask(store.pathsFor("codex")), HostExecutablePaths{});
}

TEST_F(HostExecutableStoreTest, TwoWritesForDifferentHostsAtOnceBothLand)
{
    // Both tasks are created before either is run to its end. They change the same stored map, so
    // if each wrote back a copy read before the other's change, one host would be lost.
    auto a = store.setManualPath("codex", QString("/a/codex"));
    auto b = store.setManualPath("deepseek_harness", QString("/b/dsh"));
    runTask(std::move(a));
    runTask(std::move(b));
    runTask(store.rememberPath("codex", "/r/codex"));
    EXPECT_EQ(runTask(store.pathsFor("codex")), (HostExecutablePaths{QString("/a/codex"), QString("/r/codex")}));
    EXPECT_EQ(runTask(store.manualPath("deepseek_harness")), QString("/b/dsh"));
    // The path set by hand for this host must not show up as a remembered one.
    EXPECT_EQ(runTask(store.rememberedPath("deepseek_harness")), std::nullopt);
}

} // namespace
