// Whole frames through plugMain at 1920x1080, as a host drives them: a
// pass-through frame ("Mix" 0) against a frame of the effect's look. Each
// iteration ends with glFinish, so the time is the frame's full cost.
#include "host/GlContext.h"
#include "host/HostTextures.h"
#include "host/Plugin.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <vector>

namespace {

constexpr uint32_t kWidth = 1920, kHeight = 1080;
constexpr uint32_t kMix = 8;
constexpr uint32_t kPerson = 9;

std::vector<uint8_t> gradient() {
    std::vector<uint8_t> pixels(static_cast<size_t>(kWidth) * kHeight * 4);
    for (uint32_t y = 0; y < kHeight; ++y)
        for (uint32_t x = 0; x < kWidth; ++x) {
            uint8_t* p = &pixels[(static_cast<size_t>(y) * kWidth + x) * 4];
            p[0] = static_cast<uint8_t>(x * 255 / kWidth);
            p[1] = static_cast<uint8_t>(y * 255 / kHeight);
            p[2] = static_cast<uint8_t>((x + y) % 256);
            p[3] = 255;
        }
    return pixels;
}

struct Host {
    std::unique_ptr<fxhost::Plugin> plugin;
    void* instance = nullptr;
    fxhost::HostFramebuffer output;
    fxhost::InputTexture input;

    bool open(std::string* error) {
        const char* reason = nullptr;
        if (!fxhost::ensureGlContext(&reason) || !fxhost::ensureGlew()) {
            *error = reason ? reason : "no OpenGL 4.1";
            return false;
        }
        plugin = fxhost::Plugin::load(PRODUCT_PLUGIN, error);
        if (!plugin || plugin->initialise() != ffgl::kSuccess) return false;
        instance = plugin->instantiate(ffgl::Viewport{0, 0, kWidth, kHeight});
        return instance && output.create(kWidth, kHeight) &&
               input.create(kWidth, kHeight, kWidth, kHeight, gradient().data());
    }
    ~Host() {
        input.release();
        output.release();
        if (instance) plugin->deinstantiate(instance);
        if (plugin) plugin->deinitialise();
    }
};

void runFrames(benchmark::State& state, float mix, float person) {
    Host host;
    std::string error;
    if (!host.open(&error)) {
        state.SkipWithError(error.empty() ? "cannot instantiate the plugin" : error.c_str());
        return;
    }
    host.plugin->setParameter(host.instance, kMix, mix);
    host.plugin->setParameter(host.instance, kPerson, person);
    fxhost::Frame frame(host.input, host.output);
    for (int i = 0; i < 5; ++i) host.plugin->process(host.instance, &frame.record);  // warm up
    glFinish();
    for (auto _ : state) {
        if (host.plugin->process(host.instance, &frame.record) != ffgl::kSuccess) {
            state.SkipWithError("frame failed");
            break;
        }
        glFinish();
    }
    state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void PassThrough(benchmark::State& state) { runFrames(state, 0.0f, 0.0f); }
// The look alone: "Whole Frame" needs no person mask.
void LookOnly(benchmark::State& state) { runFrames(state, 1.0f, 3.0f); }
// Defaults: the look with the person analyser.
void LookWithAnalyser(benchmark::State& state) { runFrames(state, 1.0f, 0.0f); }

BENCHMARK(PassThrough)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(LookOnly)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(LookWithAnalyser)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
