#pragma once
// The process clock: monotonic seconds since its first reading in this process.
// Each plugin library runs its instances on one clock source, named beside its
// effect (kActiveClock): the steady clock in every product library, a clock the
// test steps in a probe library. Any thread may read it.
#include <cstdint>

namespace fx {

// Monotonic nanoseconds.
using ClockSource = int64_t (*)();

int64_t steadyClockNanoseconds();

// Seconds on `source` since its first reading; the first call fixes the origin.
// A library reads one source only.
double processClockSeconds(ClockSource source);

}  // namespace fx
