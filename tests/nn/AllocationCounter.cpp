#include "tests/nn/AllocationCounter.h"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<size_t> allocations{0};
std::atomic<long long> liveBytes{0};

void* track(void* p) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (p) liveBytes.fetch_add(static_cast<long long>(malloc_usable_size(p)), std::memory_order_relaxed);
    return p;
}

void* allocate(size_t size) {
    if (void* p = track(std::malloc(size ? size : 1))) return p;
    throw std::bad_alloc();
}

void* allocateAligned(size_t size, std::align_val_t alignment) {
    const size_t a = static_cast<size_t>(alignment);
    if (void* p = track(std::aligned_alloc(a, (size + a - 1) / a * a + (size ? 0 : a)))) return p;
    throw std::bad_alloc();
}

void release(void* p) noexcept {
    if (!p) return;
    liveBytes.fetch_sub(static_cast<long long>(malloc_usable_size(p)), std::memory_order_relaxed);
    std::free(p);
}

}  // namespace

namespace fxtest {

size_t allocationCount() { return allocations.load(std::memory_order_relaxed); }
long long liveHeapBytes() { return liveBytes.load(std::memory_order_relaxed); }

}  // namespace fxtest

#define EXPORTED __attribute__((visibility("default")))
EXPORTED void* operator new(size_t size) { return allocate(size); }
EXPORTED void* operator new[](size_t size) { return allocate(size); }
// The nothrow forms too (llvmpipe's LLVM uses them), so that nothing allocated
// by the sanitizers' operator new reaches the free() below.
EXPORTED void* operator new(size_t size, const std::nothrow_t&) noexcept { return track(std::malloc(size ? size : 1)); }
EXPORTED void* operator new[](size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
EXPORTED void* operator new(size_t size, std::align_val_t alignment) { return allocateAligned(size, alignment); }
EXPORTED void* operator new[](size_t size, std::align_val_t alignment) { return allocateAligned(size, alignment); }
EXPORTED void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
EXPORTED void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }
EXPORTED void operator delete(void* p) noexcept { release(p); }
EXPORTED void operator delete[](void* p) noexcept { release(p); }
EXPORTED void operator delete(void* p, size_t) noexcept { release(p); }
EXPORTED void operator delete[](void* p, size_t) noexcept { release(p); }
EXPORTED void operator delete(void* p, std::align_val_t) noexcept { release(p); }
EXPORTED void operator delete[](void* p, std::align_val_t) noexcept { release(p); }
EXPORTED void operator delete(void* p, size_t, std::align_val_t) noexcept { release(p); }
EXPORTED void operator delete[](void* p, size_t, std::align_val_t) noexcept { release(p); }
