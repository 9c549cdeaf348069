// The depth analyser's costs: the worker's time per job with the embedded
// network, and the GL thread's time per frame while the analyser runs (llvmpipe).
#include "fx/depth/Depth.h"
#include "fx/depth/DepthJob.h"
#include "host/GlContext.h"
#include "nn/Models.h"
#include "tests/nn/RequestedIsa.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <string>
#include <thread>
#include <vector>

namespace {

using fx::kDepthPixels;

std::vector<uint8_t> gradientFrame(int width, int height) {
    std::vector<uint8_t> pixels(size_t(width) * height * 4);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            uint8_t* p = &pixels[(size_t(y) * width + x) * 4];
            p[0] = uint8_t(x * 255 / width);
            p[1] = uint8_t(y * 255 / height);
            p[2] = uint8_t((x + y) & 255);
            p[3] = 255;
        }
    }
    return pixels;
}

void BM_DepthWorkerJob(benchmark::State& state) {
    std::unique_ptr<fx::DepthEstimator> network = fx::makeDepthNetwork(fx::NetOptions{fxtest::requestedIsa()});
    try {
        network->load();
    } catch (const std::exception& e) {
        state.SkipWithError((std::string("the depth network does not load: ") + e.what()).c_str());
        return;
    }
    const std::vector<uint8_t> job = gradientFrame(fx::kDepthSide, fx::kDepthSide);
    std::vector<float> scratch(kDepthPixels);
    std::vector<uint8_t> bytes(kDepthPixels);
    fx::DepthRange range;
    const std::atomic<bool> keepGoing{false};
    for (auto _ : state) {
        fx::runDepthJob(*network, job.data(), keepGoing, range, scratch.data(), bytes.data());
        benchmark::DoNotOptimize(bytes.data());
    }
}
BENCHMARK(BM_DepthWorkerJob)->Unit(benchmark::kMillisecond)->Iterations(8);

// Host frames paced at 60 Hz with a 1920 x 1080 input while the worker runs the
// network: the time of each update on the GL thread (the pacing sleep is not
// counted). Argument 1 adds glFinish, so that llvmpipe's rendering of the capture
// is counted on this thread too. Reports the slowest frame and the jobs done.
void BM_DepthGlFrame(benchmark::State& state) {
    const char* error = nullptr;
    if (!fxhost::ensureGlContext(&error) || !fxhost::ensureGlew()) {
        state.SkipWithError(error ? error : "no GL");
        return;
    }
    const bool finish = state.range(0) != 0;
    const std::vector<uint8_t> frame = gradientFrame(1920, 1080);
    fx::Texture input;
    input.create(1920, 1080, GL_RGBA8, true, false, frame.data());
    fx::RenderTarget host;
    host.create(64, 64, GL_RGBA8, false, false);
    fx::Depth depth([] { return fx::makeDepthNetwork(fx::NetOptions{fxtest::requestedIsa()}); });
    if (!depth.initGL()) {
        state.SkipWithError("depth set-up failed");
        return;
    }
    depth.update(input.id, 1, 1, 0.0, false, host.framebuffer());  // the first draw compiles llvmpipe's shaders
    glFinish();
    using Clock = std::chrono::steady_clock;
    const auto framePeriod = std::chrono::microseconds(16667);
    const auto origin = Clock::now();
    auto nextFrame = origin;
    double slowest = 0;
    for (auto _ : state) {
        std::this_thread::sleep_until(nextFrame);
        nextFrame += framePeriod;
        const auto start = Clock::now();
        depth.update(input.id, 1, 1, std::chrono::duration<double>(start - origin).count(), false, host.framebuffer());
        if (finish) glFinish();
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(seconds);
        slowest = std::max(slowest, seconds * 1000);
    }
    state.counters["jobs"] = depth.stats().results;
    state.counters["max_ms"] = slowest;
    depth.deinitGL();
    host.release();
    input.release();
}
BENCHMARK(BM_DepthGlFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->Iterations(600)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
