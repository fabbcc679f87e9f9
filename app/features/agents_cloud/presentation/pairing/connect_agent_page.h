#pragma once
// Brings an outside agent into the chat with a one-time connect code: registers the code, shows
// it as a connector's install command, as the bare code or as the do-it-yourself instruction,
// counts its validity down every second, asks the service every 3 s whether an agent paired
// with it (a new question only once the last one was answered), and 1,200 ms after the pairing
// hands over to the new agent's conversation, once.
//
//   pushModalSubPage(this, new ConnectAgentPage(scope, connector, false), title);

#include "app/features/agents_cloud/data/connector_dto.h"
#include "platform/async/task.h"
#include "platform/state/state.h"
#include "platform/time/clock.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <optional>

class AppButton;
class CountdownPie;
class PairingPageChrome;
class QLabel;
class QStackedLayout;
class QVBoxLayout;

class ConnectAgentPage : public QWidget {
    Q_OBJECT
public:
    ConnectAgentPage(ProviderContainer& scope, std::optional<AgentConnector> connector, bool protocolDiy,
                     QWidget* parent = nullptr);
    ~ConnectAgentPage() override;

    bool isProtocolDiy() const { return protocolDiy_; }
    bool isCodeOnly() const { return !connector_ && !protocolDiy_; }
    QString pageTitle() const;

    const std::optional<QString>& code() const { return code_; }
    const std::optional<QString>& error() const { return error_; }
    bool connected() const { return connected_; }
    bool copied() const { return copied_; }
    bool finishing() const { return finishing_; }
    const QString& agentName() const { return agentName_; }
    const QString& agentUserId() const { return agentUserId_; }
    const QString& conversationId() const { return conversationId_; }
    int64_t remainingMs() const { return remainingMs_; }
    int64_t expiryMs() const { return expiryMs_; }
    bool acknowledged() const { return acknowledged_; }
    // A status request is out; the next waits for its answer.
    bool polling() const { return polling_; }
    bool countdownDanger() const;
    // What the variant hands over: the install command, the instruction or the bare code.
    QString payload() const;

    // The bottom button; the command block and the code chip copy what they show.
    void copyFromButton();
    // Asks first; only a confirmed dialog registers a new code, forced.
    Task<void> refreshTap();
    // The connected view's button.
    void openChatNow();
    void retry();

protected:
    void showEvent(QShowEvent* event) override;

private:
    static Task<void> registerCode(QPointer<ConnectAgentPage> self, bool force);
    static Task<void> pollOnce(QPointer<ConnectAgentPage> self, QString code);
    void startRegister(bool force);
    void startCountdown();
    void startPolling();
    void countdownTick();
    void pollTick();
    void markConnected(QString name, QString userId, QString conversationId);
    void finishAndOpenChat();
    void afterCopy();
    void copiedFromView();
    void acknowledge();
    void rebuild();
    void syncCountdown();
    QWidget* buildInstruction();
    QWidget* buildBottomBar();

    ProviderContainer& scope_;
    std::optional<AgentConnector> connector_;
    bool protocolDiy_;

    std::optional<QString> code_;
    std::optional<QString> error_;
    bool connected_ = false;
    QString agentName_;
    QString agentUserId_;
    QString conversationId_;
    bool finishing_ = false;
    bool polling_ = false; // a poll is on its way
    int64_t expiryMs_ = 0;
    int64_t remainingMs_ = 0;
    bool copied_ = false;
    int generation_ = 0; // of the code held; answers for an older one are dropped
    TimerHandle pollTimer_;
    TimerHandle handoffTimer_;
    TimerHandle countdownTimer_;
    TimerHandle ackTimer_;
    bool acknowledged_ = false; // the copy button shows its check

    PairingPageChrome* chrome_;
    QVBoxLayout* content_;
    QWidget* body_ = nullptr;
    QWidget* bottom_ = nullptr;
    CountdownPie* pie_ = nullptr;
    QLabel* countdownText_ = nullptr;
};
