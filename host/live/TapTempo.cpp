#include "host/live/TapTempo.h"

#include <cmath>

namespace fxlive {

void TapTempo::tap(double now) {
    if (taps.empty() || now - taps.back() > kRunGapSeconds || now < taps.back()) {
        taps.clear();
        downbeat = now;
    }
    taps.push_back(now);
    if (int(taps.size()) > kTapsKept) taps.erase(taps.begin());
    if (taps.size() >= 2) {
        const double beatSeconds = (taps.back() - taps.front()) / double(taps.size() - 1);
        if (beatSeconds > 0) bpm = float(60.0 / beatSeconds);
    }
}

TapTempo::Beat TapTempo::at(double now) const {
    const double barSeconds = kBeatsPerBar * 60.0 / bpm;
    double phase = std::fmod((now - downbeat) / barSeconds, 1.0);
    if (phase < 0) phase += 1.0;
    return {bpm, float(phase)};
}

}  // namespace fxlive
