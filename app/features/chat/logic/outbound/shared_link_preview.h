#pragma once
// A link preview still being resolved, awaitable any number of times: a resend of the same
// draft awaits it again.

#include "app/core/models/fragment.h"
#include "platform/async/completer.h"
#include "platform/async/task.h"

#include <optional>

class SharedLinkPreview {
public:
    // Starts awaiting the task at once; its value or failure is kept for every awaiter.
    static SharedLinkPreview from(Task<std::optional<LinkPreviewFragment>> task);
    static SharedLinkPreview ready(std::optional<LinkPreviewFragment> value);

    // Fails when the resolving task failed.
    Task<std::optional<LinkPreviewFragment>> value() const { return done_.future(); }
    bool isCompleted() const { return done_.isCompleted(); }

private:
    Completer<std::optional<LinkPreviewFragment>> done_;
};
