#pragma once
// The GPU time between begin() and end() of recent frames, read without waiting:
// timestamp queries in a small ring, collected once the GPU has passed them.
// Timestamps rather than an elapsed-time query, so that a plugin's own timer
// queries are not nested inside ours.
#include <GL/glew.h>

namespace fxlive {

class GpuTimer {
public:
    static constexpr int kFramesInFlight = 4;

    void create();
    void release();
    void begin();
    void end();
    // Seconds of the oldest finished frame not taken yet, or -1.
    double take();

private:
    GLuint queries[kFramesInFlight][2] = {};
    int written = 0;  // frames begun
    int taken = 0;    // frames read back or dropped
    bool created = false;
};

}  // namespace fxlive
