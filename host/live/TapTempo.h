#pragma once
// Tap tempo: the tempo from the intervals between taps, and the bar phase with
// the first tap of a run on the downbeat. A pause longer than kRunGapSeconds
// starts a new run. Four beats to the bar.
#include <vector>

namespace fxlive {

class TapTempo {
public:
    static constexpr double kRunGapSeconds = 2.0;
    static constexpr int kBeatsPerBar = 4;
    static constexpr int kTapsKept = 8;
    static constexpr float kDefaultBpm = 120.0f;

    void tap(double now);

    struct Beat {
        float bpm;
        float barPhase;  // 0 at a downbeat, towards 1 before the next
    };
    // Before the first run of two taps: kDefaultBpm from time 0.
    Beat at(double now) const;
    int tapsInRun() const { return int(taps.size()); }

private:
    std::vector<double> taps;  // this run's most recent taps, oldest first
    double downbeat = 0;       // time of the run's first tap
    float bpm = kDefaultBpm;
};

}  // namespace fxlive
