/*
 * Cancels at most once: the flag is set first, then the listeners run in the order they were
 * added.
 */
#include "platform/http/http_cancel_token.h"

void HttpCancelToken::cancel()
{
    if (state_->cancelled) return;
    state_->cancelled = true;
    // Moved out first, so a listener that calls removeListener does not change the list being
    // walked.
    auto listeners = std::move(state_->listeners);
    state_->listeners.clear();
    for (auto& [id, fn] : listeners) fn();
}

int HttpCancelToken::onCancel(std::function<void()> fn)
{
    if (state_->cancelled) {
        fn();
        return 0;
    }
    int id = state_->nextId++;
    state_->listeners.emplace_back(id, std::move(fn));
    return id;
}

void HttpCancelToken::removeListener(int id)
{
    std::erase_if(state_->listeners, [id](const auto& l) { return l.first == id; });
}
