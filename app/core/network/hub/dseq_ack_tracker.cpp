/*
 * Turns recorded dseq numbers into acknowledgements of their contiguous run. A small advance
 * queues one flush on the event loop, a larger unacknowledged stretch goes out at once, and the
 * timer repeats the high water even when nothing changed. All of these send through emitAck, which
 * keeps lastEmitted_ in step, so a queued flush that finds nothing new stays silent.
 */
#include "app/core/network/hub/dseq_ack_tracker.h"

#include <QCoreApplication>
#include <QMetaObject>

DseqAckTracker::DseqAckTracker(QString epochText, Emit onEmit) : epoch(std::move(epochText)), onEmit_(std::move(onEmit))
{
    reemitTimer_ = Clock::current().periodic(reemitIntervalMs, [this] {
        if (!disposed_ && highWater_ > 0) emitAck(highWater_);
    });
}

DseqAckTracker::~DseqAckTracker() { *alive_ = false; }

void DseqAckTracker::record(int64_t dseq, const QString& frameEpoch)
{
    if (disposed_ || frameEpoch != epoch || dseq <= highWater_) return;
    const int64_t before = highWater_;
    pending_.insert(dseq);
    // With the high water at 4, recording 6 only parks it; recording 5 then moves the mark to 6.
    while (!pending_.empty() && *pending_.begin() == highWater_ + 1) {
        pending_.erase(pending_.begin());
        ++highWater_;
    }
    if (highWater_ == before) return;
    if (highWater_ - lastEmitted_ < coalesceThreshold) {
        scheduleFlush();
    } else {
        flushInternal();
    }
}

void DseqAckTracker::flushNow()
{
    if (!disposed_) flushInternal();
}

void DseqAckTracker::dispose()
{
    disposed_ = true;
    reemitTimer_.cancel();
}

void DseqAckTracker::scheduleFlush()
{
    if (flushScheduled_) return;
    flushScheduled_ = true;
    // After the current turn, so one turn's records end in one acknowledgement.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [this, alive = std::weak_ptr<bool>(alive_)] {
            // The queued call can outlive the tracker, so this test comes before any member is
            // touched.
            if (alive.expired()) return;
            flushScheduled_ = false;
            if (!disposed_) flushInternal();
        },
        Qt::QueuedConnection);
}

void DseqAckTracker::flushInternal()
{
    if (lastEmitted_ < highWater_) emitAck(highWater_);
}

void DseqAckTracker::emitAck(int64_t n)
{
    lastEmitted_ = n;
    if (onEmit_) onEmit_(n, epoch);
}
