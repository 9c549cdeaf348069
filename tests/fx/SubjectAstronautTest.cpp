// The analyser end to end with the embedded segmentation networks, on a photo.
#include "contracts/Log.h"
#include "fx/subject/Subject.h"
#include "tests/fx/FramesUntil.h"
#include "tests/fx/GlTest.h"
#include "tests/fx/SubjectPhoto.h"
#include "tests/nn/RequestedIsa.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <vector>

namespace {

class SubjectAstronaut : public fxtest::GlTest {};

// The embedded networks, noting the size of the last image they segmented.
class SizeNoting final : public fx::SubjectNetworks {
public:
    SizeNoting(std::atomic<int32_t>& width, std::atomic<int32_t>& height)
        : inner(fx::makeEmbeddedNetworks({fxtest::requestedIsa()})), lastWidth(width), lastHeight(height) {}

    float* segmentationInput(int32_t width, int32_t height) override {
        lastWidth = width;
        lastHeight = height;
        return inner->segmentationInput(width, height);
    }
    const float* segment(int32_t width, int32_t height, const std::atomic<bool>& stop) override {
        return inner->segment(width, height, stop);
    }
    float* faceInput() override { return inner->faceInput(); }
    fx::FaceOutputs detectFaces(const std::atomic<bool>& stop) override { return inner->detectFaces(stop); }

private:
    std::unique_ptr<fx::SubjectNetworks> inner;
    std::atomic<int32_t>& lastWidth;
    std::atomic<int32_t>& lastHeight;
};

TEST_F(SubjectAstronaut, MaskCoversHerAndNotTheBackground) {
    int width = 0, height = 0;
    fx::Texture photo = fxtest::photoTexture("astronaut.png", &width, &height);
    ASSERT_NE(photo.id, 0u);
    ASSERT_EQ(width, 512);
    fx::RenderTarget host;
    ASSERT_TRUE(host.create(8, 8, GL_RGBA8, false, false));
    std::atomic<int32_t> analysedWidth{0}, analysedHeight{0};
    fx::Subject subject([&] { return std::make_unique<SizeNoting>(analysedWidth, analysedHeight); });
    ASSERT_TRUE(subject.initGL());
    fxtest::finishPrograms();
    ASSERT_TRUE(subject.programsReady());

    double t = 0;
    const auto frame = [&] {
        subject.update(photo.id, 1, 1, width, height, fx::PersonMode::AiPerson, 0.25f, false, t, 1.0 / 60, false,
                       host.framebuffer());
        fx::flushLog();
        t += 1.0 / 60;
    };
    ASSERT_TRUE(fxtest::framesUntil(subject, frame, [&] { return subject.stats().taken > 0; }, 30))
        << "no analysis result";
    EXPECT_TRUE(messages().empty()) << messages().front();
    EXPECT_EQ(analysedWidth, 256);  // a square frame is analysed, and masked, at 256 x 256
    EXPECT_EQ(analysedHeight, 256);
    EXPECT_TRUE(subject.result().hasPerson);

    // Points in photo pixels, rows from the top.
    const std::vector<fxtest::Rgba> mask = fxtest::readTexture(subject.maskTexture());
    ASSERT_EQ(fxtest::textureSize(subject.maskTexture()).width, width);
    const auto maskAt = [&](int x, int yFromTop) {
        return mask[static_cast<size_t>(height - 1 - yFromTop) * width + x].r;
    };
    EXPECT_GT(maskAt(225, 130), 0.9f) << "face";
    EXPECT_GT(maskAt(200, 330), 0.9f) << "suit";
    EXPECT_GT(maskAt(120, 450), 0.9f) << "arm";
    EXPECT_LT(maskAt(120, 50), 0.1f) << "wall left of her";
    EXPECT_LT(maskAt(490, 120), 0.1f) << "wall right of the shuttle";
    EXPECT_LT(maskAt(30, 30), 0.1f) << "flag";

    // Box and head: her head is near the top middle of the frame.
    const fx::SubjectResult& r = subject.result();
    EXPECT_LT(r.box[0], 0.15f);
    EXPECT_GT(r.box[3], 0.9f);
    EXPECT_NEAR(r.head[0], 225 / 512.0f, 0.08f);
    EXPECT_GT(r.head[1], 0.7f);
    EXPECT_GT(r.coverage, 0.3f);

    subject.deinitGL();
    host.release();
    photo.release();
}

}  // namespace
