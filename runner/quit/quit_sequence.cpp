#include "runner/quit/quit_sequence.h"


QuitSequence::QuitSequence(Steps steps) : steps_(std::move(steps)) {}

void QuitSequence::run()
{
    if (running_) return;
    running_ = true;
    if (steps_.savePlacement) steps_.savePlacement();
    if (steps_.removeTray) steps_.removeTray();
    if (!steps_.requestAppExit) {
        finish();
        return;
    }
    // The app may finish at once, later, or never: the bound ends the wait.
    bound_ = Clock::current().schedule(kAppExitBoundMs, [this] { finish(); });
    steps_.requestAppExit([this] { finish(); });
}

void QuitSequence::finish()
{
    if (finished_) return;
    finished_ = true;
    bound_.cancel();
    if (steps_.killChildren) steps_.killChildren();
    if (steps_.terminate) steps_.terminate(0);
}
