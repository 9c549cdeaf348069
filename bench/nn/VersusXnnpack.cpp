// Times each embedded network in our engine, on every instruction-set level
// this CPU runs, against the same network in XNNPACK, single-threaded. The
// engines take turns run by run, so that both see the same moments of a
// machine whose speed drifts; the table gives the median of each. The outputs
// are compared first, so that both are known to compute the same thing.
//
//   nn_versus_xnnpack [rounds]   (default 40)
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "bench/nn/ThreadClock.h"
#include "bench/nn/XnnpackNet.h"
#include "nn/Models.h"
#include "nn/Net.h"
#include "tests/nn/ModelBuilder.h"

namespace {

using fxbench::threadSeconds;

template <typename Run>
double timedMs(Run run) {
    const double start = threadSeconds();
    run();
    return (threadSeconds() - start) * 1e3;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Two float engines differ by rounding, through the segmentation networks'
// sigmoids and hard-swishes by up to about 1e-4; a wrong clamp or weight gives more.
constexpr double kSameOutputs = 3e-4;

// Our integers against XNNPACK's floats: the mean difference, in steps of the
// output's quantisation, that rounding at every layer leaves.
constexpr double kSameOutputsInSteps = 4.0;

// Largest |ours - theirs| / max(1, |theirs|) over both outputs.
double largestDifference(const fx::Net& net, fxbench::XnnpackNet& xnn) {
    double worst = 0;
    for (int o = 0; o < 2; ++o) {
        const float* ours = net.output(o);
        const float* theirs = xnn.output(o);
        for (size_t i = 0; i < net.outputSize(o); ++i)
            worst =
                std::max(worst, std::fabs(double(ours[i]) - theirs[i]) / std::max(1.0, std::fabs(double(theirs[i]))));
    }
    return worst;
}

// Mean |ours - theirs| over the first output, in output quantisation steps.
double meanDifferenceInSteps(const fx::Net& net, fxbench::XnnpackNet& xnn, const fx::ModelDesc& model) {
    double sum = 0;
    for (size_t i = 0; i < net.outputSize(); ++i) sum += std::fabs(double(net.output()[i]) - xnn.output()[i]);
    return sum / double(net.outputSize()) / model.quant->tensors[model.outputIndex].scale;
}

struct Variant {
    fx::Isa isa;
    bool quantised;
};

// Returns false when a network could not be compared.
bool compare(const fx::NamedModel& entry, int rounds) {
    const fx::ModelDesc& model = *entry.model;
    fxbench::XnnpackNet xnn;
    std::string why;
    if (!xnn.build(model, &why)) {
        std::printf("%-16s XNNPACK: %s\n", entry.name, why.c_str());
        return false;
    }
    // Every level in float; a quantised network also in integers where it can.
    std::vector<Variant> levels;
    for (fx::Isa isa : fx::runnableIsas()) levels.push_back({isa, false});
    if (model.quant)
        for (fx::Isa isa : fx::quantisedIsas()) levels.push_back({isa, true});
    std::vector<fx::Net> nets(levels.size());
    std::mt19937 rng(1);
    const fx::TensorShape& in = model.tensors[model.inputIndex];
    // A quantised input holds the range its scale covers (an image's [0, 1] here).
    const size_t inputSize = size_t(in.h) * size_t(in.w) * size_t(in.c);
    const std::vector<float> input =
        model.quant ? fxtest::randomFloats(inputSize, rng, 0.0f, 1.0f) : fxtest::randomFloats(inputSize, rng);
    std::copy(input.begin(), input.end(), xnn.input());
    bool same = xnn.run();
    std::vector<double> differences(levels.size());
    for (size_t i = 0; i < levels.size(); ++i) {
        if (!nets[i].load(model, {levels[i].isa, true, true, levels[i].quantised}) ||
            (nets[i].quantisedProgram() != nullptr) != levels[i].quantised) {
            std::printf("%-16s our engine did not load it on %s\n", entry.name, fx::isaName(levels[i].isa));
            return false;
        }
        std::copy(input.begin(), input.end(), nets[i].input());
        nets[i].run();
        if (levels[i].quantised) {
            differences[i] = meanDifferenceInSteps(nets[i], xnn, model);
            same = same && differences[i] <= kSameOutputsInSteps;
        } else {
            differences[i] = largestDifference(nets[i], xnn);
            same = same && differences[i] <= kSameOutputs;
        }
    }
    std::vector<double> theirs;
    std::vector<std::vector<double>> ours(levels.size());
    for (int r = 0; r < rounds; ++r) {
        theirs.push_back(timedMs([&] { xnn.run(); }));
        for (size_t i = 0; i < levels.size(); ++i) ours[i].push_back(timedMs([&] { nets[i].run(); }));
    }
    const double reference = median(theirs);
    for (size_t i = 0; i < levels.size(); ++i) {
        const double ms = median(ours[i]);
        const std::string level = std::string(fx::isaName(levels[i].isa)) + (levels[i].quantised ? " int8" : " fp32");
        std::printf("%-16s %-11s %9.3f %9.3f %8.2fx %9.3f %-4s %9.1e%s\n", entry.name, level.c_str(), ms, reference,
                    reference / ms, 0.8 * reference, ms <= 0.8 * reference ? "yes" : "no", differences[i],
                    levels[i].quantised ? " steps" : "");
    }
    if (!same)
        std::printf("%-16s outputs differ by more than %.0e: the timings do not compare\n", entry.name, kSameOutputs);
    return same;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 40;
    std::printf("%-16s %-11s %9s %9s %9s %9s %-4s %9s\n", "network", "level", "ours ms", "xnnpack", "speed-up",
                "goal ms", "met", "max diff");
    bool all = true;
    for (const fx::NamedModel& entry : fx::kEmbeddedModels) all = compare(entry, rounds) && all;
    std::printf(
        "ms: median thread CPU time per run over %d alternating rounds, one thread each; goal: 0.8x XNNPACK's;\n"
        "max diff: largest |ours - XNNPACK| / max(1, |XNNPACK|) over the outputs of one random input;\n"
        "int8 rows: mean |ours - XNNPACK's float| in output quantisation steps (XNNPACK runs the float network).\n",
        rounds);
    return all ? 0 : 1;
}
