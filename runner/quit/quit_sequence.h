#pragma once
// How the runner ends: save the window placement, remove the tray icon, let the app run its
// exit steps (at most kAppExitBoundMs), end the adopted child-process trees, then end the
// process with code 0. Runs once; later requests while it runs are ignored.

#include "platform/time/clock.h"

#include <functional>

class QuitSequence {
public:
    static constexpr int64_t kAppExitBoundMs = 4000;

    struct Steps {
        std::function<void()> savePlacement;
        std::function<void()> removeTray;
        // Starts the app's exit steps; calls `done` when they finished (maybe never).
        std::function<void(std::function<void()> done)> requestAppExit;
        std::function<void()> killChildren;
        std::function<void(int code)> terminate;
    };

    explicit QuitSequence(Steps steps);

    void run();
    bool running() const { return running_; }
    // The children were ended and the process told to end.
    bool finished() const { return finished_; }

private:
    void finish();

    Steps steps_;
    bool running_ = false;
    bool finished_ = false;
    TimerHandle bound_;
};
