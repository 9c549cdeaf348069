#include "plugin/ProcessClock.h"

#include <chrono>

namespace fx {

int64_t steadyClockNanoseconds() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

double processClockSeconds(ClockSource source) {
    static const int64_t origin = source();
    return static_cast<double>(source() - origin) * 1e-9;
}

}  // namespace fx
