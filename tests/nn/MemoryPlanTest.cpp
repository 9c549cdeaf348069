// Arena planning: tensors that are live at the same time never share space,
// except an element-wise layer's output, which takes the place of a full-size
// operand that nothing reads afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "nn/MemoryPlan.h"

namespace {

using fx::Layer;
using fx::LayerKind;
using fx::TensorShape;

const TensorShape kImage{1, 4, 4, 8}, kPixel{1, 1, 1, 8}, kHalf{1, 2, 2, 8};
constexpr LayerKind kConv = LayerKind::Conv2D, kAdd = LayerKind::Add, kMul = LayerKind::Mul,
                    kRelu = LayerKind::Relu;

Layer layer(LayerKind kind, int32_t input, int32_t input2, int32_t output) {
    Layer l;
    l.kind = kind;
    l.input = input;
    l.input2 = input2;
    l.output = output;
    return l;
}

// Tensor 0 is the net's input, the last layer's output the net's output.
struct PlanCase {
    const char* name;
    std::vector<TensorShape> shapes;
    std::vector<Layer> layers;
    int32_t writer, operand;  // the layer writing tensor `writer` ...
    bool inPlace;             // ... does or does not take the place of tensor `operand`
};

void PrintTo(const PlanCase& c, std::ostream* os) { *os << c.name; }

class MemoryPlanCases : public testing::TestWithParam<PlanCase> {};

TEST_P(MemoryPlanCases, SharesOnlyWhatIsNoLongerRead) {
    const PlanCase& c = GetParam();
    const std::vector<int32_t> kept = {0, c.layers.back().output};
    const fx::MemoryPlan plan = fx::planMemory(c.shapes, c.layers, kept, true);
    EXPECT_EQ(plan.offsets[size_t(c.writer)] == plan.offsets[size_t(c.operand)], c.inPlace);

    // Every pair of tensors whose lifetimes overlap lies apart.
    const int64_t end = int64_t(c.layers.size());
    std::vector<int64_t> first(c.shapes.size(), end + 1), last(c.shapes.size(), -2);
    for (int64_t i = 0; i < end; ++i) {
        const Layer& l = c.layers[size_t(i)];
        for (int32_t t : {l.input, l.input2, l.output})
            if (t >= 0) {
                first[size_t(t)] = std::min(first[size_t(t)], i);
                last[size_t(t)] = std::max(last[size_t(t)], i);
            }
    }
    for (int32_t t : kept) first[size_t(t)] = -1, last[size_t(t)] = end;
    // An element-wise layer may hand an operand's space over to its output.
    auto handedOver = [&](size_t from, size_t to) {
        for (int64_t i = 0; i < end; ++i) {
            const Layer& l = c.layers[size_t(i)];
            const bool elementWise = l.kind == kAdd || l.kind == kMul || l.kind == kRelu;
            if (elementWise && size_t(l.output) == to && (size_t(l.input) == from || size_t(l.input2) == from) &&
                last[from] == i)
                return true;
        }
        return false;
    };
    for (size_t a = 0; a < c.shapes.size(); ++a)
        for (size_t b = a + 1; b < c.shapes.size(); ++b) {
            const bool live = first[a] <= last[b] && first[b] <= last[a];
            if (!live || handedOver(a, b) || handedOver(b, a)) continue;
            const bool apart = plan.offsets[a] + plan.sizes[a] <= plan.offsets[b] ||
                               plan.offsets[b] + plan.sizes[b] <= plan.offsets[a];
            EXPECT_TRUE(apart) << "tensors " << a << " and " << b;
        }
    for (size_t t = 0; t < c.shapes.size(); ++t) EXPECT_LE(plan.offsets[t] + plan.sizes[t], plan.bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MemoryPlanCases,
    testing::Values(
        // conv 0 -> 1; Add(1, 0) -> 2, and nothing reads 1 after the Add.
        PlanCase{"AddOverItsLastReadOperand",
                 {kImage, kImage, kImage, kImage},
                 {layer(kConv, 0, -1, 1), layer(kAdd, 1, 0, 2), layer(kConv, 2, -1, 3)},
                 2,
                 1,
                 true},
        // 1 is read again by the conv after the Mul, 2 is not: the Mul takes 2's place.
        PlanCase{"MulOverTheOperandThatDies",
                 {kImage, kImage, kImage, kImage, kImage, kImage},
                 {layer(kConv, 0, -1, 1), layer(kConv, 0, -1, 2), layer(kMul, 1, 2, 3), layer(kConv, 1, -1, 4),
                  layer(kConv, 3, -1, 5)},
                 3,
                 2,
                 true},
        PlanCase{"ActivationInPlace",
                 {kImage, kImage, kImage, kImage},
                 {layer(kConv, 0, -1, 1), layer(kRelu, 1, -1, 2), layer(kConv, 2, -1, 3)},
                 2,
                 1,
                 true},
        PlanCase{"OperandReadLaterKeepsItsSpace",
                 {kImage, kImage, kImage, kImage},
                 {layer(kConv, 0, -1, 1), layer(kAdd, 1, 0, 2), layer(kAdd, 2, 1, 3)},
                 2,
                 1,
                 false},
        // The net's input is kept for the caller, and so is its output until written.
        PlanCase{"NetInputIsNeverWrittenOver",
                 {kImage, kImage, kImage},
                 {layer(kAdd, 0, 0, 1), layer(kConv, 1, -1, 2)},
                 1,
                 0,
                 false},
        PlanCase{"NetOutputKeepsItsSpace",
                 {kImage, kImage, kImage},
                 {layer(kConv, 0, -1, 1), layer(kAdd, 1, 0, 2)},
                 2,
                 1,
                 false},
        // A per-channel or upscaled operand is smaller than the output.
        PlanCase{"SmallerOperandIsNotAPlace",
                 {kImage, kPixel, kImage, kImage},
                 {layer(kConv, 0, -1, 1), layer(kAdd, 0, 1, 2), layer(kConv, 2, -1, 3)},
                 2,
                 1,
                 false},
        PlanCase{"UpscaledOperandIsNotAPlace",
                 {kImage, kHalf, kImage, kImage},
                 {layer(kConv, 0, -1, 1), layer(kAdd, 0, 1, 2), layer(kConv, 2, -1, 3)},
                 2,
                 1,
                 false},
        // A convolution reads neighbours of the element it writes.
        PlanCase{"ConvolutionNeverInPlace",
                 {kImage, kImage, kImage, kImage},
                 {layer(kConv, 0, -1, 1), layer(kConv, 1, -1, 2), layer(kConv, 2, -1, 3)},
                 2,
                 1,
                 false},
        // A chain of element-wise layers lands in the first operand's space.
        PlanCase{"ChainLandsInOnePlace",
                 {kImage, kImage, kImage, kImage, kImage},
                 {layer(kConv, 0, -1, 1), layer(kAdd, 1, 0, 2), layer(kMul, 2, 0, 3), layer(kConv, 3, -1, 4)},
                 3,
                 1,
                 true}));

}  // namespace
