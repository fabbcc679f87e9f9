/*
 * Covers the first filling of the added services list from agent bindings already stored on disk.
 * A detector reads the bindings file in the support folder, and readInitial saves what it finds to
 * the preferences. One test runs that whole path, the other calls the detector alone on an empty
 * folder.
 */
#include "app/features/local_agents/logic/runtime/added_services_seed.h"

#include "app/core/services/local_agent/local_agent_store.h"
#include "platform/prefs/preference_store.h"
#include "tests/app/features/local_agents/logic/runtime/runtime_stand_ins_fixture.h"
#include "tests/support/run_task.h"
#include "tests/support/temp_dir.h"

#include <QFile>

#include <gtest/gtest.h>

using testsupport::runTask;

namespace {

TEST(AddedServicesSeed, StoredBindingsSeedTheHostsTheRegistryResolvesOnce)
{
    testsupport::TempDir dir;
    QList<LocalAgentBinding> stored;
    // Agent ids come from the list size before each append, so they run from a0 to a5. Of the six
    // hosts, the repeated "claudecode", "claudecode#2" and the empty one add nothing to the seeded
    // list, and the rest keep the order they were stored in.
    for (const QString host : {"claudecode", "deepseek#3", "claudecode", "codex", "claudecode#2", ""})
        stored.append(standInBinding("a" + QString::number(stored.size()), host, dir.file("w")));
    QFile file(dir.file(LocalAgentStore::kFileName));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Written with the store's own encoder, so the detector meets the format it would find in use.
    file.write(LocalAgentStore::encode(stored).toUtf8());
    file.close();

    const QString support = dir.path();
    auto prefs = std::make_shared<PreferenceStore>(dir.file("prefs.ini"));
    const QList<QString> seeded = runTask(AddedLocalAgentServicesNotifier::readInitial(
        prefs, addedServicesDetector([support] { return support; },
                                     std::make_shared<const LocalAgentHosts>(LocalAgentHosts::forApplication()))));
    EXPECT_EQ(seeded, QList<QString>({"claudecode", "deepseek#3", "codex"}));
    // The result must also be saved under the notifier's key, not just returned.
    EXPECT_EQ(prefs->getStringList(AddedLocalAgentServicesNotifier::kKey),
              std::optional<QStringList>(QStringList({"claudecode", "deepseek#3", "codex"})));
}

TEST(AddedServicesSeed, NoStoredListSeedsNothing)
{
    testsupport::TempDir dir;
    const QString support = dir.path();
    auto detector = addedServicesDetector([support] { return support; });
    // A missing bindings file gives an empty list and no error.
    EXPECT_TRUE(runTask(detector()).isEmpty());
}

} // namespace
