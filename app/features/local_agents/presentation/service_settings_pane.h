#pragma once
// The settings of one added capability: its check status with the check rows and "Check
// again", for a model service its name, default model, today's usage, daily limit and key
// tail, for a program the tools switch, and the removal (a channel service always asks and
// leaves its withdrawal instruction on the clipboard).

#include "app/core/services/local_agent/local_agent_host.h"
#include "app/features/local_agents/presentation/local_agents_page_actions.h"

#ifndef Q_MOC_RUN
#include "platform/state/state.h"
#endif

#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

class QLabel;
class QLineEdit;
class QVBoxLayout;
class AppSwitch;

// The one line a channel service's tool pastes to withdraw its declaration.
QString localAgentsChannelWithdrawalText();
// A daily limit as typed: a whole number above 0, else none.
std::optional<int64_t> localAgentsParsedDailyCap(const QString& text);

class LocalAgentServiceSettingsPane : public QWidget {
    Q_OBJECT
public:
    LocalAgentServiceSettingsPane(ProviderContainer& scope, std::shared_ptr<const LocalAgentHost> host,
                                  std::function<void()> onRemoved, QWidget* parent = nullptr);
    void setAsk(LocalAgentsAsk ask) { ask_ = std::move(ask); }

    QString statusText() const;
    Task<void> remove();
    void commitName();
    void commitCap();
    QLineEdit* nameField() const { return name_; }
    QLineEdit* capField() const { return cap_; }
    AppSwitch* toolsSwitch() const { return tools_; }

private:
    void rebuild();
    bool isApi() const;
    bool isChannel() const;

    ProviderContainer& scope_;
    std::shared_ptr<const LocalAgentHost> host_;
    std::function<void()> onRemoved_;
    LocalAgentsAsk ask_;
    QVBoxLayout* column_;
    QWidget* body_ = nullptr;
    QLabel* status_ = nullptr;
    QLineEdit* name_ = nullptr;
    QLineEdit* cap_ = nullptr;
    AppSwitch* tools_ = nullptr;
    bool removing_ = false;
    // Codex only: the owner's own configuration names a model provider of its own.
    bool inheritedConfig_ = false;
    std::vector<ProviderSubscription> subs_;
};
