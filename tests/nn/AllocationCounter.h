#pragma once
// Counts every global operator new in the process (AllocationCounter.cpp replaces it).
#include <cstddef>

namespace fxtest {

size_t allocationCount();

}  // namespace fxtest
