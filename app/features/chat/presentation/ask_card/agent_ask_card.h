#pragma once
// An agent's question to its owner, drawn in place of the message text: the title, the command
// (permission questions) or the numbered options (choice questions), a live countdown to the
// deadline and one button per answer. Once the agent's reply marker arrives, or the time is up,
// it turns into a dimmed record with a one-line outcome.
//
//   auto* card = new AgentAskCard({.content = *parseAskCard(text), .sentAtMs = m.emittedAt,
//                                  .answer = [=](QString a) { return sendAgentAskAnswer(scope, m, a); }});

#include "app/core/models/agent_ask.h"
#include "app/features/chat/logic/asks/ask_countdown.h"
#ifndef Q_MOC_RUN
#include "platform/async/task.h"
#endif
#include "platform/time/clock.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class AgentCardActions;
class QGraphicsOpacityEffect;
class QLabel;
class QVBoxLayout;
class CountdownPie;

struct AgentAskCardInputs {
    AskCardContent content;
    int64_t sentAtMs = 0;
    std::optional<QString> resolvedOutcome;
    std::function<Task<void>(QString answer)> answer;
    bool desktop = true;
};

class AgentAskCard : public QWidget {
    Q_OBJECT
public:
    explicit AgentAskCard(AgentAskCardInputs inputs, QWidget* parent = nullptr);
    ~AgentAskCard() override;

    // The bubble hands in the outcome once the reply marker is in the conversation.
    void setResolvedOutcome(std::optional<QString> outcome);

    bool live() const;
    bool busy() const { return busy_; }
    std::chrono::milliseconds remaining() const;
    // The answer texts offered now (empty when not live), in button order.
    QStringList answerTexts() const;
    // Taps an answer by its index; nothing while busy or not live.
    void tapAnswer(int index);
    QString countdownText() const;
    // The reserved copy of the countdown ("88s", "8m", …).
    QString countdownReserveText() const;
    QString resolvedText() const;
    double cardOpacity() const;
    // The running ticker's period, 0 when none runs.
    int64_t tickPeriodMs() const { return ticker_.active() ? tickMs_ : 0; }
    AgentCardActions* actions() const { return actions_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    struct Answer {
        QString label;
        QString text;
        bool primary = false;
        bool danger = false;
    };
    QList<Answer> answers() const;
    void startTicker();
    void onTick();
    void rebuild();
    void send(QString text);

    AgentAskCardInputs inputs_;
    bool busy_ = false;
    TimerHandle ticker_;
    int64_t tickMs_ = 0;
    AskCountdownUnit tickUnit_ = AskCountdownUnit::seconds;
    QLabel* title_ = nullptr;
    CountdownPie* pie_ = nullptr;
    QLabel* countdown_ = nullptr;
    QLabel* countdownReserve_ = nullptr;
    QVBoxLayout* tail_ = nullptr;
    AgentCardActions* actions_ = nullptr;
    QLabel* resolved_ = nullptr;
    QGraphicsOpacityEffect* opacity_ = nullptr;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
