// The plan checker on plans broken on purpose: each fault a planner, a fold or
// a packer could make is caught and named. (The loads of the other engine
// tests, the embedded networks included, are checked to hold.)
#include <gtest/gtest.h>

#include <functional>

#include "nn/MemoryPlan.h"
#include "nn/kernels/GemmConvolutions.h"
#include "tests/nn/NetHarness.h"
#include "tests/nn/RequestedIsa.h"

namespace {

using fx::LayerKind;
using fxtest::ModelBuilder;

constexpr int32_t kSame = 0, kValid = 1;

// After folding: 0 conv 3x3 t0 -> t1 (20 channels, gathered through the GEMM);
// 1 conv 1x1 t1 -> t2; 2 conv 1x1 t2 -> t4 plus the residual t1; 3 MaxPool
// t4 -> t5; 4 Mul(t4, t5 upscaled 2x2) -> t8 with the Relu folded in. t1 is
// read last as the residual, after its space could otherwise go to t4.
ModelBuilder residualAndUpscaleModel() {
    std::mt19937 rng(41);
    ModelBuilder m;
    const int32_t x = m.tensor(8, 10, 3), r = m.tensor(8, 10, 20), a = m.tensor(8, 10, 20);
    const int32_t b = m.tensor(8, 10, 20), sum = m.tensor(8, 10, 20), small = m.tensor(4, 5, 20);
    const int32_t up = m.tensor(8, 10, 20), product = m.tensor(8, 10, 20);
    fxtest::addWeightedLayer(m, LayerKind::Conv2D, x, r, 1, 1, kSame, 0, 3, 3, rng);
    fxtest::addWeightedLayer(m, LayerKind::Conv2D, r, a, 1, 1, kSame, 0, 1, 1, rng);
    fxtest::addWeightedLayer(m, LayerKind::Conv2D, a, b, 1, 1, kSame, 0, 1, 1, rng);
    m.layer(LayerKind::Add, b, r, sum);
    m.layer(LayerKind::MaxPool, sum, -1, small, {2, 2, kValid, 0, 0, 0, 2, 2});
    m.layer(LayerKind::Resize, small, -1, up, {0, 0, 1});
    m.layer(LayerKind::Mul, sum, up, product);
    m.layer(LayerKind::Relu, product, -1, m.tensor(8, 10, 20));
    return m;
}

// A loaded net's plan in copies that a fault may change.
struct PlanCopy {
    std::vector<fx::TensorShape> shapes;
    std::vector<fx::Layer> layers;
    std::vector<int32_t> kept;
    fx::MemoryPlan memory;
    const fx::KernelTable& kernels;
    size_t scratchFloats;

    explicit PlanCopy(const fx::PlanView& p)
        : shapes(p.shapes),
          layers(p.layers),
          kept(p.kept),
          memory(p.memory),
          kernels(p.kernels),
          scratchFloats(p.scratchFloats) {}
    std::string check() const { return fx::checkPlan({shapes, layers, kept, memory, kernels, scratchFloats}); }
};

struct FaultCase {
    const char* name;
    bool gemmOnly;  // breaks what only the levels with a panel GEMM read
    // Breaks the plan and returns the parts of the message that name the fault.
    std::function<std::vector<std::string>(PlanCopy&)> inject;
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class BrokenPlan : public testing::TestWithParam<FaultCase> {};

TEST_P(BrokenPlan, IsCaughtWithAMessageNamingTheFault) {
    const ModelBuilder m = residualAndUpscaleModel();
    for (fx::Isa isa : fxtest::runnableIsas()) {
        SCOPED_TRACE(fx::isaName(isa));
        fx::Net net;
        ASSERT_TRUE(net.load(m.desc(), {isa}));
        ASSERT_EQ(net.layers().size(), 5u);
        ASSERT_EQ(net.layers()[2].epilogue.residual, 1);
        ASSERT_EQ(net.layers()[4].input2ScaleY, 2);
        ASSERT_EQ(fx::checkPlan(net.plan()), "");
        if (GetParam().gemmOnly && !net.plan().kernels.gemm) continue;
        PlanCopy plan(net.plan());
        const std::vector<std::string> parts = GetParam().inject(plan);
        const std::string why = plan.check();
        for (const std::string& part : parts)
            EXPECT_NE(why.find(part), std::string::npos) << "message: '" << why << "', expected '" << part << "'";
    }
}

size_t roundUp(size_t n, size_t step) { return (n + step - 1) / step * step; }

const FaultCase kFaultCases[] = {
    {"LiveTensorsOverlap", false,
     [](PlanCopy& p) -> std::vector<std::string> {
         p.memory.offsets[2] = p.memory.offsets[1];  // the 1x1 convolution's input and output
         return {"layer 1 (Conv2D): tensors 1 and 2 share bytes"};
     }},
    // The plan a planner makes that forgets the residual is read: t4 gets t1's place.
    {"ResidualFreedTooEarly", false,
     [](PlanCopy& p) -> std::vector<std::string> {
         std::vector<fx::Layer> forgetful = p.layers;
         forgetful[2].epilogue.residual = -1;
         p.memory = fx::planMemory(p.shapes, forgetful, p.kept, true);
         EXPECT_EQ(p.memory.offsets[4], p.memory.offsets[1]) << "the fixture no longer shows the fault";
         return {"layer 2 (Conv2D): tensors 1 and 4 share bytes",
                 "tensor 1 lives from layer 0 to layer 2, where it is a fused residual"};
     }},
    {"TensorSmallerThanItsElements", false,
     [](PlanCopy& p) -> std::vector<std::string> {
         p.memory.sizes[5] -= 4;
         return {"tensor 5 has " + std::to_string(p.memory.sizes[5]) + " bytes"};
     }},
    {"TensorPastTheArena", false,
     [](PlanCopy& p) -> std::vector<std::string> {
         size_t last = 0;  // the tensor that ends last
         for (size_t t = 0; t < p.shapes.size(); ++t)
             if (p.memory.offsets[t] + p.memory.sizes[t] > p.memory.offsets[last] + p.memory.sizes[last]) last = t;
         p.memory.bytes = p.memory.offsets[last] + p.memory.sizes[last] - 4;
         return {"tensor " + std::to_string(last) + " at bytes [",
                 "passes the end of the " + std::to_string(p.memory.bytes) + "-byte arena"};
     }},
    {"UnalignedTensor", false,
     [](PlanCopy& p) -> std::vector<std::string> {
         p.memory.offsets[5] += 4;
         return {"tensor 5 starts at byte"};
     }},
    // Folded factors that do not match the small operand read past it.
    {"UpscaleReadsPastItsOperand", false,
     [](PlanCopy& p) -> std::vector<std::string> {
         p.layers[4].input2ScaleY = 1;
         return {"layer 4 (Mul): the upscaled operand reads " + std::to_string(8 * 5 * 20 * sizeof(float)) +
                 " bytes of tensor 5, which has " + std::to_string(p.memory.sizes[5])};
     }},
    // Layers put out of order by a rewrite.
    {"ReadBeforeWritten", false,
     [](PlanCopy& p) -> std::vector<std::string> {
         std::swap(p.layers[1], p.layers[2]);
         return {"layer 1 (Conv2D): reads tensor 2 before any layer writes it"};
     }},
    // A fold that hands a residual to a kernel that never adds one.
    {"ResidualOnAPool", false,
     [](PlanCopy& p) -> std::vector<std::string> {
         p.layers[3].epilogue.residual = 1;
         return {"layer 3 (MaxPool): has a residual, which only the Conv2D, DepthwiseConv2D and Mul kernels add"};
     }},
    // A bias of exactly its columns: the GEMM loads the last one a whole vector wide.
    {"BiasNotPaddedToWholeVectors", true,
     [](PlanCopy& p) -> std::vector<std::string> {
         p.layers[0].bias.resize(20);
         return {"layer 0 (Conv2D): the bias holds 20 values, the GEMM in whole vectors reads " +
                 std::to_string(roundUp(20, p.kernels.steps.lanes))};
     }},
    {"LastPanelCut", true,
     [](PlanCopy& p) -> std::vector<std::string> {
         p.layers[1].weights.resize(p.layers[1].weights.size() - fx::kPanelWidth);
         return {"layer 1 (Conv2D): the packed weights holds"};
     }},
    // Offsets for a wider input reach past the end of the real one.
    {"PatchOffsetsOfAnotherWidth", true,
     [](PlanCopy& p) -> std::vector<std::string> {
         fx::setPatchOffsets(p.layers[0], {1, 8, 20, 3});
         return {"layer 0 (Conv2D): the window read in place reads"};
     }},
    {"ScratchShortOfAGather", true,
     [](PlanCopy& p) -> std::vector<std::string> {
         p.scratchFloats = fx::kGatherPixels * 27 - 1;
         return {"layer 0 (Conv2D): gathers " + std::to_string(fx::kGatherPixels * 27) +
                 " floats of patch rows into a scratch of " + std::to_string(p.scratchFloats)};
     }},
};

INSTANTIATE_TEST_SUITE_P(Faults, BrokenPlan, testing::ValuesIn(kFaultCases),
                         [](const auto& test) { return std::string(test.param.name); });

// An element-wise layer may take its operand's place only where it reads that
// operand for the last time: the same overlap one layer later is a fault.
TEST(PlanCheck, InPlaceOnlyOverAnOperandReadForTheLastTime) {
    ModelBuilder m;
    const int32_t x = m.tensor(4, 4, 8), y = m.tensor(4, 4, 8), z = m.tensor(4, 4, 8);
    m.layer(LayerKind::MaxPool, x, -1, y, {1, 1, kSame, 0, 0, 0, 1, 1});
    m.layer(LayerKind::Relu, y, -1, z);
    m.layer(LayerKind::Add, z, y, m.tensor(4, 4, 8));
    fx::Net net;
    ASSERT_TRUE(net.load(m.desc(), {fxtest::requestedIsa(), false, true}));
    ASSERT_EQ(fx::checkPlan(net.plan()), "");
    PlanCopy plan(net.plan());
    plan.memory.offsets[size_t(z)] = plan.memory.offsets[size_t(y)];
    EXPECT_NE(plan.check().find("layer 1 (Relu): tensors 1 and 2 share bytes"), std::string::npos) << plan.check();

    // Without the second read of y, the Relu writes over it and the plan holds.
    m.layers[2].input2 = z;
    ASSERT_TRUE(net.load(m.desc(), {fxtest::requestedIsa(), false, true}));
    EXPECT_EQ(net.plan().memory.offsets[size_t(z)], net.plan().memory.offsets[size_t(y)]);
    EXPECT_EQ(fx::checkPlan(net.plan()), "");
}

}  // namespace
