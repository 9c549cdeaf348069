#pragma once
// Multiply-add loops that run a level's arithmetic at full rate: independent
// accumulator chains, no memory traffic. Each returns the multiply-adds it did;
// the wide ones are built with their level's flags and called only on a CPU
// that has it.
#include <cstdint>

namespace fxbench {

double sse2MultiplyAddLoop(int64_t rounds);
double avx2MultiplyAddLoop(int64_t rounds);
double avx512MultiplyAddLoop(int64_t rounds);

}  // namespace fxbench
