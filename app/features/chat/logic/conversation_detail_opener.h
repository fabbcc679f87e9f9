#pragma once
// The shared entry to a conversation's detail page (a group's information, or a person's
// profile), bound by the application to the pages that show them. Unbound it does nothing.
//
//   co_await scope.read(conversationDetailOpenerProvider)({view, chatId, true, {}, title});

#include "platform/async/task.h"
#ifndef Q_MOC_RUN // moc cannot parse the concepts these use
#include "platform/state/state.h"
#endif

#include <QPointer>
#include <QString>

#include <functional>

class QWidget;

struct ConversationDetailRequest {
    QPointer<QWidget> view;
    QString chatId;
    bool isGroup = false;
    QString peerId;
    QString name;
};

// Completes when the opened page has closed.
using ConversationDetailOpener = std::function<Task<void>(ConversationDetailRequest request)>;
extern const Provider<ConversationDetailOpener> conversationDetailOpenerProvider;
