// The person analyser's costs on llvmpipe with the embedded networks: the
// worker's time per job on a photo (and its steps: network and the rest), the GL thread's time per update against WholeFrame,
// the slowest update of a long run next to the median, and the latency from a
// scene change to the first frame whose mask shows the new scene.
#include "bench/nn/ThreadClock.h"
#include "fx/analysis/NetworkInput.h"
#include "fx/subject/Subject.h"
#include "host/GlContext.h"
#include "tests/fx/SubjectPhoto.h"
#include "tests/nn/RequestedIsa.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kFramePeriod = std::chrono::microseconds(16667);

bool haveGl(benchmark::State& state) {
    const char* error = nullptr;
    if (fxhost::ensureGlContext(&error) && fxhost::ensureGlew()) return true;
    state.SkipWithError(error ? error : "no GL");
    return false;
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The analysis image of a camera frame: the portrait scaled to cover width x
// height (centred, nearest pixel), moved `shiftX` pixels sideways, RGBA8 bottom
// row first as the read-back gives it. Empty when the photo cannot be read.
std::vector<uint8_t> photoJob(int32_t width, int32_t height, int32_t shiftX) {
    int photoWidth = 0, photoHeight = 0;
    const std::vector<uint8_t> photo = fxtest::photoPixels("astronaut.png", &photoWidth, &photoHeight);
    if (photo.empty()) return {};
    const double scale = std::max(double(width) / photoWidth, double(height) / photoHeight);
    std::vector<uint8_t> image(static_cast<size_t>(width) * height * 4);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            const int sx = std::clamp(int((x - shiftX - width / 2.0) / scale + photoWidth / 2.0), 0, photoWidth - 1);
            const int sy = std::clamp(int((y - height / 2.0) / scale + photoHeight / 2.0), 0, photoHeight - 1);
            std::copy_n(&photo[(static_cast<size_t>(sy) * photoWidth + sx) * 4], 4,
                        &image[(static_cast<size_t>(y) * width + x) * 4]);
        }
    return image;
}

// The two jobs the worker alternates between: the performer two analysis pixels
// apart, so that every job follows a move as it does on a live camera; each
// the analysis image followed by its stage image, as the GL side packs them.
std::vector<uint8_t> photoJobs[2];
bool makePhotoJobs(benchmark::State& state, int32_t height) {
    for (int i = 0; i < 2; ++i) {
        photoJobs[i] = photoJob(256, height, 2 * i);
        const std::vector<uint8_t> stage =
            photoJob(256 * fx::kStageScale, height * fx::kStageScale, 2 * i * fx::kStageScale);
        photoJobs[i].insert(photoJobs[i].end(), stage.begin(), stage.end());
    }
    if (photoJobs[0].empty()) state.SkipWithError("testdata/astronaut.png cannot be read");
    return !photoJobs[0].empty();
}

// One analysis job through the real worker on the photo: post, then wait until it is done.
void BM_SubjectWorkerJob(benchmark::State& state) {
    const int32_t height = static_cast<int32_t>(state.range(0));
    if (!makePhotoJobs(state, height)) return;
    const float roi[4] = {};
    fx::SubjectExchange shared;
    fx::SubjectWorker worker{shared, [] { return fx::makeEmbeddedNetworks({fxtest::requestedIsa()}); }};
    shared.slot.start(worker, "cannot start analysis thread");
    size_t jobs = 0;
    const auto runJob = [&] {
        const std::vector<uint8_t>& image = photoJobs[jobs++ % 2];
        shared.postJob(image.data(), image.size(), 256, height, false, roi, 0, 256 * fx::kStageScale,
                       height * fx::kStageScale);
        while (!shared.slot.idle()) std::this_thread::yield();
    };
    runJob();  // loads the network
    for (auto _ : state) runJob();
    state.counters["jobs"] = static_cast<double>(shared.slot.locked([&] { return shared.resultSeq; }));
    shared.slot.stop();  // before the worker goes
}
BENCHMARK(BM_SubjectWorkerJob)->Arg(144)->Arg(256)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

// The embedded networks, adding up the CPU time of their runs on this thread.
class TimedNetworks final : public fx::SubjectNetworks {
public:
    explicit TimedNetworks(double& runSeconds) : inner(fx::makeEmbeddedNetworks()), spent(runSeconds) {}
    float* segmentationInput(int32_t width, int32_t height) override { return inner->segmentationInput(width, height); }
    const float* segment(int32_t width, int32_t height, const std::atomic<bool>& stop) override {
        const double start = fxbench::threadSeconds();
        const float* mask = inner->segment(width, height, stop);
        spent += fxbench::threadSeconds() - start;
        ++runs;
        return mask;
    }
    float* faceInput() override { return inner->faceInput(); }
    fx::FaceOutputs detectFaces(const std::atomic<bool>& stop) override { return inner->detectFaces(stop); }

    int runs = 0;

private:
    std::unique_ptr<fx::SubjectNetworks> inner;
    double& spent;
};

// The worker's steps of one job on this thread, timed on its CPU clock: the
// networks (the whole frame, the finder's tile, the performer's crop), and the
// rest: their inputs and light, the crops' masks composed into the grid, the
// post-processing (steadying with the motion search, regions, percentiles,
// mask bytes) and the edge coefficients. The time is the whole job; network_ms and rest_ms split it.
void BM_SubjectJobSteps(benchmark::State& state) {
    const int32_t height = static_cast<int32_t>(state.range(0));
    if (!makePhotoJobs(state, height)) return;
    double network = 0;
    TimedNetworks networks(network);
    const std::atomic<bool> running{false};
    const fx::SubjectJob job{256, height, false, {}, 0, 256 * fx::kStageScale, height * fx::kStageScale};
    fx::SubjectWorkerState work;
    work.reserveForWideJobs();
    fx::SubjectResult result;
    double total = 0;
    size_t jobs = 0;
    const auto runJob = [&] {
        const uint8_t* pixels = photoJobs[jobs++ % 2].data();
        const double start = fxbench::threadSeconds();
        fx::analyseJob(networks, job, pixels, work, running, result);
        const double spent = fxbench::threadSeconds() - start;
        total += spent;
        return spent;
    };
    runJob();  // loads the networks and sweeps the finder's tiles
    network = total = 0;
    networks.runs = 0;
    for (auto _ : state) state.SetIterationTime(runJob());
    const double timed = static_cast<double>(state.iterations());
    state.counters["network_ms"] = network / timed * 1000;
    state.counters["rest_ms"] = (total - network) / timed * 1000;
    state.counters["runs"] = networks.runs / timed;
    if (!result.hasPerson) state.SkipWithError("no person found in the photo");
}
BENCHMARK(BM_SubjectJobSteps)->Arg(144)->Arg(256)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseManualTime();

struct Scene {
    fx::Texture photo;
    fx::RenderTarget host;
    fx::Subject subject{[] { return fx::makeEmbeddedNetworks({fxtest::requestedIsa()}); }};

    bool setUp(benchmark::State& state) {
        photo = fxtest::photoTexture("astronaut.png");
        host.create(64, 64, GL_RGBA8, false, false);
        if (photo.id == 0 || !subject.initGL()) {
            state.SkipWithError("set-up failed");
            return false;
        }
        return true;
    }
    ~Scene() {
        subject.deinitGL();
        host.release();
        photo.release();
    }
    // One host frame at 1920 x 1080: the update (timed), then the host's own
    // end of frame, which waits for llvmpipe (not timed).
    double frame(GLuint input, fx::PersonMode mode, double time) {
        const auto start = Clock::now();
        subject.update(input, 1, 1, 1920, 1080, mode, 0.25f, false, time, 1.0 / 60, false, host.framebuffer());
        const double spent = seconds(Clock::now() - start);
        glFinish();
        return spent;
    }
};

// GL-thread time per update at 1920 x 1080, frames paced at 60 Hz, with the
// analyser running (argument 1) or in WholeFrame (argument 0). Reports the
// median and the slowest update.
void BM_SubjectGlUpdate(benchmark::State& state) {
    if (!haveGl(state)) return;
    Scene scene;
    if (!scene.setUp(state)) return;
    const fx::PersonMode mode = state.range(0) ? fx::PersonMode::AiPerson : fx::PersonMode::WholeFrame;
    const auto origin = Clock::now();
    // Warm-up: shaders compiled, networks loaded, first results in.
    for (int i = 0; i < 120; ++i) scene.frame(scene.photo.id, mode, seconds(Clock::now() - origin));
    std::vector<double> times;
    times.reserve(4096);
    auto next = Clock::now();
    for (auto _ : state) {
        std::this_thread::sleep_until(next);
        next = std::max(next + kFramePeriod, Clock::now());
        const double spent = scene.frame(scene.photo.id, mode, seconds(Clock::now() - origin));
        state.SetIterationTime(spent);
        times.push_back(spent);
    }
    std::sort(times.begin(), times.end());
    state.counters["median_ms"] = times[times.size() / 2] * 1000;
    state.counters["max_ms"] = times.back() * 1000;
    state.counters["jobs"] = static_cast<double>(scene.subject.stats().results);
}
BENCHMARK(BM_SubjectGlUpdate)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(900)->UseManualTime();

// Frames at a 60 Hz pace from a cut (an empty grey frame to the photo of a
// person, and back) to the first frame whose smoothed record, and mask, show the
// new scene. Each iteration is one cut; the time is the wall-clock latency.
void BM_SubjectSceneChangeLatency(benchmark::State& state) {
    if (!haveGl(state)) return;
    Scene scene;
    if (!scene.setUp(state)) return;
    std::vector<uint8_t> grey(64 * 36 * 4, 128);
    fx::Texture empty;
    empty.create(64, 36, GL_RGBA8, true, false, grey.data());
    const auto origin = Clock::now();
    bool showingPerson = false;
    // Settle on the empty scene.
    for (int i = 0; i < 60; ++i) scene.frame(empty.id, fx::PersonMode::AiPerson, seconds(Clock::now() - origin));
    double frames = 0;
    for (auto _ : state) {
        showingPerson = !showingPerson;
        const GLuint input = showingPerson ? scene.photo.id : empty.id;
        const auto cut = Clock::now();
        auto next = cut;
        int count = 0;
        do {
            std::this_thread::sleep_until(next);
            next = std::max(next + kFramePeriod, Clock::now());
            scene.frame(input, fx::PersonMode::AiPerson, seconds(Clock::now() - origin));
            ++count;
        } while (scene.subject.result().hasPerson != showingPerson && count < 3600);
        state.SetIterationTime(seconds(Clock::now() - cut));
        frames += count;
    }
    state.counters["frames"] = benchmark::Counter(frames, benchmark::Counter::kAvgIterations);
    empty.release();
}
BENCHMARK(BM_SubjectSceneChangeLatency)->Unit(benchmark::kMillisecond)->Iterations(8)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
