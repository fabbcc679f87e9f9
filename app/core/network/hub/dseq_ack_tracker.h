#pragma once
// The dseq scheme's acknowledgement position for one connection epoch: the end of the
// contiguous run of recorded dseq, sent at most once per event-loop turn (at once when 16 or
// more are unacknowledged) and repeated every 30 s.

#include "platform/time/clock.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <set>

class DseqAckTracker {
public:
    static constexpr int64_t reemitIntervalMs = 30'000;
    static constexpr int64_t coalesceThreshold = 16;
    using Emit = std::function<void(int64_t dseq, const QString& epoch)>;

    DseqAckTracker(QString epoch, Emit onEmit);
    ~DseqAckTracker();
    DseqAckTracker(const DseqAckTracker&) = delete;
    DseqAckTracker& operator=(const DseqAckTracker&) = delete;

    // Ignored once disposed, for another epoch, or at or below the high water.
    void record(int64_t dseq, const QString& epoch);
    void flushNow();
    void dispose();

    const QString epoch;
    int64_t highWater() const { return highWater_; }

private:
    void scheduleFlush();
    void flushInternal();
    void emitAck(int64_t n);

    Emit onEmit_;
    int64_t highWater_ = 0;
    std::set<int64_t> pending_;
    int64_t lastEmitted_ = 0;
    bool flushScheduled_ = false;
    TimerHandle reemitTimer_;
    bool disposed_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
