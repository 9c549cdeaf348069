// How long tearing the person analyser down waits for its worker when the
// network is slow: a segmentation network of 26 full-size 3x3 convolutions
// (about a second per run here) stands in for a slow machine. "run_ms" is one
// whole run; "stop_ms" and "stop_max_ms" are the time stopWorker (the waiting
// part of DeInitGL) takes when called at varying points of a run.
#include "fx/subject/SubjectInput.h"
#include "fx/subject/SubjectWorker.h"
#include "nn/Models.h"
#include "tests/nn/ModelBuilder.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <random>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kLayers = 24;

// 144 x 256 x 3 in, 144 x 256 x 1 probabilities out, as the wide network.
fxtest::ModelBuilder slowSegmentation() {
    std::mt19937 rng(7);
    fxtest::ModelBuilder m;
    int32_t t = m.tensor(fx::kWideAnalysisHeight, fx::kAnalysisWidth, 3);
    int32_t next = m.tensor(fx::kWideAnalysisHeight, fx::kAnalysisWidth, 32);
    fxtest::addWeightedLayer(m, fx::LayerKind::Conv2D, t, next, 1, 1, 0, 1, 3, 3, rng);
    for (int i = 0; i < kLayers; ++i) {
        t = next;
        next = m.tensor(fx::kWideAnalysisHeight, fx::kAnalysisWidth, 32);
        fxtest::addWeightedLayer(m, fx::LayerKind::Conv2D, t, next, 1, 1, 0, 1, 3, 3, rng);
    }
    t = next;
    next = m.tensor(fx::kWideAnalysisHeight, fx::kAnalysisWidth, 1);
    fxtest::addWeightedLayer(m, fx::LayerKind::Conv2D, t, next, 1, 1, 0, 0, 1, 1, rng);
    m.layer(fx::LayerKind::Sigmoid, next, -1, m.tensor(fx::kWideAnalysisHeight, fx::kAnalysisWidth, 1));
    return m;
}

// The model networks, telling the bench when a segmentation run begins.
class SignallingNetworks final : public fx::SubjectNetworks {
public:
    SignallingNetworks(std::unique_ptr<fx::SubjectNetworks> networks, std::atomic<int>& runs)
        : inner(std::move(networks)), runsBegun(runs) {}
    float* segmentationInput(int32_t width, int32_t height) override { return inner->segmentationInput(width, height); }
    const float* segment(int32_t width, int32_t height, const std::atomic<bool>& stop) override {
        ++runsBegun;
        return inner->segment(width, height, stop);
    }
    float* faceInput() override { return inner->faceInput(); }
    fx::FaceOutputs detectFaces(const std::atomic<bool>& stop) override { return inner->detectFaces(stop); }

private:
    std::unique_ptr<fx::SubjectNetworks> inner;
    std::atomic<int>& runsBegun;
};

double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void post(fx::SubjectExchange& shared) {
    std::vector<uint8_t> image(size_t(fx::kAnalysisWidth) * fx::kWideAnalysisHeight * 4, 128);
    const float roi[4] = {0.4f, 0.5f, 0.2f, 0.3f};
    shared.postJob(image.data(), image.size(), fx::kAnalysisWidth, fx::kWideAnalysisHeight, false, roi);
}

uint64_t resultSeq(fx::SubjectExchange& shared) {
    return shared.slot.locked([&] { return shared.resultSeq; });
}

void BM_StopDuringASlowRun(benchmark::State& state) {
    const fxtest::ModelBuilder model = slowSegmentation();
    const fx::ModelDesc desc = model.desc();
    std::atomic<int> runsBegun{0};
    // The analyser's worker and its side of the hand-over; stopping the slot is
    // what the analyser's stopWorker does.
    fx::SubjectExchange shared;
    fx::SubjectWorker worker{shared, [&] {
                                 return std::make_unique<SignallingNetworks>(
                                     fx::makeModelNetworks(desc, desc, fx::kFaceDetect), runsBegun);
                             }};

    // One whole run, after a first job that also loads the network.
    shared.slot.start(worker, "cannot start analysis thread");
    double run = 0;
    for (int i = 0; i < 2; ++i) {
        const uint64_t before = resultSeq(shared);
        post(shared);
        while (runsBegun.load() == i) std::this_thread::sleep_for(std::chrono::microseconds(200));
        const auto start = Clock::now();
        while (resultSeq(shared) == before) std::this_thread::sleep_for(std::chrono::microseconds(200));
        run = millisecondsSince(start);
    }

    double stop = 0, stopMax = 0;
    int iteration = 0;
    for (auto _ : state) {
        shared.slot.start(worker, "cannot start analysis thread");
        const int runs = runsBegun.load();
        post(shared);
        while (runsBegun.load() == runs) std::this_thread::sleep_for(std::chrono::microseconds(200));
        std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(run * (0.1 + 0.15 * (iteration++ % 6))));
        const auto start = Clock::now();
        shared.slot.stop();
        const double time = millisecondsSince(start);
        stop += time;
        stopMax = std::max(stopMax, time);
    }
    state.counters["run_ms"] = run;
    state.counters["stop_ms"] = stop / double(state.iterations());
    state.counters["stop_max_ms"] = stopMax;
    shared.slot.stop();  // before the worker goes
}

BENCHMARK(BM_StopDuringASlowRun)->Unit(benchmark::kMillisecond)->Iterations(6)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
