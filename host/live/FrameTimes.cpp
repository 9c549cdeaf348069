#include "host/live/FrameTimes.h"

#include <algorithm>
#include <vector>

namespace fxlive {

void FrameTimes::record(double now, double duration) {
    samples.push_back({now, duration});
    while (!samples.empty() && samples.front().at <= now - window) samples.pop_front();
}

FrameTimes::Figures FrameTimes::figures() const {
    Figures f;
    if (samples.empty()) return f;
    std::vector<double> durations;
    durations.reserve(samples.size());
    for (const Sample& s : samples) durations.push_back(s.duration);
    const size_t middle = durations.size() / 2;
    std::nth_element(durations.begin(), durations.begin() + long(middle), durations.end());
    f.median = durations[middle];
    if (durations.size() % 2 == 0)
        f.median = (f.median + *std::max_element(durations.begin(), durations.begin() + long(middle))) / 2;
    f.worst = *std::max_element(durations.begin(), durations.end());
    f.count = int(durations.size());
    return f;
}

}  // namespace fxlive
