#pragma once
// One live permission request of a cloud agent in the chat room: who asks, for what, the time
// left, and the three answers. A request that names no agent is shown without answers.

#include "app/features/agents_cloud/permission/permission_request_notifier.h"
#include "platform/async/task.h"
#include "platform/time/clock.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

class CountdownPie;
class ProviderContainer;
class QLabel;
class QPushButton;

class PermissionRequestCard : public QWidget {
    Q_OBJECT
public:
    // agentName empty: the generic header.
    PermissionRequestCard(ProviderContainer& scope, PermissionRequest request, QString agentName,
                          QWidget* parent = nullptr);

    const PermissionRequest& request() const { return request_; }
    // A request sent again keeps its card and the card's start time.
    void setRequest(PermissionRequest request);
    void setAgentName(const QString& name);
    bool busy() const { return busy_; }
    bool answerable() const { return !request_.agentId.isEmpty(); }
    // Sends one of permission_decision; ignored while a decision is on its way.
    void decide(const QString& decision);

private:
    static Task<void> sendDecision(QPointer<PermissionRequestCard> self, ProviderContainer* scope, QString agentId,
                                   QString requestId, QString decision);
    void tick();
    void refresh();

    ProviderContainer& scope_;
    PermissionRequest request_;
    QString agentName_;
    int64_t firstShownMs_;
    bool busy_ = false;
    TimerHandle ticker_;
    QLabel* header_ = nullptr;
    CountdownPie* pie_ = nullptr;
    QLabel* countdown_ = nullptr;
    QLabel* operation_ = nullptr;
    QLabel* target_ = nullptr;
    QLabel* hint_ = nullptr;
    QLabel* unanswerable_ = nullptr;
    QList<QPushButton*> answers_;
};
