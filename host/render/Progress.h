#pragma once
// The progress line of a render on a terminal: frames done of the total, frames
// per second and the time left, redrawn in place a few times a second.
#include <cstdint>
#include <cstdio>
#include <string>

namespace fxhost {

// "frame 120/300  24.1 fps  7s left"; without a known total (0), only frames and rate.
std::string progressLine(int64_t done, int64_t total, double elapsedSeconds);

class ProgressLine {
public:
    // Draws nothing unless `enabled` (a terminal, not --quiet).
    ProgressLine(std::FILE* out, bool show, int64_t frameTotal) : to(out), enabled(show), total(frameTotal) {}
    void update(int64_t done, double elapsedSeconds);
    // Erases the line, so that what follows starts clean.
    void clear();

private:
    std::FILE* to;
    bool enabled;
    int64_t total;
    double lastDrawn = -1;
    size_t lastLength = 0;
};

}  // namespace fxhost
