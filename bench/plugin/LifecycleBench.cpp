// What creating and deleting instances costs the host's render thread, through
// plugMain as a host drives it, at 1920x1080: instantiate (InitGL) alone, and a
// thumbnail instance (instantiate, one frame, deinstantiate). Each step ends
// with glFinish, so the time is its full cost on this thread; and deleting an
// instance while its worker runs the network. Counters:
// "init_ms", "frame_ms" and "deinit_ms", the mean of each step; "first_init_ms",
// the first instantiate in the process, which compiles every shader (the driver
// keeps them for later instances, and instances that live side by side in one
// context share one set of programs).
#include "host/GlContext.h"
#include "host/HostTextures.h"
#include "host/Plugin.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace {

constexpr uint32_t kWidth = 1920, kHeight = 1080;

using Clock = std::chrono::steady_clock;

double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Host {
    std::unique_ptr<fxhost::Plugin> plugin;
    fxhost::HostFramebuffer output;
    fxhost::InputTexture input;
    void* resident = nullptr;  // an instance kept alive beside the measured ones

    bool open(std::string* error) {
        const char* reason = nullptr;
        if (!fxhost::ensureGlContext(&reason) || !fxhost::ensureGlew()) {
            *error = reason ? reason : "no OpenGL 4.1";
            return false;
        }
        plugin = fxhost::Plugin::load(PRODUCT_PLUGIN, error);
        std::vector<uint8_t> pixels(size_t(kWidth) * kHeight * 4, 128);
        return plugin && plugin->initialise() == ffgl::kSuccess && output.create(kWidth, kHeight) &&
               input.create(kWidth, kHeight, kWidth, kHeight, pixels.data());
    }
    ~Host() {
        if (resident) plugin->deinstantiate(resident);
        input.release();
        output.release();
        if (plugin) plugin->deinitialise();
    }
};

// frames: how many frames each instance renders between instantiate and
// deinstantiate; 0 measures set-up and tear-down alone. beside: another
// instance lives in the same context all along, as when a host keeps one per
// clip; the measured ones then find its programs compiled.
void instanceLife(benchmark::State& state, int frames, bool beside = false) {
    Host host;
    std::string error;
    if (!host.open(&error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    fxhost::Frame frame(host.input, host.output);
    if (beside && !(host.resident = host.plugin->instantiate(ffgl::Viewport{0, 0, kWidth, kHeight}))) {
        state.SkipWithError("instantiate failed");
        return;
    }
    double init = 0, render = 0, deinit = 0;
    static double firstInit = -1;
    for (auto _ : state) {
        auto start = Clock::now();
        void* instance = host.plugin->instantiate(ffgl::Viewport{0, 0, kWidth, kHeight});
        glFinish();
        const double initTime = millisecondsSince(start);
        if (firstInit < 0) firstInit = initTime;
        init += initTime;
        if (!instance) {
            state.SkipWithError("instantiate failed");
            return;
        }
        start = Clock::now();
        for (int i = 0; i < frames; ++i) host.plugin->process(instance, &frame.record);
        glFinish();
        render += millisecondsSince(start);
        start = Clock::now();
        host.plugin->deinstantiate(instance);
        glFinish();
        deinit += millisecondsSince(start);
    }
    const double n = double(state.iterations());
    state.counters["first_init_ms"] = firstInit;
    state.counters["init_ms"] = init / n;
    state.counters["frame_ms"] = frames ? render / n / frames : 0.0;
    state.counters["deinit_ms"] = deinit / n;
}

// Deletes instances while their worker runs the segmentation network: frames
// 33 ms apart until a job has been posted and the network has had a varying
// head start; "deinit_ms" and "deinit_max_ms" then show how long DeInitGL waits
// for the worker (one layer at most, instead of the rest of the run).
void BM_DeleteWhileAnalysing(benchmark::State& state) {
    Host host;
    std::string error;
    if (!host.open(&error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    fxhost::Frame frame(host.input, host.output);
    double deinit = 0, deinitMax = 0;
    int iteration = 0;
    for (auto _ : state) {
        void* instance = host.plugin->instantiate(ffgl::Viewport{0, 0, kWidth, kHeight});
        if (!instance) {
            state.SkipWithError("instantiate failed");
            return;
        }
        for (int i = 0; i < 3; ++i) {
            host.plugin->process(instance, &frame.record);
            glFinish();
            std::this_thread::sleep_for(std::chrono::milliseconds(33));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10 * (iteration++ % 8)));
        const auto start = Clock::now();
        host.plugin->deinstantiate(instance);
        glFinish();
        const double time = millisecondsSince(start);
        deinit += time;
        deinitMax = std::max(deinitMax, time);
    }
    state.counters["deinit_ms"] = deinit / double(state.iterations());
    state.counters["deinit_max_ms"] = deinitMax;
}

void BM_InstantiateAndDelete(benchmark::State& state) { instanceLife(state, 0); }
void BM_ThumbnailInstance(benchmark::State& state) { instanceLife(state, 1); }
void BM_InstantiateBesideAnother(benchmark::State& state) { instanceLife(state, 0, true); }

BENCHMARK(BM_InstantiateAndDelete)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();
BENCHMARK(BM_ThumbnailInstance)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();
BENCHMARK(BM_InstantiateBesideAnother)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();
BENCHMARK(BM_DeleteWhileAnalysing)->Unit(benchmark::kMillisecond)->Iterations(16)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
