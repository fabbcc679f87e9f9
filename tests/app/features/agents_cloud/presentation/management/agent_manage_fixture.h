#pragma once
// A signed-in scope and a shown window for an agent's management page: the fake chat service,
// the agent store and the model-service store in a temporary folder, Claude Code and an
// API-model host, the machine channel's folder, and stand-ins for the picture picker and the
// mini-app clean-up. Confirmations are answered through `answerDialog`.

#include "app/core/services/local_agent/local_agent_binding.h"
#include "app/features/agents_cloud/data/agent_info.h"
#include "app/features/agents_cloud/logic/agent_manage_ports.h"
#include "platform/log/logger.h"
#include "platform/prefs/preference_store.h"
#include "platform/secure_store/memory_secure_store.h"
#include "platform/state/state.h"
#include "platform/time/virtual_clock.h"
#include "tests/app/core/widgets/kit_fixture.h"
#include "tests/support/fake_service/fake_chat_service.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QStringList>

#include <memory>
#include <optional>

class AgentManagePage;
class MachineChannelRuntime;
class AppDialogFrame;
class DesktopModalSheet;

class AgentManageFixture : public ::testing::Test {
protected:
    AgentManageFixture();
    ~AgentManageFixture() override;

    void SetUp() override;
    // The agent the service knows as "agt_1" with chat account "u_agt".
    AgentInfo agent(QString nickname = QStringLiteral("Nova")) const;
    // Serves GET "/agents/agt_1" (and the plug-in offer) with this record.
    void serveAgent(const Json& record, const Json& pluginUpdate = nullptr);
    // Opens the page in a sheet over the window and waits for it.
    AgentManagePage* open(const AgentInfo& info);
    // The page built inline on the window, outside any sheet.
    AgentManagePage* inlinePage(const AgentInfo& info);
    LocalAgentBinding bind(const QString& agentId, const QString& hostId, const QString& conversationId = {});
    DesktopModalSheet* sheet() const;
    AppDialogFrame* dialog() const;
    void answerDialog(const QString& button);
    QString snack() const;
    void settle(int ms = 50);
    void saveScreen(QWidget& w, const QString& name);

    VirtualClock clock;
    ScopedClock useClock{clock};
    testsupport::FakeChatService fake;
    testsupport::TempDir dir;
    std::shared_ptr<PreferenceStore> prefs;
    std::shared_ptr<MemorySecureStore> secure = std::make_shared<MemorySecureStore>();
    std::unique_ptr<ProviderContainer> scope;
    KitThemeScope window;
    QWidget* page = nullptr;
    std::vector<ProviderSubscription> keep;

    // The machine channel the page sees; none by default (set before the page first reads it).
    std::shared_ptr<MachineChannelRuntime> machineRuntime;
    // What the picker stand-in answers (none: cancelled) and how often it was asked.
    std::optional<QByteArray> pickedImage;
    int picks = 0;
    // The mini-app clean-up calls: (agent user id, hosts).
    QList<QPair<QString, QStringList>> zandelRemovals;
    // The model field of the page's model row (none: no row); set before the page first reads it.
    std::function<QWidget*(AgentManageModelFieldInputs, QWidget*)> modelField;

private:
    PrintHook previousHook_;
};
