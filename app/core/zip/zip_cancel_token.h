#pragma once
// A once-only cancel flag with listeners, one per zip job or batch of jobs; the archive tasks
// cancel through it too.
//
//   token->addListener([] { ... }); token->cancel();

#include <functional>
#include <vector>

class ZipCancelToken {
public:
    bool cancelled() const { return cancelled_; }
    // Only the first call counts: listeners run once each, in order, then are dropped.
    void cancel();
    // Runs at once when already cancelled.
    void addListener(std::function<void()> listener);

private:
    bool cancelled_ = false;
    std::vector<std::function<void()>> listeners_;
};
