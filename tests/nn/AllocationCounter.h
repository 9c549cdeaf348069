#pragma once
// Counts every global operator new in the process and the heap bytes they hold
// (AllocationCounter.cpp replaces the operators; they are exported, so a plugin
// library loaded into a program built with ENABLE_EXPORTS allocates through them too).
#include <cstddef>

namespace fxtest {

size_t allocationCount();
// Bytes held by live operator-new blocks, as the C library counts their size.
long long liveHeapBytes();

}  // namespace fxtest
