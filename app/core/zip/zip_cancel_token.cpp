/*
 * Sets the flag before running a moved-out list, so a listener may call back in without disturbing
 * the loop.
 */
#include "app/core/zip/zip_cancel_token.h"

void ZipCancelToken::cancel()
{
    if (cancelled_) return;
    cancelled_ = true;
    auto listeners = std::move(listeners_);
    listeners_.clear();
    for (auto& listener : listeners) listener();
}

void ZipCancelToken::addListener(std::function<void()> listener)
{
    if (cancelled_) {
        listener();
        return;
    }
    listeners_.push_back(std::move(listener));
}
