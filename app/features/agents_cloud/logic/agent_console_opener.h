#pragma once
// Opens an agent's console page (a web page of the console site) over a view; bound by the
// application to the page on the embedded web engine. Empty while unbound.
//
//   co_await scope.read(agentConsoleOpenerProvider)(view, consoleAgentId, accessToken);

#include "platform/async/task.h"
#ifndef Q_MOC_RUN // moc cannot parse the concepts these use
#include "platform/state/state.h"
#endif

#include <QPointer>
#include <QString>

#include <functional>

class QWidget;

// Completes when the page has closed.
using AgentConsoleOpener = std::function<Task<void>(QPointer<QWidget> view, QString consoleAgentId, QString accessToken)>;
extern const Provider<AgentConsoleOpener> agentConsoleOpenerProvider;
