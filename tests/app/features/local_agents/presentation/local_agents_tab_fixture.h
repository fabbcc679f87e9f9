#pragma once
// A signed-in scope for the Local Agents tab: the fake chat service, preferences, the agent
// store and the model-service store in a temporary folder, and hosts that answer a probe as
// the test says. Confirmations are answered by `answer` and recorded in `asked`.

#include "app/core/services/local_agent/local_agent_host.h"
#include "app/features/local_agents/presentation/local_agents_page_actions.h"
#include "platform/log/logger.h"
#include "platform/prefs/preference_store.h"
#include "platform/secure_store/memory_secure_store.h"
#include "platform/state/state.h"
#include "tests/support/fake_service/fake_chat_service.h"
#include "tests/app/core/widgets/kit_fixture.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <memory>

class TabTestHost : public LocalAgentHost {
public:
    TabTestHost(QString id, QString name, LocalAgentServiceKind kind = LocalAgentServiceKind::proprietaryCli)
        : id_(std::move(id)), name_(std::move(name)), kind_(kind)
    {
    }
    QString id() const override { return id_; }
    QString displayName() const override { return name_; }
    LocalAgentServiceKind serviceKind() const override { return kind_; }
    std::optional<QString> installUrl() const override { return install; }
    QCoro::Task<HostProbe> probe() const override
    {
        ++probes;
        co_return answer;
    }
    QCoro::Task<HostTurn> run(HostRunRequest) const override { co_return HostTurn{}; }

    HostProbe answer{HostProbeState::ready, QStringLiteral("1.0"), std::nullopt};
    std::optional<QString> install;
    mutable int probes = 0;

private:
    QString id_;
    QString name_;
    LocalAgentServiceKind kind_;
};

class LocalAgentsTabFixture : public ::testing::Test {
protected:
    LocalAgentsTabFixture();
    ~LocalAgentsTabFixture() override;

    // Builds the scope again with more overrides; without ownChannelPort they bind the channel.
    void rebuildScope(std::vector<ProviderOverride> extra, bool ownChannelPort);
    // Adds a binding to the stored list (and waits for it).
    LocalAgentBinding bind(const QString& agentId, const QString& hostId, const QString& conversationId = {});
    void addService(const QString& id);
    LocalAgentsAsk recordingAsk();
    void settle(int ms = 50);
    // Shows w as the window's page (it gets the snack host).
    void host(QWidget* w);
    // With HALVORN_SCREENS_DIR set, the window as docs/screens/local-agents-<name>.png.
    void saveScreen(const QString& name);
    // The text of the snack on show, or empty.
    QString snackText() const;

    testsupport::FakeChatService fake;
    testsupport::TempDir dir;
    std::shared_ptr<PreferenceStore> prefs;
    std::shared_ptr<MemorySecureStore> secure = std::make_shared<MemorySecureStore>();
    std::shared_ptr<TabTestHost> claude = std::make_shared<TabTestHost>("claudecode", "Claude Code");
    std::shared_ptr<TabTestHost> codex = std::make_shared<TabTestHost>("codex", "Codex", LocalAgentServiceKind::openSourceCli);
    std::unique_ptr<ProviderContainer> scope;
    KitThemeScope window;
    // Read once, when the scope first needs it.
    LocalAgentsChannelPort channelPort;
    QList<LocalAgentsAskRequest> asked;
    bool answer = true;

private:
    PrintHook previousHook_;
};
