#pragma once
// Frame-time figures over a sliding window: the median and the worst of the
// durations recorded in the last second; and the times between frames drawn
// back to back, which leave out the waits of an idle window. Used by one thread.
#include <deque>

namespace fxlive {

class FrameTimes {
public:
    explicit FrameTimes(double windowSeconds = 1.0) : window(windowSeconds) {}

    // `now` and `duration` in seconds; `now` never goes back.
    void record(double now, double duration);

    struct Figures {
        double median = 0;
        double worst = 0;
        int count = 0;
    };
    Figures figures() const;

private:
    struct Sample {
        double at;
        double duration;
    };
    double window;
    std::deque<Sample> samples;
};

// The time from one frame drawn to the next, for frames drawn back to back: a
// frame after a wait with nothing to draw (a still picture shown, nothing
// changing) starts anew, so that the wait never counts as a frame's time.
class FrameIntervals {
public:
    // A frame drawn, started at `start` seconds.
    void drawn(double start) {
        if (previous >= 0) times.record(start, start - previous);
        previous = start;
    }
    // The loop waited, or went round, without drawing.
    void paused() { previous = -1; }
    FrameTimes::Figures figures() const { return times.figures(); }

private:
    FrameTimes times;
    double previous = -1;
};

}  // namespace fxlive
