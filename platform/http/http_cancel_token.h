#pragma once
// Cancels one or more HTTP requests from outside. Copies share one state.
//
//   HttpCancelToken token;
//   auto page = fetch(url, token);
//   token.cancel();          // the request fails with HttpError kind cancel

#include <functional>
#include <memory>
#include <vector>

class HttpCancelToken {
public:
    void cancel();
    bool isCancelled() const { return state_->cancelled; }

    // Runs fn at once when already cancelled, else on cancel(). The returned id removes it.
    int onCancel(std::function<void()> fn);
    void removeListener(int id);

private:
    struct State {
        bool cancelled = false;
        int nextId = 1;
        std::vector<std::pair<int, std::function<void()>>> listeners;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};
