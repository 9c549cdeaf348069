#pragma once
// Frame-time figures over a sliding window: the median and the worst of the
// durations recorded in the last second.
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

}  // namespace fxlive
