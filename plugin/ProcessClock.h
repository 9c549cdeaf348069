#pragma once
// The process clock: monotonic seconds since its first reading in this process.
#include <cstdint>

namespace fx {

// Monotonic nanoseconds. Production reads the steady clock; only test builds of
// the plugin point this elsewhere, to drive frame timing.
using ClockSource = int64_t (*)();
extern ClockSource clockSource;

// The first call fixes the origin.
double processClockSeconds();

}  // namespace fx
