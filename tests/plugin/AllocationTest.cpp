// Steady-state frames allocate nothing: every operator new in the process, the
// plugin's and its worker threads' included, goes through the counter below.
// The GL driver's own allocations (llvmpipe compiles shader variants with LLVM
// whenever it likes) are not the plugin's and are told apart by their callers.
// Telling them apart takes a backtrace and a dladdr a frame, far too slow for
// the network loading of the warm-up: the warm-up only counts, and callers are
// looked at in the measured frames, where every allocation is either the
// plugin's fault or the driver's.
#include "tests/plugin/PluginHost.h"

#include <dlfcn.h>
#include <execinfo.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>

namespace {

// Every allocation, the driver's included.
std::atomic<long> allocations{0};
// The plugin's own threads: its analysis worker allocates when its first job
// loads the network.
const std::thread::id testThread = std::this_thread::get_id();
std::atomic<long> workerAllocations{0};

// While set, each allocation's callers are looked at: those of the driver are
// left out of pluginAllocations, and the first few others' backtraces are kept
// (in place: the counter must not allocate) to be printed when the test fails.
std::atomic<bool> tellingCallers{false};
std::atomic<long> pluginAllocations{0};
constexpr int kTraceDepth = 48;
constexpr int kTracesKept = 8;
struct Trace {
    void* frames[kTraceDepth];
    int depth = 0;
};
Trace traces[kTracesKept];

bool inDriver(void* address) {
    Dl_info info;
    if (!dladdr(address, &info) || !info.dli_fname) return false;
    return std::strstr(info.dli_fname, "/dri/") || std::strstr(info.dli_fname, "libLLVM") ||
           std::strstr(info.dli_fname, "libgallium");
}

void tellCaller() {
    Trace trace;
    trace.depth = backtrace(trace.frames, kTraceDepth);
    for (int i = 1; i < trace.depth; ++i)
        if (inDriver(trace.frames[i])) return;
    const long index = pluginAllocations.fetch_add(1);
    if (index < kTracesKept) traces[index] = trace;
}

void count() {
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (std::this_thread::get_id() != testThread) workerAllocations.fetch_add(1, std::memory_order_relaxed);
    if (tellingCallers.load(std::memory_order_relaxed)) tellCaller();
}

// The kept backtraces, symbolised, on stderr (backtrace_symbols_fd uses no heap).
void printPluginTraces() {
    const long kept = std::min<long>(pluginAllocations.load(), kTracesKept);
    for (long i = 0; i < kept; ++i) {
        std::fprintf(stderr, "allocation %ld of the plugin's in the measured frames:\n", i + 1);
        std::fflush(stderr);
        backtrace_symbols_fd(traces[i].frames, traces[i].depth, STDERR_FILENO);
    }
}

void* counted(std::size_t size) {
    count();
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}

void* countedAligned(std::size_t size, std::align_val_t alignment) {
    count();
    const std::size_t a = static_cast<std::size_t>(alignment);
    if (void* p = std::aligned_alloc(a, (size + a - 1) / a * a)) return p;
    throw std::bad_alloc();
}

}  // namespace

// Mesa keeps shader variants for the life of the context, which tests never
// destroy; only the driver's blocks are exempt from leak checking.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions() {
    return "leak:/dri/\nleak:libLLVM\n";
}

// Replacements must be visible to the plugin libraries, so they are exported.
#define EXPORTED __attribute__((visibility("default")))
EXPORTED void* operator new(std::size_t size) { return counted(size); }
EXPORTED void* operator new[](std::size_t size) { return counted(size); }
EXPORTED void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return counted(size);
    } catch (...) {
        return nullptr;
    }
}
EXPORTED void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
EXPORTED void* operator new(std::size_t size, std::align_val_t a) { return countedAligned(size, a); }
EXPORTED void* operator new[](std::size_t size, std::align_val_t a) { return countedAligned(size, a); }
EXPORTED void operator delete(void* p) noexcept { std::free(p); }
EXPORTED void operator delete[](void* p) noexcept { std::free(p); }
EXPORTED void operator delete(void* p, std::size_t) noexcept { std::free(p); }
EXPORTED void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
EXPORTED void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
EXPORTED void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
EXPORTED void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
EXPORTED void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }

namespace {

using fxtest::Instance;
using fxtest::loadPlugin;

constexpr uint32_t kWidth = 320, kHeight = 180;

struct Case {
    const char* plugin;
    uint32_t mixIndex;
    bool analyses;  // runs the person analyser in its default mode
};

class SteadyFrames : public fxtest::PluginHostTest, public ::testing::WithParamInterface<Case> {};

// The host's clock: exact frames run on it, so that however slowly a loaded
// machine draws, the analyser's worker sees 1/60 s pass a frame and never
// reaches its idle release in the middle of the count.
double hostSeconds = 0;

// Alternates effect and pass-through frames, so both paths and the switch
// between them are warm before counting.
long allocationsOverFrames(fxhost::Plugin& plugin, void* instance, uint32_t mixIndex, fxhost::Frame& frame,
                           int frames) {
    const long before = allocations.load();
    for (int i = 0; i < frames; ++i) {
        EXPECT_EQ(plugin.setParameter(instance, mixIndex, (i / 4) % 2 ? 0.0f : 1.0f), ffgl::kSuccess);
        hostSeconds += 1.0 / 60;
        EXPECT_EQ(plugin.setTime(instance, hostSeconds), ffgl::kSuccess);
        EXPECT_EQ(plugin.process(instance, &frame.record), ffgl::kSuccess);
    }
    return allocations.load() - before;
}

TEST_P(SteadyFrames, AllocateNothing) {
    fxhost::Plugin& plugin = loadPlugin(GetParam().plugin);
    plugin.setCallObserver(nullptr);  // the state check itself allocates its report
    const long beforeInstance = allocations.load();
    setenv("FX_EXACT_FRAMES", "1", 1);
    Instance instance(plugin, kWidth, kHeight);
    unsetenv("FX_EXACT_FRAMES");
    ASSERT_TRUE(instance);
    ASSERT_GT(allocations.load(), beforeInstance) << "the counter does not see the plugin's allocations";
    fxhost::HostFramebuffer output;
    fxhost::InputTexture input;
    ASSERT_TRUE(output.create(kWidth, kHeight));
    ASSERT_TRUE(input.create(kWidth, kHeight, kWidth, kHeight, nullptr));
    fxhost::Frame frame(input, output);

    // Warm-up: the analyser allocates until its worker's first job has loaded
    // the network; exact frames wait for each job, so that is the first effect
    // frame. Then until 60 frames in a row allocate nothing (giving up after 600
    // frames); only then are frames counted.
    const auto settled = [&] {
        const bool workerStarted = !GetParam().analyses || workerAllocations.load() > 0;
        return workerStarted && allocationsOverFrames(plugin, instance.get(), GetParam().mixIndex, frame, 60) == 0;
    };
    for (int frames = 0; frames < 600 && !settled(); frames += 68)
        allocationsOverFrames(plugin, instance.get(), GetParam().mixIndex, frame, 8);
    pluginAllocations = 0;
    tellingCallers = true;
    const long all = allocationsOverFrames(plugin, instance.get(), GetParam().mixIndex, frame, 120);
    tellingCallers = false;
    EXPECT_EQ(pluginAllocations.load(), 0) << "of " << all << " allocations in all (backtraces on stderr)";
    if (pluginAllocations.load() != 0) printPluginTraces();

    input.release();
    output.release();
}

INSTANTIATE_TEST_SUITE_P(Plugins, SteadyFrames,
                         ::testing::Values(Case{PROBE_PLAIN_PLUGIN, 7, false}, Case{PRODUCT_PLUGIN, 8, true}),
                         [](const auto& test) { return test.index == 0 ? "ProbePlain" : "Product"; });

}  // namespace
