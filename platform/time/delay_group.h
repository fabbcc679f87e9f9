#pragma once
// Delays their owner ends: a wait still pending when the group ends (end(), or the group's
// destruction) resumes at once with false. A coroutine parked on a plain delay() whose clock
// goes away is never resumed, and its frame, with everything it holds, stays to the end of the
// process; parked here it ends with its owner. The resumption runs inside end(): after a false
// the waiter must not touch what is being destroyed.
//
//   DelayGroup delays_;                          // a member of the owner
//   const bool passed = co_await delays_.wait(2'000);
//   if (!passed) co_return;                      // the owner went first
//
// (Name the result before testing it: see platform/async/task.h on conditions that co_await.)

#include "platform/async/completer.h"
#include "platform/time/clock.h"

#include <cstdint>
#include <map>

class DelayGroup {
public:
    DelayGroup() = default;
    ~DelayGroup() { end(); }
    DelayGroup(const DelayGroup&) = delete;
    DelayGroup& operator=(const DelayGroup&) = delete;

    // True once delayMs of the clock have passed; false when the group ends first (or had ended).
    Task<bool> wait(int64_t delayMs, Clock& clock = Clock::current());
    // Resumes every pending wait with false; later waits end at once.
    void end();
    int pending() const { return static_cast<int>(waiting_.size()); }

private:
    std::map<uint64_t, Completer<bool>> waiting_;
    uint64_t next_ = 0;
    bool ended_ = false;
};
