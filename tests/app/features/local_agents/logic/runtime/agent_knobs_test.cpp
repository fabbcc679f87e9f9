/*
 * Checks which models and efforts the owner may choose from for each kind of agent host. The
 * choices are resolved from up to three inputs: the stored service config, the host itself and, if
 * given, a live model catalogue. A table pairs each combination with the full expected vocabulary,
 * so a source that leaks into the wrong host shows up as an extra choice.
 */
#include "app/features/local_agents/logic/agent_knobs.h"

#include "app/core/services/local_agent/api_model_host.h"
#include "app/core/services/local_agent/channel_attach_host.h"
#include "app/core/services/local_agent/claude_code_host.h"
#include "app/core/services/local_agent/codex_host.h"
#include "app/core/services/local_agent/dsh_host.h"
#include "tests/app/features/local_agents/logic/runtime/runtime_stand_ins_fixture.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

namespace {

TEST(AgentKnobs, EachHostOffersItsOwnChoices)
{
    testsupport::TempDir dir;
    ApiServiceConfig config;
    // Differs from the catalogues below on purpose: the config has no "medium" effort, so the
    // result tells which source was used.
    config.knownModels = {"deepseek-chat", "deepseek-reasoner"};
    config.knownEfforts = {"low", "high"};
    config.defaultModel = "deepseek-chat";
    const auto model = ApiModelHost::deepseek(ApiServiceStore(dir.path(), nullptr));

    const auto harness = std::make_shared<DeepseekHarnessHost>();
    // Fields are the default effort, the efforts and the models, in that order. The two variants
    // below each leave out one part.
    const DshModelCatalog catalog{QString("medium"), {"low", "medium", "high"}, {"deepseek-chat", "deepseek-reasoner"}};
    const DshModelCatalog noDefault{std::nullopt, {"low"}, {"deepseek-chat"}};
    const DshModelCatalog noModels{QString("medium"), {"low"}, {}};

    // The expected value lists the models, the default model, the efforts and whether free model
    // names are accepted.
    struct Case {
        const char* name;
        std::shared_ptr<const LocalAgentHost> host;
        std::optional<ApiServiceConfig> config;
        AgentKnobVocabulary expected;
        // Has a default so that cases without a live catalogue can leave it out.
        std::optional<DshModelCatalog> live = std::nullopt;
    };
    // The same config and catalogue are given to different hosts to show who uses what. The
    // harness offers nothing from a config alone, an attach host ignores the catalogue, and the
    // model service takes models and default from the config but no efforts. Claude Code keeps its
    // fixed efforts even with a config present.
    const Case cases[] = {
        {"claude code", std::make_shared<ClaudeCodeHost>(), config,
         {{}, std::nullopt, {"low", "medium", "high", "xhigh", "max"}, true}},
        {"codex", std::make_shared<CodexHost>(), std::nullopt, {{}, std::nullopt, {"low", "medium", "high", "xhigh", "max"}, true}},
        {"harness with its catalogue", harness, config,
         {{"deepseek-chat", "deepseek-reasoner"}, QString("deepseek-chat"), {"low", "medium", "high"}, false}, catalog},
        {"harness catalogue without a default effort", harness, std::nullopt, {{"deepseek-chat"}, std::nullopt, {"low"}, false}, noDefault},
        {"harness catalogue without models", harness, std::nullopt, {{}, std::nullopt, {"low"}, false}, noModels},
        {"harness without a catalogue", harness, config, {}},
        {"a catalogue is the harness's only", std::make_shared<ChannelAttachHost>(), std::nullopt, {}, catalog},
        {"attach with config", std::make_shared<ChannelAttachHost>(), config,
         {{"deepseek-chat", "deepseek-reasoner"}, std::nullopt, {"low", "high"}, false}},
        {"attach without config", std::make_shared<ChannelAttachHost>(), std::nullopt, {}},
        {"model service with config", model, config,
         {{"deepseek-chat", "deepseek-reasoner"}, QString("deepseek-chat"), {}, false}},
        {"model service without config", model, std::nullopt, {}},
        {"any other host", std::make_shared<StandInHost>("other"), config, {}},
    };
    for (const Case& c : cases) {
        const AgentKnobVocabulary knobs = resolveAgentKnobs(c.config, *c.host, c.live);
        EXPECT_EQ(knobs, c.expected) << c.name;
    }
    const AgentKnobVocabulary claude = resolveAgentKnobs(std::nullopt, ClaudeCodeHost());
    EXPECT_TRUE(claude.hasModels()) << "free model names count as models";
    EXPECT_TRUE(claude.hasEfforts());
    // Unlike Claude Code, the model service has no models to offer until a config names them.
    EXPECT_FALSE(resolveAgentKnobs(std::nullopt, *model).hasModels());
}

} // namespace
