// The analyser's GL side in the real headless context, with scripted networks:
// sizes, modes, the read-back ring, result intake and smoothing, restart, and
// bad input.
#include "fx/subject/Subject.h"
#include "tests/fx/GlTest.h"
#include "tests/fx/SubjectFakeNetworks.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace {

using fx::PersonMode;
using fxtest::Rgba;

constexpr double kFrame = 1.0 / 60;

fx::Texture solidTexture(int width, int height, uint8_t grey, uint8_t alpha) {
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 4, grey);
    for (size_t i = 3; i < pixels.size(); i += 4) pixels[i] = alpha;
    fx::Texture texture;
    EXPECT_TRUE(texture.create(width, height, GL_RGBA8, true, false, pixels.data()));
    return texture;
}

class SubjectGl : public fxtest::GlTest {
protected:
    void SetUp() override {
        GlTest::SetUp();
        subject.makeNetworks = fxtest::scriptedNetworks(script);
        ASSERT_TRUE(subject.initGL());
        ASSERT_TRUE(host.create(64, 64, GL_RGBA8, false, false));
        input = solidTexture(64, 36, 128, 255);
    }
    void TearDown() override {
        script->setHold(false);
        subject.deinitGL();
        host.release();
        input.release();
        GlTest::TearDown();
    }

    // One frame at the current time, then the host's end of frame.
    void frame(PersonMode mode = PersonMode::Auto, double deltaTime = kFrame) {
        subject.update(input.id, 1, 1, width, height, mode, 0.25f, wantFace, now, deltaTime, host.fbo);
        glFlush();
        now += kFrame;
    }

    // Frames at a 60 Hz pace until a result newer than the last one seen has
    // been taken.
    bool frameUntilResult(PersonMode mode = PersonMode::Auto, double deltaTime = kFrame) {
        const uint64_t seen = subject.seenSeq;
        for (int i = 0; i < 3000 && subject.seenSeq == seen; ++i) {
            frame(mode, deltaTime);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return subject.seenSeq != seen;
    }

    float maskAt(float u, float v) {
        const fx::RenderTarget& mask = subject.maskTarget;
        return fxtest::readPixel(mask, static_cast<int>(u * mask.texture.width),
                                 static_cast<int>(v * mask.texture.height))
            .r;
    }

    std::vector<GLsync> fences() const {
        return {subject.readback.fences, subject.readback.fences + fx::kSubjectSlots};
    }

    std::shared_ptr<fxtest::NetworkScript> script = std::make_shared<fxtest::NetworkScript>();
    fx::Subject subject;
    fx::RenderTarget host;
    fx::Texture input;
    int32_t width = 1920, height = 1080;
    bool wantFace = false;
    double now = 100.0;
};

TEST_F(SubjectGl, AnalysisAndMaskSizesFollowTheViewport) {
    struct Case {
        int32_t width, height, analysisHeight, maskWidth, maskHeight;
    };
    const Case cases[] = {
        {1920, 1080, 144, 1280, 720}, {1080, 1920, 256, 720, 1280},  {1300, 1000, 144, 1280, 984},
        {640, 480, 144, 640, 480},    {1000, 1000, 256, 1000, 1000}, {16000, 16, 144, 1280, 1},
    };
    script->setHold(true);  // no result, so every frame may capture as soon as a slot is free
    for (const Case& c : cases) {
        subject.deinitGL();
        ASSERT_TRUE(subject.initGL());
        width = c.width;
        height = c.height;
        frame();
        EXPECT_EQ(subject.downTarget.texture.width, 256) << c.width << "x" << c.height;
        EXPECT_EQ(subject.downTarget.texture.height, c.analysisHeight) << c.width << "x" << c.height;
        EXPECT_EQ(subject.maskTarget.texture.width, c.maskWidth) << c.width << "x" << c.height;
        EXPECT_EQ(subject.maskTarget.texture.height, c.maskHeight) << c.width << "x" << c.height;
        script->setHold(false);
    }
}

TEST_F(SubjectGl, MaskIsClearedUntilTheFirstResult) {
    script->setHold(true);
    for (PersonMode mode : {PersonMode::Auto, PersonMode::AiPerson}) {
        frame(mode);
        ASSERT_NE(subject.maskTarget.texture.id, 0u);
        for (const Rgba& p : fxtest::readPixels(subject.maskTarget)) ASSERT_EQ(p.r, 0.0f);
        EXPECT_FALSE(subject.smoothedValid);
    }
}

TEST_F(SubjectGl, RefinedMaskCoversThePerson) {
    ASSERT_TRUE(frameUntilResult());
    EXPECT_TRUE(subject.smoothedValid);
    EXPECT_TRUE(subject.smoothed.hasPerson);
    // The scripted person: x 0.4..0.6, y 0.2..0.9 from the top, i.e. 0.1..0.8 in uv.
    EXPECT_GT(maskAt(0.5f, 0.45f), 0.95f);
    EXPECT_LT(maskAt(0.1f, 0.45f), 0.05f);
    EXPECT_LT(maskAt(0.5f, 0.95f), 0.05f);
    EXPECT_NEAR(subject.smoothed.box[0], 0.4f, 1.0f / 256);
    EXPECT_NEAR(subject.smoothed.box[3], 0.8f, 1.0f / 144);
    EXPECT_EQ(subject.lowMask.width, 256);
    EXPECT_EQ(subject.lowMask.height, 144);
}

TEST_F(SubjectGl, WholeFrameReleasesTheMaskAndLeavesTheRingAlone) {
    ASSERT_TRUE(frameUntilResult());
    ASSERT_TRUE(subject.smoothed.hasPerson);
    script->setHold(true);
    now += 1.0;
    frame();  // a capture in flight
    const std::vector<GLsync> inFlight = fences();
    const double captured = subject.cadence.lastCaptureTime;
    for (int i = 0; i < 5; ++i) frame(PersonMode::WholeFrame);
    EXPECT_EQ(subject.maskTarget.fbo, 0u);
    EXPECT_EQ(subject.maskTarget.texture.id, 0u);
    EXPECT_FALSE(subject.smoothed.hasPerson);
    EXPECT_EQ(fences(), inFlight);
    EXPECT_EQ(subject.cadence.lastCaptureTime, captured);
    EXPECT_EQ(subject.maskTexture(), 0u);  // the owner samples its white mask
    // Back to a mask mode: the target comes back.
    frame(PersonMode::Auto);
    EXPECT_NE(subject.maskTarget.texture.id, 0u);
}

TEST_F(SubjectGl, InputAlphaGivesTheAlphaAndStillCollectsReadBacks) {
    frame(PersonMode::Auto);  // captures
    const double captured = subject.cadence.lastCaptureTime;
    ASSERT_GE(captured, 0.0);
    ASSERT_TRUE(frameUntilResult(PersonMode::InputAlpha));
    EXPECT_EQ(subject.cadence.lastCaptureTime, captured);  // nothing new was captured
    for (GLsync fence : fences()) EXPECT_EQ(fence, nullptr);
    for (const Rgba& p : fxtest::readPixels(subject.maskTarget)) ASSERT_EQ(p.r, 1.0f);
}

TEST_F(SubjectGl, AutoUsesTheAlphaOfTransparentInput) {
    input.release();
    input = solidTexture(64, 36, 0, 0);
    ASSERT_TRUE(frameUntilResult(PersonMode::Auto));
    EXPECT_TRUE(subject.smoothed.inputHasAlpha);
    for (const Rgba& p : fxtest::readPixels(subject.maskTarget)) ASSERT_EQ(p.r, 0.0f);
}

TEST_F(SubjectGl, ReadBackFinishedWhileTheWorkerIsBusyIsDropped) {
    script->setHold(true);
    frame();  // capture into slot 0
    ASSERT_NE(subject.readback.fences[0], nullptr);
    // Another job keeps the worker busy before the read-back is collected.
    std::vector<uint8_t> job(256 * 144 * 4, 200);
    const float roi[4] = {};
    ASSERT_TRUE(subject.postJob(job.data(), job.size(), 256, 144, false, roi));
    ASSERT_TRUE(script->waitForRuns(1));
    glFinish();
    const double captured = subject.cadence.lastCaptureTime;
    now += 1.0;
    frame();
    EXPECT_EQ(fences(), std::vector<GLsync>(3, nullptr));  // collected and dropped
    EXPECT_EQ(subject.cadence.lastCaptureTime, captured);  // no capture while busy
    {
        std::lock_guard<std::mutex> lock(subject.slot.mutex);
        EXPECT_FALSE(subject.slot.jobPending);
    }
    script->setHold(false);
    ASSERT_TRUE(frameUntilResult());
    // Only the posted job ran; the next capture follows once the worker is idle.
    EXPECT_EQ(script->segmentRuns, 1);
    for (int i = 0; i < 1000 && subject.cadence.lastCaptureTime == captured; ++i) {
        frame();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_GT(subject.cadence.lastCaptureTime, captured);
}

TEST_F(SubjectGl, CapturesAreSpacedUnlessTheClockGoesBack) {
    now = 10.0;
    frame();
    ASSERT_EQ(subject.cadence.lastCaptureTime, 10.0);
    // Wait for the result with the clock almost standing still, so that the
    // 1/30 s spacing holds back every further capture.
    const uint64_t seen = subject.seenSeq;
    for (int i = 0; i < 3000 && (subject.seenSeq == seen || !subject.workerIdle()); ++i) {
        now = 10.0 + 0.00001 * i;
        frame();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_NE(subject.seenSeq, seen);
    now = 10.02;
    frame();
    EXPECT_EQ(subject.cadence.lastCaptureTime, 10.0);
    now = 10.034;
    frame();
    EXPECT_EQ(subject.cadence.lastCaptureTime, 10.034);
    // Wait for idle again, then a clock that went backwards captures at once.
    for (int i = 0; i < 3000 && (subject.readback.fences[0] || !subject.workerIdle()); ++i) {
        now = 10.05;
        frame();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    now = 5.0;
    frame();
    EXPECT_EQ(subject.cadence.lastCaptureTime, 5.0);
}

TEST_F(SubjectGl, ZeroDeltaFreezesSmoothingButNotTheFlags) {
    ASSERT_TRUE(frameUntilResult());
    ASSERT_TRUE(subject.smoothed.hasPerson);
    const fx::SubjectResult before = subject.smoothed;
    {
        std::lock_guard<std::mutex> lock(script->mutex);
        script->person[0] = 0.1f;  // a person further left, then none
    }
    ASSERT_TRUE(frameUntilResult(PersonMode::Auto, 0.0));
    EXPECT_NE(subject.target.box[0], before.box[0]);
    EXPECT_EQ(subject.smoothed.box[0], before.box[0]);
    EXPECT_EQ(subject.smoothed.head[0], before.head[0]);
    {
        std::lock_guard<std::mutex> lock(script->mutex);
        script->personValue = 0.0f;  // confident: the steadied mask follows at once
    }
    ASSERT_TRUE(frameUntilResult(PersonMode::Auto, -1.0));
    EXPECT_FALSE(subject.smoothed.hasPerson);
    EXPECT_EQ(subject.smoothed.box[0], before.box[0]);
    // Time moving again moves the box.
    frame(PersonMode::Auto, kFrame);
    EXPECT_NE(subject.smoothed.box[0], before.box[0]);
}

TEST_F(SubjectGl, FirstFaceBoxIsTakenAtOnce) {
    wantFace = true;
    ASSERT_TRUE(frameUntilResult());
    ASSERT_TRUE(subject.smoothed.hasPerson);
    EXPECT_FALSE(subject.smoothed.hasFace);  // the first capture had no face crop
    // Later captures carry the crop; wait for the first result with a face.
    for (int i = 0; i < 50 && !subject.smoothed.hasFace; ++i) ASSERT_TRUE(frameUntilResult());
    ASSERT_TRUE(subject.smoothed.hasFace);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(subject.smoothed.face[i], subject.target.face[i]);
    EXPECT_GT(script->faceRuns, 0);
    EXPECT_EQ(subject.faceTarget.texture.width, 128);
    EXPECT_EQ(subject.faceTarget.texture.height, 128);
}

TEST_F(SubjectGl, TearDownAndSetUpAgainRestartCleanly) {
    ASSERT_TRUE(frameUntilResult());
    subject.deinitGL();
    EXPECT_FALSE(subject.slot.running());
    EXPECT_FALSE(subject.ready);
    EXPECT_FALSE(subject.smoothedValid);
    EXPECT_EQ(subject.readback.packBuffers[0], 0u);
    EXPECT_EQ(subject.maskTarget.fbo, 0u);
    EXPECT_EQ(subject.downProgram.id, 0u);
    // Not ready: update does nothing but bind the host framebuffer.
    frame();
    EXPECT_FALSE(subject.slot.running());

    ASSERT_TRUE(subject.initGL());
    {
        std::lock_guard<std::mutex> lock(script->mutex);
        script->person[0] = 0.2f;
    }
    ASSERT_TRUE(frameUntilResult());
    EXPECT_TRUE(subject.slot.running());
    // The first result after the restart replaces the smoothed record whole.
    EXPECT_EQ(subject.smoothed.box[0], subject.target.box[0]);
    EXPECT_NEAR(subject.smoothed.box[0], 0.2f, 1.0f / 256);
}

TEST_F(SubjectGl, BadInputNeitherCrashesNorRaisesGlErrors) {
    // A 1 x 1 input, a tiny used part of large storage, an extreme viewport and
    // a storm of resizes while analysis runs; GlTest checks the GL error flag.
    fx::Texture tiny = solidTexture(1, 1, 255, 255);
    std::swap(tiny, input);
    const int32_t sizes[][2] = {{1, 1}, {16000, 16}, {16, 16000}, {320, 180}, {180, 320}, {7, 3}};
    for (int i = 0; i < 240; ++i) {
        width = sizes[i % 6][0];
        height = sizes[i % 6][1];
        subject.update(input.id, i % 2 ? 0.01f : 1.0f, 0.01f, width, height, static_cast<PersonMode>(i / 60),
                       i % 3 / 2.0f, i % 5 == 0, now, kFrame, host.fbo);
        glFlush();
        now += kFrame;
        ASSERT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << "frame " << i;
    }
    std::swap(tiny, input);
    tiny.release();
    EXPECT_TRUE(messages().empty());
}

TEST_F(SubjectGl, ManyAnalysersEachWithItsOwnWorker) {
    // A small viewport keeps the mask passes cheap on a software renderer.
    std::vector<std::unique_ptr<fx::Subject>> many;
    for (int i = 0; i < 6; ++i) {
        many.push_back(std::make_unique<fx::Subject>());
        many.back()->makeNetworks = fxtest::scriptedNetworks(script);
        ASSERT_TRUE(many.back()->initGL());
    }
    for (int f = 0; f < 300; ++f) {
        for (auto& s : many)
            s->update(input.id, 1, 1, 160, 90, PersonMode::AiPerson, 0.25f, false, now, kFrame, host.fbo);
        glFlush();
        now += kFrame;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    for (auto& s : many) {
        EXPECT_TRUE(s->slot.running());
        EXPECT_GT(s->seenSeq, 0u);
        s->deinitGL();
    }
}

}  // namespace
