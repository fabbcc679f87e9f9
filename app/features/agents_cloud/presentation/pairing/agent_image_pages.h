#pragma once
// An agent made from a shared agent image: the preview with its Create button, and the page
// that waits (polls every 3 s, counts 900 s down) for the new instance to run and its agent to
// pair, then hands over to the agent's conversation once.
//
//   co_await pushAsModal(this, new AgentImagePreviewPage(scope, payload), {.title = l10n.agentImageCreateTitle()});

#include "app/features/agents_cloud/logic/agent_image_share.h"
#include "platform/async/task.h"
#include "platform/state/state.h"
#include "platform/time/clock.h"

#include <QPointer>
#include <QString>
#include <QWidget>

class AppButton;
class CountdownPie;
class PairingPageChrome;
class QLabel;
class QVBoxLayout;

class AgentImagePreviewPage : public QWidget {
    Q_OBJECT
public:
    AgentImagePreviewPage(ProviderContainer& scope, AgentImagePayload payload, QWidget* parent = nullptr);
    bool creating() const { return creating_; }
    AppButton* createButton() const { return create_; }
    Task<void> create();

protected:
    void showEvent(QShowEvent* event) override;

private:
    ProviderContainer& scope_;
    AgentImagePayload payload_;
    bool creating_ = false;
    PairingPageChrome* chrome_;
    AppButton* create_;
};

class AgentImageCreatingPage : public QWidget {
    Q_OBJECT
public:
    AgentImageCreatingPage(ProviderContainer& scope, QString instanceName, QString displayName, QWidget* parent = nullptr);

    bool running() const { return running_; }
    bool connected() const { return connected_; }
    bool failed() const { return failed_; }
    bool timedOut() const { return timedOut_; }
    bool finishing() const { return finishing_; }
    int64_t remainingMs() const { return remainingMs_; }
    const QString& agentUserId() const { return userId_; }
    const QString& conversationId() const { return conversationId_; }
    void openChatNow();
    // Back and Retry: both return to the preview.
    void close();

protected:
    void showEvent(QShowEvent* event) override;

private:
    static Task<void> pollOnce(QPointer<AgentImageCreatingPage> self);
    void countdownTick();
    void pollTick();
    void stopTimers();
    void finishAndOpenChat();
    void rebuild();

    ProviderContainer& scope_;
    QString instanceName_;
    QString displayName_;
    bool running_ = false;
    bool connected_ = false;
    bool failed_ = false;
    bool finishing_ = false;
    bool timedOut_ = false;
    QString userId_;
    QString conversationId_;
    int64_t startedAtMs_;
    int64_t remainingMs_;
    TimerHandle pollTimer_;
    TimerHandle countdownTimer_;
    TimerHandle handoffTimer_;
    PairingPageChrome* chrome_;
    QVBoxLayout* content_;
    QWidget* body_ = nullptr;
    QLabel* line_ = nullptr;
    QLabel* countdownText_ = nullptr;
    CountdownPie* pie_ = nullptr;
};

// The device's IANA time zone ("Europe/Berlin"), or the guess from its locale.
QString agentImageDeviceTimeZone(ProviderContainer& scope);
