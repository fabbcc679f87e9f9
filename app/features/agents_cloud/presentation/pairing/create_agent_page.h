#pragma once
// Where the user starts to register a cloud agent: the connector catalogue (skeleton while it
// loads, the bundled connectors with a banner when it could not), the do-it-yourself ways, and
// the hand-in of a connector project. Every card leads to the connect-code page, inside the
// sheet when the page sits in one.
//
//   co_await pushAsModal(this, new CreateAgentPage(scope), {.title = l10n.agentRegister()});

#include "app/features/agents_cloud/data/connector_dto.h"
#include "platform/state/state.h"

#include <QWidget>

#include <functional>
#include <optional>

class PairingPageChrome;
class QVBoxLayout;

class CreateAgentPage : public QWidget {
    Q_OBJECT
public:
    // onBack: what the bar's back button does when the page stands alone.
    explicit CreateAgentPage(ProviderContainer& scope, std::function<void()> onBack = {}, QWidget* parent = nullptr);

    // The three ways to the connect-code page: a connector, the protocol flag, or neither.
    void openConnect(std::optional<AgentConnector> connector, bool protocolDiy);
    void openProtocolDocument();
    void submitProject();
    void retryCatalogue();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void rebuildCatalogue();
    QWidget* buildDegradedBanner();

    ProviderContainer& scope_;
    PairingPageChrome* chrome_;
    QVBoxLayout* catalogue_;
    QWidget* catalogueBody_ = nullptr;
    ProviderSubscription sub_;
};

// The create-agent page as a sheet over the context's window.
void openCreateAgentSheet(QWidget* context, ProviderContainer& scope);
