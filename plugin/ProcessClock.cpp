#include "plugin/ProcessClock.h"

#include <chrono>

namespace fx {
namespace {

int64_t steadyNanoseconds() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

ClockSource clockSource = steadyNanoseconds;

double processClockSeconds() {
    static const int64_t origin = clockSource();
    return static_cast<double>(clockSource() - origin) * 1e-9;
}

}  // namespace fx
