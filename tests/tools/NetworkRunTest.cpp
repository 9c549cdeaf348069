// The embedded networks end to end: real pictures through the converted tables
// and fx::Net, with the input prepared as the analysers prepare it.
#include <gtest/gtest.h>

#include <cmath>

#include "nn/Models.h"
#include "nn/Net.h"
#include "tests/nn/RequestedIsa.h"
#include "tools/run/SsdCandidates.h"
#include "tools/run/NetworkInput.h"

namespace {

using fxtool::Picture;

const Picture& astronaut() {
    static const Picture picture = fxtool::loadPicture(FX_TESTDATA_DIR "/astronaut.png");
    return picture;
}

// A landscape without people: sky gradient, ground, a house and a tree.
Picture emptyScene(int width, int height) {
    Picture p{width, height, std::vector<uint8_t>(size_t(width) * height * 3)};
    auto fill = [&](int x0, int y0, int x1, int y1, uint8_t r, uint8_t g, uint8_t b) {
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) {
                uint8_t* px = &p.rgb[(size_t(y) * width + x) * 3];
                px[0] = r, px[1] = g, px[2] = b;
            }
    };
    for (int y = 0; y < height; ++y) {
        uint8_t t = uint8_t(120 + 100 * y / height);
        fill(0, y, width, y + 1, uint8_t(t - 60), uint8_t(t - 20), 235);
    }
    fill(0, height * 2 / 3, width, height, 70, 120, 50);
    fill(width / 8, height / 3, width * 3 / 8, height * 2 / 3, 180, 160, 130);
    fill(width * 6 / 10, height / 4, width * 7 / 10, height * 2 / 3, 60, 110, 40);
    return p;
}

struct MaskStats {
    double share = 0;                 // fraction of pixels above 0.5
    double centreX = 0, centreY = 0;  // centroid of those pixels, 0..1
};

MaskStats maskStats(const std::vector<float>& mask, int width, int height) {
    MaskStats s;
    size_t count = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if (mask[size_t(y) * width + x] > 0.5f) {
                ++count;
                s.centreX += (x + 0.5) / width;
                s.centreY += (y + 0.5) / height;
            }
    if (count) s.centreX /= double(count), s.centreY /= double(count);
    s.share = double(count) / (double(width) * height);
    return s;
}

struct NetworkRun {
    fx::Net net;
    std::vector<float> output(int i = 0) const { return {net.output(i), net.output(i) + net.outputSize(i)}; }
    const fx::TensorShape& outputShape() const { return net.shape(net.outputIndex()); }
};

void runNetwork(NetworkRun& run, const fx::ModelDesc& model, const Picture& picture, fxtool::InputRange range,
                const fx::NetOptions& options = {fxtest::requestedIsa()}) {
    ASSERT_TRUE(run.net.load(model, options));
    const fx::TensorShape& in = run.net.shape(run.net.inputIndex());
    std::vector<float> input(run.net.inputSize());
    fxtool::fillNetworkInput(picture, in.w, in.h, range, input);
    std::copy(input.begin(), input.end(), run.net.input());
    run.net.run();
}

float at(const NetworkRun& run, double u, double v) {  // output channel 0 at picture uv (y down)
    const fx::TensorShape& s = run.outputShape();
    return run.output()[size_t(int(v * s.h)) * s.w + size_t(int(u * s.w))];
}

TEST(SegmentSquare, FindsTheAstronautAndNothingInAnEmptyScene) {
    NetworkRun person;
    runNetwork(person, fx::kSegmentSquare, astronaut(), fxtool::InputRange::Unit);
    MaskStats s = maskStats(person.output(), 256, 256);
    EXPECT_GT(s.share, 0.3);
    EXPECT_LT(s.share, 0.75);
    EXPECT_NEAR(s.centreX, 0.45, 0.1);
    EXPECT_NEAR(s.centreY, 0.6, 0.15);
    EXPECT_GT(at(person, 0.44, 0.2), 0.9f);   // her face
    EXPECT_GT(at(person, 0.3, 0.7), 0.9f);    // her suit
    EXPECT_LT(at(person, 0.95, 0.05), 0.1f);  // the wall behind the shuttle

    NetworkRun empty;
    runNetwork(empty, fx::kSegmentSquare, emptyScene(256, 256), fxtool::InputRange::Unit);
    EXPECT_LT(maskStats(empty.output(), 256, 256).share, 0.02);
}

TEST(SegmentWide, FindsTheAstronautInALandscapeCropAndNothingInAnEmptyScene) {
    Picture crop = fxtool::cropPicture(astronaut(), 0, 64, 512, 288);  // 16:9, head to waist
    NetworkRun person;
    runNetwork(person, fx::kSegmentWide, crop, fxtool::InputRange::Unit);
    EXPECT_EQ(person.outputShape().h, 144);
    MaskStats s = maskStats(person.output(), 256, 144);
    EXPECT_GT(s.share, 0.25);
    EXPECT_LT(s.share, 0.75);
    EXPECT_NEAR(s.centreX, 0.45, 0.1);
    EXPECT_GT(at(person, 0.44, 0.15), 0.9f);  // her face
    EXPECT_LT(at(person, 0.95, 0.05), 0.1f);

    NetworkRun empty;
    runNetwork(empty, fx::kSegmentWide, emptyScene(512, 288), fxtool::InputRange::Unit);
    EXPECT_LT(maskStats(empty.output(), 256, 144).share, 0.02);
}

TEST(FaceDetect, FindsTheFaceInAHeadCrop) {
    // A 320 x 320 crop around her head; her face spans about x 175..275, y 70..180.
    Picture crop = fxtool::cropPicture(astronaut(), 96, 0, 320, 320);
    NetworkRun run;
    runNetwork(run, fx::kFaceDetect, crop, fxtool::InputRange::Signed);
    const std::vector<float> boxes = run.output(0);
    const std::vector<float> scores = run.output(1);
    ASSERT_EQ(boxes.size(), 896u * 16);
    ASSERT_EQ(scores.size(), 896u);
    fxtool::FaceCandidate best = fxtool::bestFaceCandidates(boxes.data(), scores.data(), 1)[0];
    EXPECT_GT(best.score, 0.5f);
    double cx = (best.box[0] + best.box[2]) / 2 * 320 + 96, cy = (best.box[1] + best.box[3]) / 2 * 320;
    EXPECT_NEAR(cx, 225, 20);
    EXPECT_NEAR(cy, 125, 25);
    EXPECT_NEAR((best.box[2] - best.box[0]) * 320, 100, 35);

    NetworkRun empty;
    runNetwork(empty, fx::kFaceDetect, emptyScene(128, 128), fxtool::InputRange::Signed);
    EXPECT_LT(fxtool::bestFaceCandidates(empty.net.output(0), empty.net.output(1), 1)[0].score, 0.5f);
}

// Row r of both outputs belongs to one anchor: rows 0..511 are the 16x16 heads
// (2 anchors per cell), rows 512..895 the 8x8 heads (6 per cell).
TEST(FaceDetect, OutputRowsFollowTheHeadsCellByCell) {
    NetworkRun run;
    // Every tensor in memory of its own, so the heads keep their values.
    runNetwork(run, fx::kFaceDetect, emptyScene(128, 128), fxtool::InputRange::Signed,
               {.isa = fxtest::requestedIsa(), .fuse = true, .shareMemory = false});
    const fx::Net& net = run.net;
    auto headOf = [&](int32_t channels, int32_t side) {  // the last convolution with that output shape
        const float* head = nullptr;
        for (const fx::Layer& l : net.layers())
            if (l.kind == fx::LayerKind::Conv2D && net.shape(l.output).c == channels && net.shape(l.output).h == side)
                head = net.tensor(l.output);
        return head;
    };
    const float* scores16 = headOf(2, 16);
    const float* scores8 = headOf(6, 8);
    const float* boxes16 = headOf(32, 16);
    const float* boxes8 = headOf(96, 8);
    ASSERT_TRUE(scores16 && scores8 && boxes16 && boxes8);
    const float* scores = net.output(1);
    const float* boxes = net.output(0);

    // Row 511: second anchor of the bottom-right 16x16 cell; row 512: first
    // anchor of the top-left 8x8 cell.
    EXPECT_EQ(scores[511], scores16[(15 * 16 + 15) * 2 + 1]);
    EXPECT_EQ(scores[512], scores8[0]);
    for (int k = 0; k < 16; ++k) {
        EXPECT_EQ(boxes[511 * 16 + k], boxes16[(15 * 16 + 15) * 32 + 16 + k]);
        EXPECT_EQ(boxes[512 * 16 + k], boxes8[k]);
    }
    EXPECT_EQ(scores[895], scores8[(7 * 8 + 7) * 6 + 5]);
}

TEST(DepthModel, GivesAFiniteNonNegativeMapWithThePersonInFront) {
    NetworkRun run;
    runNetwork(run, fx::kDepthModel, astronaut(), fxtool::InputRange::Unit);
    ASSERT_EQ(run.output().size(), 224u * 224);
    double sum = 0, sumSquares = 0;
    for (float v : run.output()) {
        ASSERT_TRUE(std::isfinite(v));
        ASSERT_GE(v, 0.0f);
        sum += v, sumSquares += double(v) * v;
    }
    double mean = sum / run.output().size();
    double spread = std::sqrt(sumSquares / run.output().size() - mean * mean);
    EXPECT_GT(mean, 0.0);
    EXPECT_GT(spread, 0.1 * mean);
    // Her suit is nearer than the wall behind her.
    EXPECT_LT(at(run, 0.3, 0.75), at(run, 0.9, 0.1));
}

}  // namespace
