#pragma once
// The calling thread's CPU time: what the benchmarks time (beside the wall
// clock, for the plugin's), so that other processes on the machine do not count
// against a run. Any thread.
#include <ctime>

namespace fxbench {

inline double threadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

}  // namespace fxbench
