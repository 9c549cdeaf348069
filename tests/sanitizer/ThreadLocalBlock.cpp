// A module with thread-locals of its own, loaded with dlopen: glibc gives each
// thread a dynamic TLS block for it, allocated with malloc on first use.
namespace {
thread_local void* held[3];
}

extern "C" __attribute__((visibility("default"))) void** threadLocalSlots() { return held; }
