#pragma once
// When an analyser captures its next frame: at most once per interval on the
// caller's clock, and at once when that clock went back.

namespace fx {

struct CaptureCadence {
    double interval = 0;
    double lastCaptureTime = -1;  // negative: no capture yet

    bool due(double time) const {
        return lastCaptureTime < 0 || time - lastCaptureTime >= interval || time < lastCaptureTime;
    }
    void captured(double time) { lastCaptureTime = time; }
    void reset() { lastCaptureTime = -1; }
};

}  // namespace fx
