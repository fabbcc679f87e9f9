/*
 * Pins down the registry of agent services: the built-in hosts with their order and flags, and the
 * ways to reach a host by id, by declared program name or through a stored configuration. Expected
 * values sit in tables that a loop compares with the registry's answers. Instance ids such as
 * "deepseek#3" run through the tests: they are minted against the ids already taken, looked up as
 * hosts of their own, and given the name stored under the same id.
 */
#include "app/core/services/local_agent/local_agent_hosts.h"

#include "app/core/services/local_agent/api_model_host.h"
#include "app/core/services/local_agent/host_checkup.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Each test builds its own fixture, so its store points at a fresh temporary folder. support must
// stay declared before hosts: members are built in that order, and the store takes its path from
// the folder.
class HostRegistry : public ::testing::Test {
protected:
    QTemporaryDir support;
    LocalAgentHosts hosts = LocalAgentHosts::withStore(ApiServiceStore(support.path(), nullptr));

    // A null host becomes "<absent>", so a table can list found and missing hosts in one column
    // and a mismatch prints readably.
    static QString idOf(const LocalAgentHosts::HostPtr& host) { return host ? host->id() : QString("<absent>"); }
    // Keeps the order of the list, which the comparisons rely on. Entries are used without a null
    // check, so a lookup that may fail belongs in idOf.
    static QStringList idsOf(const QList<LocalAgentHosts::HostPtr>& list)
    {
        QStringList ids;
        for (const auto& host : list) ids << host->id();
        return ids;
    }
};

TEST_F(HostRegistry, BuiltInsInRegistryOrderWithTheirFlags)
{
    struct Row {
        const char* id;
        const char* name;
        LocalAgentServiceKind kind;
        LocalAgentServiceCredit credit;
        bool instances;
        bool withholdsPageReader;
    };
    // Rows are matched by position, not by id, so the order is part of what is checked. A new
    // built-in needs its row at the same index.
    const Row rows[] = {
        {"claudecode", "Claude Code", LocalAgentServiceKind::proprietaryCli, LocalAgentServiceCredit::subscription,
         false, true},
        {"codex", "ChatGPT", LocalAgentServiceKind::openSourceCli, LocalAgentServiceCredit::subscription, false, false},
        {"hermes", "Hermes", LocalAgentServiceKind::openSourceCli, LocalAgentServiceCredit::ownIdentity, false, false},
        {"deepseek_harness", "DeepSeek Harness", LocalAgentServiceKind::openSourceCli, LocalAgentServiceCredit::ownApiKey,
         false, true},
        {"machine-channel", "Device Channel", LocalAgentServiceKind::channelAgent, LocalAgentServiceCredit::ownIdentity,
         true, false},
        {"deepseek", "DeepSeek", LocalAgentServiceKind::modelApi, LocalAgentServiceCredit::ownApiKey, true, false},
        {"openai_compatible", "OpenAI API", LocalAgentServiceKind::modelApi, LocalAgentServiceCredit::anyEndpoint,
         true, false},
        {"ollama", "Ollama", LocalAgentServiceKind::localModel, LocalAgentServiceCredit::offlineFree, true, false},
    };
    // This has to stop the test on a mismatch, because the loop indexes rows with the position in
    // the registry and would run past its end.
    ASSERT_EQ(hosts.builtIns().size(), std::size(rows));
    for (qsizetype i = 0; i < hosts.builtIns().size(); ++i) {
        const auto& host = hosts.builtIns()[i];
        const Row& row = rows[i];
        EXPECT_EQ(host->id(), QString(row.id));
        EXPECT_EQ(host->displayName(), QString(row.name)) << row.id;
        EXPECT_EQ(host->serviceKind(), row.kind) << row.id;
        EXPECT_EQ(host->serviceCredit(), row.credit) << row.id;
        EXPECT_EQ(host->allowsInstances(), row.instances) << row.id;
        // Only the harness's relay connects with the listing token.
        EXPECT_EQ(host->usesListingToken(), QString(row.id) == "deepseek_harness") << row.id;
        EXPECT_EQ(host->withholdsPageReader(), row.withholdsPageReader) << row.id;
    }
    // The indexes follow the table: 0 is claudecode, 1 codex, 2 hermes and 3 deepseek_harness.
    // Reordering the rows means changing these numbers as well.
    EXPECT_EQ(hosts.builtIns()[0]->subscriptionName(), QString("Claude"));
    EXPECT_EQ(hosts.builtIns()[1]->subscriptionName(), QString("ChatGPT"));
    EXPECT_EQ(hosts.builtIns()[2]->subscriptionName(), std::nullopt);
    EXPECT_EQ(hosts.builtIns()[3]->subscriptionName(), std::nullopt);
    // Hermes is reached through a stored binding only.
    EXPECT_EQ(idsOf(hosts.offerableLocalAgentHosts()),
              QStringList({"claudecode", "codex", "deepseek_harness", "deepseek", "openai_compatible", "ollama"}));
    // Extra abilities are separate interfaces found by a cast on the registered object: codex and
    // the harness must offer CheckupHost, codex and hermes StagedProbeHost.
    EXPECT_NE(dynamic_cast<const CheckupHost*>(hosts.builtIns()[1].get()), nullptr);
    EXPECT_NE(dynamic_cast<const CheckupHost*>(hosts.builtIns()[3].get()), nullptr);
    EXPECT_NE(dynamic_cast<const StagedProbeHost*>(hosts.builtIns()[1].get()), nullptr);
    EXPECT_NE(dynamic_cast<const StagedProbeHost*>(hosts.builtIns()[2].get()), nullptr);
}

TEST_F(HostRegistry, LookupByServiceId)
{
    // An id with a number resolves when its adapter is known and allows instances, and the host
    // then carries the full id. So "deepseek#3" is found, "codex#2" fails because codex takes no
    // instances, and "nosuch#2" fails for want of an adapter.
    const std::pair<const char*, const char*> cases[] = {
        {"claudecode", "claudecode"}, {"deepseek#3", "deepseek#3"}, {"ollama#2", "ollama#2"},
        {"codex", "codex"},           {"codex#2", "<absent>"},      {"hermes", "hermes"},
        {"claudecode#2", "<absent>"}, {"nosuch#2", "<absent>"},     {"nosuch", "<absent>"},
        {"", "<absent>"},             {"#2", "<absent>"},         {"machine-channel#2", "machine-channel#2"},
    };
    for (const auto& [id, expected] : cases) EXPECT_EQ(idOf(hosts.localAgentHostById(id)), QString(expected)) << id;

    // Apart from its id, the instance looks like the built-in: the same display name and brand,
    // without the number.
    const auto instance = hosts.localAgentHostById("deepseek#3");
    ASSERT_TRUE(instance);
    EXPECT_EQ(instance->displayName(), "DeepSeek");
    const auto* model = dynamic_cast<const ApiModelHost*>(instance.get());
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->kind(), ApiServiceKind::vendor);
    EXPECT_EQ(instance->brandAsset(), QString("assets/brands/deepseek.svg"));
}

TEST_F(HostRegistry, MintsTheFirstFreeNumber)
{
    // The bare id is the first slot and numbering goes on at 2. With "deepseek" and "deepseek#3"
    // taken, the gap at 2 is filled instead of moving on to 4. Ids of other adapters take up no
    // slot.
    EXPECT_EQ(LocalAgentHosts::mintServiceInstanceId("deepseek", {}), "deepseek");
    EXPECT_EQ(LocalAgentHosts::mintServiceInstanceId("deepseek", {"deepseek", "deepseek#2"}), "deepseek#3");
    EXPECT_EQ(LocalAgentHosts::mintServiceInstanceId("deepseek", {"deepseek", "deepseek#3"}), "deepseek#2");
    EXPECT_EQ(LocalAgentHosts::mintServiceInstanceId("ollama", {"deepseek"}), "ollama");
}

TEST_F(HostRegistry, ResolvesDeclaredProgramNames)
{
    // Case, spaces, hyphens and underscores do not count, so "Claude-Code" and "CLAUDE_code" both
    // reach claudecode. A name made of separators alone matches nothing. "ollama", "deepseek" and
    // "hermes" find no host here, although a lookup by id knows them.
    const std::pair<const char*, const char*> cases[] = {
        {"Claude-Code", "claudecode"}, {"claude code", "claudecode"}, {"CLAUDE_code", "claudecode"},
        {"claudecode", "claudecode"},  {"ollama", "<absent>"},        {"deepseek", "<absent>"},
        {"hermes", "<absent>"},        {"codex", "codex"},           {"DeepSeek Harness", "deepseek_harness"},           {"Codex", "codex"},
        {" - _", "<absent>"},          {"", "<absent>"},
    };
    for (const auto& [name, expected] : cases)
        EXPECT_EQ(idOf(hosts.resolveNativeHost(name)), QString(expected)) << name;
}

TEST_F(HostRegistry, ServicesCarryTheNameOfTheirConfiguration)
{
    // A configured name is trimmed, so "  Work gateway " shows as "Work gateway". One of spaces
    // alone counts as unset and gives way to the host's own name, as does a missing configuration.
    LocalAgentHosts::ServiceConfigs configs;
    ApiServiceConfig named;
    named.displayName = "  Work gateway ";
    configs.put("openai_compatible#2", named);
    ApiServiceConfig blank;
    blank.displayName = "   ";
    configs.put("ollama", blank);

    EXPECT_EQ(hosts.localAgentServiceById("openai_compatible#2", configs)->displayName(), "Work gateway");
    EXPECT_EQ(hosts.localAgentServiceById("ollama", configs)->displayName(), "Ollama");
    EXPECT_EQ(hosts.localAgentServiceById("deepseek#4", configs)->displayName(), "DeepSeek");
    EXPECT_EQ(hosts.localAgentServiceById("claudecode", configs)->displayName(), "Claude Code");
    EXPECT_EQ(hosts.localAgentServiceById("claudecode#2", configs), nullptr);
    EXPECT_EQ(hosts.localAgentServiceById("machine-channel#2", configs)->displayName(), "Device Channel");
    EXPECT_EQ(hosts.localAgentServiceById("machine-channel#2", configs)->id(), "machine-channel#2");

    // "gone#2" resolves to no host and is dropped without leaving a null entry; the others keep
    // the order of the ids, not that of the registry.
    const QStringList ids{"ollama", "gone#2", "claudecode", "openai_compatible#2"};
    EXPECT_EQ(idsOf(hosts.localAgentServices(ids, configs)),
              QStringList({"ollama", "claudecode", "openai_compatible#2"}));
    // A service needs an explicit true to be listed: ollama is recorded as false and claudecode
    // has no entry, so both fall away.
    const QHash<QString, bool> readiness{{"ollama", false}, {"openai_compatible#2", true}};
    EXPECT_EQ(idsOf(hosts.readyServices(ids, configs, readiness)), QStringList({"openai_compatible#2"}));
}

TEST(DeviceHostname, DropsTheLocalSuffixOnly)
{
    EXPECT_EQ(LocalAgentHosts::withoutLocalSuffix("studio.local"), "studio");
    EXPECT_EQ(LocalAgentHosts::withoutLocalSuffix("studio.lan"), "studio.lan");
    EXPECT_EQ(LocalAgentHosts::withoutLocalSuffix("studio"), "studio");
    // The real host name differs from machine to machine, so its ending is all that can be
    // checked.
    EXPECT_FALSE(LocalAgentHosts::deviceHostname().endsWith(".local"));
}

} // namespace
