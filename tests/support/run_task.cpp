/*
 * Makes non-blocking passes over the event queue, so later rounds can handle events queued by
 * earlier ones.
 */
#include "tests/support/run_task.h"

#include <QCoreApplication>

namespace testsupport {

void processEvents(int rounds)
{
    for (int i = 0; i < rounds; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

} // namespace testsupport
