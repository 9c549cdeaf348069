// The depth analyser end to end with the embedded depth network, on a photo.
#include "contracts/Log.h"
#include "fx/depth/Depth.h"
#include "nn/Models.h"
#include "tests/fx/FramesUntil.h"
#include "tests/fx/GlTest.h"
#include "tests/fx/SubjectPhoto.h"
#include "tests/nn/RequestedIsa.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using fx::kDepthSide;

struct Region {
    int x0, y0, x1, y1;  // photo pixels, top-left origin, 512 x 512
};

// Mean depth byte over a region of the photo.
double meanDepth(const std::vector<uint8_t>& bytes, const Region& r) {
    double sum = 0;
    int count = 0;
    for (int y = r.y0 * kDepthSide / 512; y < r.y1 * kDepthSide / 512; ++y) {
        const int glRow = kDepthSide - 1 - y;
        for (int x = r.x0 * kDepthSide / 512; x < r.x1 * kDepthSide / 512; ++x, ++count)
            sum += bytes[size_t(glRow) * kDepthSide + x];
    }
    return sum / count;
}

class DepthNetworkTest : public fxtest::GlTest {};

TEST_F(DepthNetworkTest, AstronautIsNearerThanTheWallBehindHer) {
    int width = 0, height = 0;
    fx::Texture input = fxtest::photoTexture("astronaut.png", &width, &height);
    ASSERT_NE(input.id, 0u);
    ASSERT_EQ(width, 512);
    ASSERT_EQ(height, 512);
    fx::RenderTarget host;
    ASSERT_TRUE(host.create(8, 8, GL_RGBA8, false, false));
    fx::Depth depth([] { return fx::makeDepthNetwork(fx::NetOptions{fxtest::requestedIsa()}); });
    ASSERT_TRUE(depth.initGL());
    double t = 0;
    const auto frame = [&] {
        depth.update(input.id, 1, 1, t, false, host.framebuffer());
        fx::flushLog();
        t += 0.05;
    };
    // A capture every third frame, read back by the next, then one job.
    ASSERT_TRUE(fxtest::framesUntil(depth, frame, [&] { return depth.hasImage(); }, 30))
        << (messages().empty() ? "no depth within 30 frames" : messages().front());

    GLuint fbo = 0;
    glGenFramebuffers(1, &fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, depth.texture(), 0);
    std::vector<uint8_t> bytes(fx::kDepthPixels);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, kDepthSide, kDepthSide, GL_RED, GL_UNSIGNED_BYTE, bytes.data());
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &fbo);

    const double face = meanDepth(bytes, {190, 80, 260, 170});
    const double suit = meanDepth(bytes, {100, 300, 260, 450});
    const double wallLeft = meanDepth(bytes, {110, 5, 150, 60});
    const double wallRight = meanDepth(bytes, {300, 10, 350, 100});
    RecordProperty("face", int(face));
    RecordProperty("suit", int(suit));
    RecordProperty("wall", int((wallLeft + wallRight) / 2));
    EXPECT_GT(face, wallLeft + 20);
    EXPECT_GT(face, wallRight + 20);
    EXPECT_GT(suit, wallLeft + 20);
    EXPECT_GT(suit, wallRight + 20);
    EXPECT_TRUE(messages().empty());

    depth.deinitGL();
    host.release();
    input.release();
}

}  // namespace
