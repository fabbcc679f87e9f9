#pragma once
// While idle the transcript lays out the rows near the viewport that lack a layout, a few
// milliseconds per turn of the event loop, so a row rarely waits for its layout in the frame
// that first shows it.

#include "platform/time/clock.h"

#include <QtGlobal>

#include <vector>

class TranscriptView;

class TranscriptAhead {
public:
    explicit TranscriptAhead(TranscriptView& view) : v_(view) {}

    // Asks for an idle turn when rows near the viewport lack a layout and none is due.
    void schedule();
    void cancel() { turn_.cancel(); }
    bool active() const { return turn_.active(); }

private:
    bool layoutIsCurrent(qsizetype index) const;
    // Below the viewport (the newer rows) nearest first, then above it nearest first.
    std::vector<qsizetype> rows() const;
    void layOut();

    TranscriptView& v_;
    TimerHandle turn_;
};
