// Whole frames through plugMain, as a host drives them, at 1920x1080 and
// 3840x2160: pass-through frames ("Mix" 0) against the effect's look alone
// ("Person" Whole Frame) and the look with the person analyser (defaults).
// Each frame ends with glFinish, so the time is its full cost. Counters:
// "vs_passthrough", the frame time over a pass-through frame's at the same size;
// "draws", full-screen passes per frame, counted by the GPU (one triangle each).
#include "host/GlContext.h"
#include "host/HostTextures.h"
#include "host/Plugin.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

constexpr uint32_t kMix = 8;
constexpr uint32_t kPerson = 9;

std::vector<uint8_t> gradient(uint32_t width, uint32_t height) {
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 4);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            uint8_t* p = &pixels[(static_cast<size_t>(y) * width + x) * 4];
            p[0] = static_cast<uint8_t>(x * 255 / width);
            p[1] = static_cast<uint8_t>(y * 255 / height);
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

    bool open(uint32_t width, uint32_t height, std::string* error) {
        const char* reason = nullptr;
        if (!fxhost::ensureGlContext(&reason) || !fxhost::ensureGlew()) {
            *error = reason ? reason : "no OpenGL 4.1";
            return false;
        }
        plugin = fxhost::Plugin::load(PRODUCT_PLUGIN, error);
        if (!plugin || plugin->initialise() != ffgl::kSuccess) return false;
        instance = plugin->instantiate(ffgl::Viewport{0, 0, width, height});
        return instance && output.create(int(width), int(height)) &&
               input.create(int(width), int(height), int(width), int(height), gradient(width, height).data());
    }
    ~Host() {
        input.release();
        output.release();
        if (instance) plugin->deinstantiate(instance);
        if (plugin) plugin->deinitialise();
    }
};

// Mean seconds per frame over `frames` frames, each finished on the GPU.
double secondsPerFrame(Host& host, const fxhost::Frame& frame, int frames) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < frames; ++i) {
        host.plugin->process(host.instance, &frame.record);
        glFinish();
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / frames;
}

// Full-screen passes of one frame: every pass draws exactly one triangle.
GLuint drawsPerFrame(Host& host, const fxhost::Frame& frame) {
    GLuint query = 0, primitives = 0;
    glGenQueries(1, &query);
    glBeginQuery(GL_PRIMITIVES_GENERATED, query);
    host.plugin->process(host.instance, &frame.record);
    glEndQuery(GL_PRIMITIVES_GENERATED);
    glGetQueryObjectuiv(query, GL_QUERY_RESULT, &primitives);
    glDeleteQueries(1, &query);
    return primitives;
}

void runFrames(benchmark::State& state, float mix, float person) {
    const auto width = static_cast<uint32_t>(state.range(0)), height = static_cast<uint32_t>(state.range(1));
    Host host;
    std::string error;
    if (!host.open(width, height, &error)) {
        state.SkipWithError(error.empty() ? "cannot instantiate the plugin" : error.c_str());
        return;
    }
    fxhost::Frame frame(host.input, host.output);
    host.plugin->setParameter(host.instance, kMix, 0.0f);
    secondsPerFrame(host, frame, 3);  // warm up
    const double passThrough = secondsPerFrame(host, frame, 10);

    host.plugin->setParameter(host.instance, kMix, mix);
    host.plugin->setParameter(host.instance, kPerson, person);
    secondsPerFrame(host, frame, 5);  // warm up: targets, shader variants, the analyser's worker
    const GLuint draws = drawsPerFrame(host, frame);
    for (auto _ : state) {
        if (host.plugin->process(host.instance, &frame.record) != ffgl::kSuccess) {
            state.SkipWithError("frame failed");
            break;
        }
        glFinish();
    }
    state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["draws"] = draws;
    // Inverted rate: seconds per iteration over the pass-through frame's seconds.
    state.counters["vs_passthrough"] = benchmark::Counter(static_cast<double>(state.iterations()) * passThrough,
                                                          benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void PassThrough(benchmark::State& state) { runFrames(state, 0.0f, 0.0f); }
// The look alone: "Whole Frame" needs no person mask.
void LookOnly(benchmark::State& state) { runFrames(state, 1.0f, 3.0f); }
// Defaults: the look with the person analyser.
void LookWithAnalyser(benchmark::State& state) { runFrames(state, 1.0f, 0.0f); }

void sizes(benchmark::internal::Benchmark* b) {
    b->Args({1920, 1080})->Args({3840, 2160})->ArgNames({"w", "h"});
    b->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK(PassThrough)->Apply(sizes);
BENCHMARK(LookOnly)->Apply(sizes);
BENCHMARK(LookWithAnalyser)->Apply(sizes);

}  // namespace

BENCHMARK_MAIN();
