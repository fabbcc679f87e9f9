#include "platform/async/serial_chain.h"

#include <QCoreApplication>
#include <QMetaObject>

void SerialChain::handOver()
{
    if (waiters_.empty()) {
        busy_ = false;
        return;
    }
    auto next = waiters_.front();
    waiters_.pop_front();
    // busy_ stays true: the turn moves straight to the next waiter.
    QMetaObject::invokeMethod(QCoreApplication::instance(), [next]() { next.resume(); }, Qt::QueuedConnection);
}
