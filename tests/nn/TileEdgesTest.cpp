// The kernels against the scalar reference at each edge where a level's loops
// change step (one below, on and one above it), with the edges taken from the
// level's kernel table: a tile, a block or a vector width that changes moves
// its sweep along with it.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <utility>

#include "nn/kernels/GemmConvolutions.h"
#include "nn/kernels/KernelTable.h"
#include "tests/nn/NetHarness.h"

namespace {

using fx::LayerKind;
using fxtest::ModelBuilder;

constexpr int32_t kSame = 0;

// Each edge less one, the edge and one more, once each, in order; edges of 0
// stand for paths the level does not have.
std::vector<int32_t> around(std::initializer_list<size_t> edges) {
    std::set<int32_t> sizes;
    for (size_t e : edges)
        if (e > 0)
            for (size_t s : {e - 1, e, e + 1})
                if (s > 0) sizes.insert(int32_t(s));
    return {sizes.begin(), sizes.end()};
}

class TileEdges : public testing::TestWithParam<fx::Isa> {
protected:
    const fx::KernelSteps& steps() const { return fx::kernelTable(GetParam()).steps; }
    int32_t lanes() const { return int32_t(steps().lanes); }

    // The model built by `build` on this level only, against the reference.
    void expectMatches(const std::string& what, const std::function<void(ModelBuilder&, std::mt19937&)>& build) {
        SCOPED_TRACE(what);
        std::mt19937 rng(53);
        ModelBuilder m;
        build(m, rng);
        fx::Net net;
        fxtest::expectMatchesReferenceOn({GetParam()}, m, net);
    }

    void expectConvolution(LayerKind kind, int32_t h, int32_t w, int32_t cin, int32_t cout, int32_t kernel,
                           int32_t stride) {
        const std::string what = std::string(fx::layerKindName(uint32_t(kind))) + " " + std::to_string(kernel) + "x" +
                                 std::to_string(kernel) + "/" + std::to_string(stride) + " of " + std::to_string(h) +
                                 "x" + std::to_string(w) + "x" + std::to_string(cin) + " to " + std::to_string(cout);
        expectMatches(what, [&](ModelBuilder& m, std::mt19937& rng) {
            const int32_t in = m.tensor(h, w, cin);
            const int32_t out = m.tensor((h + stride - 1) / stride, (w + stride - 1) / stride, cout);
            fxtest::addWeightedLayer(m, kind, in, out, stride, stride, kSame, 1, kernel, kernel, rng);
        });
    }
};

// 1x1 convolutions: pixels around the register tile (twice as many with one
// vector of channels) and the cache block, output channels around a vector,
// the tile's width, a panel and the narrow GEMM's columns, depth around a
// vector and the narrow GEMM's limit.
TEST_P(TileEdges, Pointwise) {
    const fx::KernelSteps& s = steps();
    const int32_t tile = int32_t(s.tilePixels) + 1, depth = lanes() + 1;
    for (int32_t pixels : around({s.tilePixels, 2 * s.tilePixels, s.blockPixels}))
        for (size_t cout : {s.tileChannels, s.lanes, s.narrowColumns})
            if (cout > 0) expectConvolution(LayerKind::Conv2D, 1, pixels, depth, int32_t(cout), 1, 1);
    for (int32_t cout : around({s.lanes, s.tileChannels, fx::kPanelWidth, s.narrowColumns}))
        expectConvolution(LayerKind::Conv2D, 1, tile, depth, cout, 1, 1);
    for (int32_t cin : around({s.lanes, s.narrowDepth}))
        for (size_t cout : {s.narrowColumns, s.tileChannels})
            if (cout > 0) expectConvolution(LayerKind::Conv2D, 1, tile, cin, int32_t(cout), 1, 1);
}

// The residual sum folded into a 1x1 convolution, over the same output channels:
// the residual's last vector is read masked, and the narrow GEMM adds it afterwards.
TEST_P(TileEdges, PointwiseWithResidual) {
    const fx::KernelSteps& s = steps();
    for (int32_t c : around({s.lanes, s.tileChannels, fx::kPanelWidth, s.narrowColumns}))
        expectMatches("residual of " + std::to_string(c) + " channels", [&](ModelBuilder& m, std::mt19937& rng) {
            const int32_t x = m.tensor(1, int32_t(s.tilePixels) + 1, c), y = m.tensor(1, int32_t(s.tilePixels) + 1, c);
            fxtest::addWeightedLayer(m, LayerKind::Conv2D, x, y, 1, 1, kSame, 0, 1, 1, rng);
            m.layer(LayerKind::Add, y, x, m.tensor(1, int32_t(s.tilePixels) + 1, c));
        });
}

// A 3x3 convolution: output rows around the pixels gathered per GEMM call, and
// in-place spans (all but the two border columns) around the register tile.
TEST_P(TileEdges, GatheredConvolution) {
    const fx::KernelSteps& s = steps();
    for (int32_t w : around({fx::kGatherPixels, s.tilePixels + 2}))
        expectConvolution(LayerKind::Conv2D, 3, w, 3, int32_t(s.tileChannels) + 1, 3, 1);
}

// Depthwise convolutions: output rows around the pixels of one step at either
// stride, channels around a vector and the channels of one step.
TEST_P(TileEdges, Depthwise) {
    const fx::KernelSteps& s = steps();
    const int32_t channels = lanes() + 1;
    for (int32_t kernel : {3, 5}) {
        for (int32_t w : around({s.depthwisePixels}))
            expectConvolution(LayerKind::DepthwiseConv2D, 4, w, channels, channels, kernel, 1);
        for (int32_t w : around({s.depthwiseStride2Pixels}))
            expectConvolution(LayerKind::DepthwiseConv2D, 4, 2 * w, channels, channels, kernel, 2);
    }
    for (int32_t c : around({s.lanes, s.channelBlock}))
        expectConvolution(LayerKind::DepthwiseConv2D, 3, int32_t(s.depthwisePixels) + 1, c, c, 3, 1);
}

// A transposed convolution to one channel whose kernel is its stride: input
// widths around the block of pixels (a vector) and two, channels around a
// vector and two, every kernel shape of up to four taps, with and without a
// Sigmoid folded in.
TEST_P(TileEdges, OneChannelDepthToSpace) {
    const int32_t lanes = this->lanes();
    auto expectTransposed = [&](int32_t w, int32_t cin, int32_t kernelH, int32_t kernelW, bool sigmoid) {
        const std::string what = "TransposeConv2D " + std::to_string(kernelH) + "x" + std::to_string(kernelW) + " of 2x" +
                                 std::to_string(w) + "x" + std::to_string(cin) + " to 1" + (sigmoid ? ", Sigmoid" : "");
        expectMatches(what, [&](ModelBuilder& m, std::mt19937& rng) {
            const int32_t in = m.tensor(2, w, cin), out = m.tensor(2 * kernelH, w * kernelW, 1);
            fxtest::addWeightedLayer(m, LayerKind::TransposeConv2D, in, out, kernelW, kernelH, 1, 0, kernelH, kernelW,
                                     rng);
            if (sigmoid) m.layer(LayerKind::Sigmoid, out, -1, m.tensor(2 * kernelH, w * kernelW, 1));
        });
    };
    for (int32_t w : around({size_t(lanes), size_t(2 * lanes)}))
        for (bool sigmoid : {false, true}) expectTransposed(w, lanes, 2, 2, sigmoid);
    for (int32_t cin : around({size_t(lanes), size_t(2 * lanes)}))
        for (const auto& [kernelH, kernelW] : {std::pair{2, 2}, {1, 1}, {1, 2}, {2, 1}, {1, 3}, {1, 4}, {3, 1}, {4, 1}})
            expectTransposed(lanes + 1, cin, kernelH, kernelW, false);
}

// A bilinear resize: output widths around the columns whose samples are
// worked out once for all rows, upscaling and downscaling.
TEST_P(TileEdges, BilinearResizeColumns) {
    for (int32_t w : around({steps().resizeColumns}))
        for (int32_t inW : {(w + 1) / 2, w + 3})
            expectMatches("bilinear Resize of 3x" + std::to_string(inW) + " to 5x" + std::to_string(w),
                          [&](ModelBuilder& m, std::mt19937&) {
                              const int32_t in = m.tensor(3, inW, lanes() + 1);
                              m.layer(LayerKind::Resize, in, -1, m.tensor(5, w, lanes() + 1), {0, 1, 0});
                          });
}

// The kinds that walk channels a vector at a time: channels around a vector
// and the convolutions' channel step; the activations' flat runs likewise.
TEST_P(TileEdges, ChannelLoops) {
    const fx::KernelSteps& s = steps();
    for (int32_t c : around({s.lanes, s.channelBlock})) {
        const std::string of = " of " + std::to_string(c) + " channels";
        expectMatches("Add of a per-channel vector" + of, [&](ModelBuilder& m, std::mt19937&) {
            const int32_t x = m.tensor(3, 2, c), v = m.tensor(1, 1, c);
            m.layer(LayerKind::GlobalAveragePool, x, -1, v);
            m.layer(LayerKind::Add, x, v, m.tensor(3, 2, c));
        });
        expectMatches("Mul of full tensors" + of, [&](ModelBuilder& m, std::mt19937&) {
            const int32_t x = m.tensor(3, 2, c), y = m.tensor(3, 2, c);
            m.layer(LayerKind::Relu6, x, -1, y);
            m.layer(LayerKind::Mul, x, y, m.tensor(3, 2, c));
        });
        expectMatches("MaxPool 3x3" + of, [&](ModelBuilder& m, std::mt19937&) {
            const int32_t in = m.tensor(4, 3, c);
            m.layer(LayerKind::MaxPool, in, -1, m.tensor(4, 3, c), {1, 1, kSame, 0, 0, 0, 3, 3});
        });
        expectMatches("AveragePool 2x2" + of, [&](ModelBuilder& m, std::mt19937&) {
            const int32_t in = m.tensor(4, 3, c);
            m.layer(LayerKind::AveragePool, in, -1, m.tensor(2, 2, c), {2, 2, kSame, 0, 0, 0, 2, 2});
        });
        expectMatches("bilinear Resize" + of, [&](ModelBuilder& m, std::mt19937&) {
            const int32_t in = m.tensor(2, 3, c);
            m.layer(LayerKind::Resize, in, -1, m.tensor(4, 6, c), {0, 1, 0});
        });
        for (LayerKind kind : {LayerKind::HardSwish, LayerKind::Sigmoid})
            expectMatches(std::string(fx::layerKindName(uint32_t(kind))) + " of " + std::to_string(c) + " values",
                          [&](ModelBuilder& m, std::mt19937&) {
                              const int32_t in = m.tensor(1, 1, c);
                              m.layer(kind, in, -1, m.tensor(1, 1, c));
                          });
    }
}

INSTANTIATE_TEST_SUITE_P(Levels, TileEdges, testing::ValuesIn(fx::runnableIsas()),
                         [](const auto& test) { return std::string(fx::isaName(test.param)); });

}  // namespace
