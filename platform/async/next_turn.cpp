/*
 * Awaits a Completer that a queued call on the application object completes; with no application,
 * or when queuing fails, it completes immediately.
 */
#include "platform/async/next_turn.h"

#include "platform/async/completer.h"

#include <QCoreApplication>
#include <QMetaObject>

Task<void> nextEventLoopTurn()
{
    Completer<void> turn;
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || !QMetaObject::invokeMethod(app, [turn]() mutable { turn.complete(); }, Qt::QueuedConnection)) {
        turn.complete();
    }
    co_await turn.future();
}
