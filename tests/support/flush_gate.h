#pragma once
// Holds a database's log flushes (Database::setFlushHook) until released, and counts those that
// began. The hook runs on the flusher's thread.

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace testsupport {

class FlushGate {
public:
    ~FlushGate() { release(); }
    std::function<void()> hook()
    {
        return [this] {
            entered_.fetch_add(1);
            std::unique_lock lock(mutex_);
            opened_.wait(lock, [this] { return open_; });
        };
    }
    void release()
    {
        {
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        opened_.notify_all();
    }
    int entered() const { return entered_.load(); }

private:
    std::mutex mutex_;
    std::condition_variable opened_;
    bool open_ = false;
    std::atomic<int> entered_{0};
};

} // namespace testsupport
