// Times Net::run single-threaded, per layer kind on the shapes the embedded
// models use and, when they are built, per embedded model, on every
// instruction-set level this CPU runs. With FX_NN_BENCH_POSE set to the folder
// of the pose package's files (pose_landmark_lite.tflite, ..._full.tflite and
// pose_solution_packed_assets.data, the person detector; none of them is in
// the repository), those networks are converted at start and timed as well. After the runs it prints one table per
// model and level: ms per run, multiply-adds per second, their share of the
// level's peak (measured here with a multiply-add loop) and the speed-up over
// the SSE2 level.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>

#include "bench/nn/PeakLoops.h"
#include "bench/nn/ThreadClock.h"
#include "nn/Net.h"
#include "nn/QuantisedProgram.h"
#include "tests/nn/AllocationCounter.h"
#include "tests/nn/ModelBuilder.h"

#if FX_HAVE_MODELS
#include "nn/Models.h"
#include "tools/ConverterCommands.h"
#include "tools/convert/ModelConverter.h"
#endif

namespace {

using fx::LayerKind;
using fxbench::threadSeconds;
using fxtest::ModelBuilder;

// Multiply-adds of the convolutions, counted from the model's own rows (the
// loaded Net may have folded some of them together).
double multiplyAdds(const fx::ModelDesc& model) {
    double total = 0;
    for (int32_t i = 0; i < model.layerCount; ++i) {
        const fx::LayerDesc& row = model.layers[i];
        const fx::TensorShape& in = model.tensors[row.input];
        const fx::TensorShape& out = model.tensors[row.output];
        const fx::WindowParams w = fx::windowParams(row);
        const double taps = double(w.kernelH) * w.kernelW;
        switch (fx::LayerKind(row.kind)) {
        case LayerKind::Conv2D:
            total += double(out.h) * out.w * out.c * in.c * taps;
            break;
        case LayerKind::DepthwiseConv2D:
            total += double(out.h) * out.w * out.c * taps;
            break;
        case LayerKind::TransposeConv2D:
            total += double(in.h) * in.w * in.c * out.c * taps;
            break;
        default:
            break;
        }
    }
    return total;
}

struct Timing {
    double msPerRun = 0, macsPerSecond = 0;
};

struct LevelTiming {
    fx::Isa isa;
    Timing timing;
};

// Model name -> level name ("avx512", "avx512-int8") -> the last timing measured.
std::map<std::string, std::map<std::string, LevelTiming>>& modelTimings() {
    static std::map<std::string, std::map<std::string, LevelTiming>> timings;
    return timings;
}

// Runs the loaded Net and reports ms per run, multiply-adds per second and the
// allocations per run; returns the thread CPU time per run.
Timing timeRuns(benchmark::State& state, fx::Net& net, double macs) {
    std::mt19937 rng(1);
    const std::vector<float> values = fxtest::randomFloats(net.inputSize(), rng);
    std::copy(values.begin(), values.end(), net.input());
    net.run();  // warm the caches once
    const size_t allocationsBefore = fxtest::allocationCount();
    const double start = threadSeconds();
    for (auto _ : state) {
        net.run();
        benchmark::ClobberMemory();
    }
    const double seconds = threadSeconds() - start;
    const double runs = double(state.iterations());
    state.counters["allocs/run"] = double(fxtest::allocationCount() - allocationsBefore) / runs;
    if (macs > 0) state.counters["MAC/s"] = benchmark::Counter(macs * runs, benchmark::Counter::kIsRate);
    state.SetLabel(fx::isaName(net.isa()));
    return {seconds / runs * 1e3, macs * runs / seconds};
}

using fx::runnableIsas;

void runModel(benchmark::State& state, const ModelBuilder& model, fx::Isa isa) {
    fx::Net net;
    if (!net.load(model.desc(), {isa})) {
        state.SkipWithError("model failed validation");
        return;
    }
    timeRuns(state, net, multiplyAdds(model.desc()));
}

ModelBuilder windowLayer(LayerKind kind, int32_t h, int32_t w, int32_t cin, int32_t cout, int32_t kernel,
                         int32_t stride, int32_t activation) {
    std::mt19937 rng(2);
    ModelBuilder m;
    const int32_t in = m.tensor(h, w, cin);
    const int32_t out = m.tensor((h + stride - 1) / stride, (w + stride - 1) / stride, cout);
    if (kind == LayerKind::Conv2D || kind == LayerKind::DepthwiseConv2D)
        fxtest::addWeightedLayer(m, kind, in, out, stride, stride, 0, activation, kernel, kernel, rng);
    else
        m.layer(kind, in, -1, out, {stride, stride, 0, activation, 0, 0, kernel, kernel});
    return m;
}

ModelBuilder unaryLayer(LayerKind kind, int32_t h, int32_t w, int32_t c) {
    ModelBuilder m;
    m.tensor(h, w, c);
    if (kind == LayerKind::GlobalAveragePool)
        m.tensor(1, 1, c);
    else
        m.tensor(h, w, c);
    m.layer(kind, 0, -1, 1);
    return m;
}

// x, then its channel average, then op(x, vector) or op(x, x).
ModelBuilder binaryLayer(LayerKind kind, int32_t h, int32_t w, int32_t c, bool perChannel) {
    ModelBuilder m;
    m.tensor(h, w, c);
    m.tensor(1, 1, c);
    m.tensor(h, w, c);
    m.layer(LayerKind::GlobalAveragePool, 0, -1, 1);
    m.layer(kind, 0, perChannel ? 1 : 0, 2);
    return m;
}

ModelBuilder resizeLayer(int32_t h, int32_t w, int32_t c, bool nearest) {
    ModelBuilder m;
    m.tensor(h, w, c);
    m.tensor(2 * h, 2 * w, c);
    m.layer(LayerKind::Resize, 0, -1, 1, {0, nearest ? 0 : 1, nearest ? 1 : 0});
    return m;
}

ModelBuilder padLayer() {
    ModelBuilder m;
    m.tensor(112, 112, 56);
    m.tensor(114, 114, 56);
    m.layer(LayerKind::Pad, 0, -1, 1, {1, 1, 1, 1, 0, 0});
    return m;
}

ModelBuilder depthToSpaceLayer() {
    ModelBuilder m;
    m.tensor(7, 7, 1152);
    m.tensor(14, 14, 288);
    m.layer(LayerKind::DepthToSpace, 0, -1, 1, {2});
    return m;
}

ModelBuilder concatLayer() {
    ModelBuilder m;
    m.tensor(64, 64, 16);
    m.tensor(64, 64, 16);
    m.tensor(64, 64, 32);
    m.layer(LayerKind::Relu, 0, -1, 1);
    m.layer(LayerKind::Concat, 0, 1, 2, {3});
    return m;
}

// The segmenters' last layer; with `sigmoid`, the Sigmoid they fold into it.
ModelBuilder transposeLayer(bool sigmoid) {
    std::mt19937 rng(3);
    ModelBuilder m;
    m.tensor(128, 128, 16);
    m.tensor(256, 256, 1);
    fxtest::addWeightedLayer(m, LayerKind::TransposeConv2D, 0, 1, 2, 2, 1, 0, 2, 2, rng);
    if (sigmoid) m.layer(LayerKind::Sigmoid, 1, -1, m.tensor(256, 256, 1));
    return m;
}

void registerLayerBenchmarks() {
    struct Entry {
        const char* name;
        ModelBuilder model;
    };
    const Entry entries[] = {
        {"Conv2D/pointwise_64x64x96_to_24", windowLayer(LayerKind::Conv2D, 64, 64, 96, 24, 1, 1, 0)},
        {"Conv2D/pointwise_16x16x32_to_128", windowLayer(LayerKind::Conv2D, 16, 16, 32, 128, 1, 1, 0)},
        {"Conv2D/pointwise_28x28x144_to_256", windowLayer(LayerKind::Conv2D, 28, 28, 144, 256, 1, 1, 2)},
        {"Conv2D/3x3s2_256x256x3_to_16", windowLayer(LayerKind::Conv2D, 256, 256, 3, 16, 3, 2, 0)},
        {"Conv2D/5x5s2_128x128x3_to_24", windowLayer(LayerKind::Conv2D, 128, 128, 3, 24, 5, 2, 1)},
        {"DepthwiseConv2D/5x5_16x16x128", windowLayer(LayerKind::DepthwiseConv2D, 16, 16, 128, 128, 5, 1, 0)},
        {"DepthwiseConv2D/5x5_28x28x256", windowLayer(LayerKind::DepthwiseConv2D, 28, 28, 256, 256, 5, 1, 0)},
        {"DepthwiseConv2D/5x5_56x56x120", windowLayer(LayerKind::DepthwiseConv2D, 56, 56, 120, 120, 5, 1, 0)},
        {"DepthwiseConv2D/5x5_112x112x56", windowLayer(LayerKind::DepthwiseConv2D, 112, 112, 56, 56, 5, 1, 0)},
        {"DepthwiseConv2D/3x3s2_128x128x16", windowLayer(LayerKind::DepthwiseConv2D, 128, 128, 16, 16, 3, 2, 1)},
        {"DepthwiseConv2D/3x3s2_112x112x56", windowLayer(LayerKind::DepthwiseConv2D, 112, 112, 56, 56, 3, 2, 1)},
        {"DepthwiseConv2D/3x3_56x56x120", windowLayer(LayerKind::DepthwiseConv2D, 56, 56, 120, 120, 3, 1, 2)},
        {"TransposeConv2D/2x2s2_128x128x16_to_1", transposeLayer(false)},
        {"TransposeConv2D/2x2s2_128x128x16_to_1_sigmoid", transposeLayer(true)},
        {"HardSwish/128x128x16", unaryLayer(LayerKind::HardSwish, 128, 128, 16)},
        {"Relu/64x64x72", unaryLayer(LayerKind::Relu, 64, 64, 72)},
        {"Relu6/64x64x72", unaryLayer(LayerKind::Relu6, 64, 64, 72)},
        {"Sigmoid/256x256x1", unaryLayer(LayerKind::Sigmoid, 256, 256, 1)},
        {"Copy/16x16x96", unaryLayer(LayerKind::Copy, 16, 16, 96)},
        {"Add/64x64x16", binaryLayer(LayerKind::Add, 64, 64, 16, false)},
        {"Mul/per_channel_16x16x128", binaryLayer(LayerKind::Mul, 16, 16, 128, true)},
        {"GlobalAveragePool/32x32x96", unaryLayer(LayerKind::GlobalAveragePool, 32, 32, 96)},
        {"MaxPool/2x2s2_64x64x28", windowLayer(LayerKind::MaxPool, 64, 64, 28, 28, 2, 2, 0)},
        {"AveragePool/3x3_32x32x24", windowLayer(LayerKind::AveragePool, 32, 32, 24, 24, 3, 1, 0)},
        {"Resize/bilinear_64x64x16_to_128", resizeLayer(64, 64, 16, false)},
        {"Resize/nearest_112x112x56_to_224", resizeLayer(112, 112, 56, true)},
        {"Pad/112x112x56", padLayer()},
        {"Concat/channels_64x64x16", concatLayer()},
        {"DepthToSpace/7x7x1152_block2", depthToSpaceLayer()},
    };
    for (fx::Isa isa : runnableIsas())
        for (const Entry& e : entries)
            benchmark::RegisterBenchmark((std::string(e.name) + "/" + fx::isaName(isa)).c_str(),
                                         [m = e.model, isa](benchmark::State& state) { runModel(state, m, isa); })
                ->Unit(benchmark::kMillisecond);
}

#if FX_HAVE_MODELS
// A network converted from a file of the pose package, with the outputs kept.
struct FileModel {
    std::string name;
    fxtool::ConvertedModel converted;
    fx::ModelDesc desc;
};

// The pose networks in $FX_NN_BENCH_POSE that convert; a file that is missing
// or does not convert is reported and left out.
const std::deque<FileModel>& poseModels() {
    static const std::deque<FileModel> models = [] {
        std::deque<FileModel> out;
        const char* dir = std::getenv("FX_NN_BENCH_POSE");
        if (!dir || !*dir) return out;
        const struct {
            const char *name, *file, *outputs;
        } files[] = {{"pose_lite", "pose_landmark_lite.tflite", "Identity_2,Identity_1"},
                     {"pose_full", "pose_landmark_full.tflite", "Identity_2,Identity_1"},
                     {"pose_detect", "pose_solution_packed_assets.data", ""}};
        for (const auto& f : files) {
            const std::string path = std::string(dir) + "/" + f.file;
            std::ifstream in(path, std::ios::binary);
            const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            try {
                FileModel& m = out.emplace_back();
                m.name = f.name;
                m.converted = fxtool::convertModelFile(bytes, {fxtool::outputNames(f.outputs)});
                m.desc = m.converted.desc();
            } catch (const std::exception& e) {
                out.pop_back();
                std::fprintf(stderr, "%s: %s\n", path.c_str(), e.what());
            }
        }
        return out;
    }();
    return models;
}

// The embedded networks, then the pose networks.
std::vector<fx::NamedModel> benchModels() {
    std::vector<fx::NamedModel> models(std::begin(fx::kEmbeddedModels), std::end(fx::kEmbeddedModels));
    for (const FileModel& m : poseModels()) models.push_back({m.name.c_str(), &m.desc});
    return models;
}

// Every level in float; a quantised network also in integers where it can
// (its rows and table entries are named "<level>-int8").
void registerModelBenchmarks() {
    for (fx::Isa isa : runnableIsas())
        for (const fx::NamedModel& entry : benchModels())
            for (bool quantised : {false, true}) {
                const fx::QuantKernels* quant = fx::kernelTable(isa).quant;
                if (quantised && !(quant && quant->runsOnThisCpu() && entry.model->quant)) continue;
                const std::string level = std::string(fx::isaName(isa)) + (quantised ? "-int8" : "");
                benchmark::RegisterBenchmark(
                    (std::string("Model/") + entry.name + "/" + level).c_str(),
                    [name = entry.name, model = entry.model, isa, quantised, level](benchmark::State& state) {
                        fx::Net net;
                        std::string why;
                        if (!fx::validateModel(*model, &why) || !net.load(*model, {isa, true, true, quantised})) {
                            state.SkipWithError(("model not usable: " + why).c_str());
                            return;
                        }
                        modelTimings()[name][level] = {isa, timeRuns(state, net, multiplyAdds(*model))};
                    })
                    ->Unit(benchmark::kMillisecond);
            }
}
#endif

// Multiply-adds per second of the level's arithmetic at full rate, over about
// a fifth of a second of thread time.
double peakMultiplyAdds(fx::Isa isa) {
    double (*loop)(int64_t) = isa == fx::Isa::Avx512 ? fxbench::avx512MultiplyAddLoop
                              : isa == fx::Isa::Avx2 ? fxbench::avx2MultiplyAddLoop
                                                     : fxbench::sse2MultiplyAddLoop;
    loop(1 << 20);  // wake the clock up
    double best = 0;
    for (int attempt = 0; attempt < 3; ++attempt) {
        const double start = threadSeconds();
        const double macs = loop(int64_t(1) << 24);
        best = std::max(best, macs / (threadSeconds() - start));
    }
    return best;
}

void printModelTable() {
    if (modelTimings().empty()) return;
    std::map<fx::Isa, double> peaks;
    for (fx::Isa isa : runnableIsas()) peaks[isa] = peakMultiplyAdds(isa);
    std::printf("\n%-16s %-11s %9s %9s %8s %9s\n", "network", "level", "ms/run", "GMAC/s", "of peak", "vs sse2");
    for (const auto& [name, levels] : modelTimings()) {
        const auto baseline = levels.find("sse2");
        for (const auto& [level, entry] : levels) {
            const Timing& t = entry.timing;
            const double speedUp = baseline != levels.end() ? baseline->second.timing.msPerRun / t.msPerRun : 0.0;
            std::printf("%-16s %-11s %9.3f %9.2f %7.1f%% %8.2fx\n", name.c_str(), level.c_str(), t.msPerRun,
                        t.macsPerSecond * 1e-9, 100.0 * t.macsPerSecond / peaks[entry.isa], speedUp);
        }
    }
    std::printf("peak GMAC/s (multiply-add loop, one thread):");
    for (const auto& [isa, peak] : peaks) std::printf(" %s %.1f", fx::isaName(isa), peak * 1e-9);
    std::printf("\nms/run is thread CPU time; int8 rows count the same multiply-adds against the float peak.\n");
}

#if FX_HAVE_MODELS
// What a step reads and writes, as "HxWxC -> HxWxC k5x5 s2".
std::string stepShapes(const fx::Net& net, size_t i) {
    auto text = [](const fx::TensorShape& s) {
        return std::to_string(s.h) + "x" + std::to_string(s.w) + "x" + std::to_string(s.c);
    };
    int32_t in = 0, out = 0, kh = 1, kw = 1, stride = 1;
    const fx::QuantisedProgram* program = net.quantisedProgram();
    if (program) {
        const fx::QuantisedProgram::Step& s = program->steps()[i];
        in = s.input, out = s.output, kh = s.kernelH, kw = s.kernelW, stride = s.strideY;
        if (s.kind == fx::QuantisedProgram::Kind::Quantize) in = out;
        if (s.kind == fx::QuantisedProgram::Kind::Dequantize) out = in;
    } else {
        const fx::Layer& l = net.layers()[i];
        in = l.input, out = l.output, kh = l.window.kernelH, kw = l.window.kernelW, stride = l.window.strideY;
    }
    const auto shape = [&](int32_t t) { return program ? program->shape(t) : net.shape(t); };
    std::string text2 = text(shape(in)) + " -> " + text(shape(out));
    if (kh * kw > 1) text2 += " k" + std::to_string(kh) + "x" + std::to_string(kw);
    if (stride > 1) text2 += " s" + std::to_string(stride);
    return text2;
}

// Thread CPU time of each step of run() (the layers after folding, or the
// integer steps) on the widest level, median over runs, in order, with the
// share of the sum.
void printStepProfile(const char* name, const fx::ModelDesc& model, bool quantised) {
    fx::Net net;
    if (!net.load(model, {fx::cpuIsa(), true, true, quantised})) return;
    if (!quantised && net.quantisedProgram()) return;
    if (quantised && !net.quantisedProgram()) return;
    std::mt19937 rng(1);
    const std::vector<float> values = fxtest::randomFloats(net.inputSize(), rng, 0.0f, 1.0f);
    std::copy(values.begin(), values.end(), net.input());
    constexpr int kRuns = 31;
    std::vector<std::vector<double>> times(net.stepCount());
    net.run();
    for (int r = 0; r < kRuns; ++r)
        for (size_t i = 0; i < net.stepCount(); ++i) {
            const double start = threadSeconds();
            net.runStep(i);
            times[i].push_back(threadSeconds() - start);
        }
    std::vector<double> medians;
    for (std::vector<double>& t : times) {
        std::sort(t.begin(), t.end());
        medians.push_back(t[t.size() / 2] * 1e3);
    }
    double total = 0;
    for (double ms : medians) total += ms;
    std::printf("\n%s %s %s, steps by median ms (sum %.3f ms):\n", name, fx::isaName(net.isa()),
                quantised ? "int8" : "fp32", total);
    for (size_t i = 0; i < medians.size(); ++i)
        std::printf("  step %2zu %-16s %7.3f ms %5.1f%%  %s\n", i, net.stepName(i), medians[i],
                    100.0 * medians[i] / total, stepShapes(net, i).c_str());
}
#endif

}  // namespace

int main(int argc, char** argv) {
    registerLayerBenchmarks();
#if FX_HAVE_MODELS
    registerModelBenchmarks();
#endif
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    printModelTable();
#if FX_HAVE_MODELS
    for (const fx::NamedModel& entry : benchModels())
        for (bool quantised : {false, true}) printStepProfile(entry.name, *entry.model, quantised);
#endif
    benchmark::Shutdown();
    return 0;
}
