#pragma once
// The pages the conversation tools open that belong to other features (a group's
// announcements and agent management, an agent's console, the owner page of an own agent),
// bound by the application. An unbound page is not offered.
//
//   co_await scope.read(conversationToolPortsProvider).openAnnouncements(view, chatId);

#include "app/core/models/user_profile.h"
#include "platform/async/task.h"
#ifndef Q_MOC_RUN // moc cannot parse the concepts these use
#include "platform/state/state.h"
#endif

#include <QPointer>
#include <QString>

#include <functional>

class QWidget;

struct ConversationToolPorts {
    // Each completes when its page has closed.
    std::function<Task<void>(QPointer<QWidget> view, QString chatId)> openAnnouncements;
    std::function<Task<void>(QPointer<QWidget> view, QString chatId)> openAgentGovernance;
    std::function<Task<void>(QPointer<QWidget> view, QString consoleAgentId, QString accessToken)> openAgentConsole;
    std::function<Task<void>(QPointer<QWidget> view, UserProfile profile)> openAgentManage;
};
extern const Provider<ConversationToolPorts> conversationToolPortsProvider;
