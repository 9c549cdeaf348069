// The analyser's GL side in the real headless context, with scripted networks:
// sizes, modes, the read-back ring, result intake and smoothing, restart, and
// bad input.
#include "fx/subject/Subject.h"
#include "tests/fx/Eventually.h"
#include "tests/fx/FramesUntil.h"
#include "tests/fx/GlTest.h"
#include "tests/fx/SubjectFakeNetworks.h"
#include "tests/fx/SubjectResultPrint.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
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

// The scripted person of `script` on grey, at 256 x 144.
fx::Texture personTexture(fxtest::NetworkScript& script, uint8_t grey = 128) {
    std::vector<uint8_t> pixels;
    {
        std::lock_guard<std::mutex> lock(script.mutex);
        pixels = fxtest::personPicture(256, 144, script.person, grey);
    }
    fx::Texture texture;
    EXPECT_TRUE(texture.create(256, 144, GL_RGBA8, true, false, pixels.data()));
    return texture;
}

class SubjectGl : public fxtest::GlTest {
protected:
    void SetUp() override {
        GlTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(host.create(64, 64, GL_RGBA8, false, false));
        showPerson();
        beforeInit = fxtest::liveGlObjects();
        ASSERT_TRUE(subject.initGL());
        fxtest::finishPrograms();
        ASSERT_TRUE(subject.programsReady());
    }
    void TearDown() override {
        script->setHold(false);
        subject.deinitGL();
        host.release();
        input.release();
        GlTest::TearDown();
    }

    // The input shows the script's person where it now is.
    void showPerson() {
        input.release();
        input = personTexture(*script);
    }
    // Moves the script's person and shows it there.
    void movePersonTo(float left) {
        {
            std::lock_guard<std::mutex> lock(script->mutex);
            const float personWidth = script->person[2] - script->person[0];
            script->person[0] = left;
            script->person[2] = left + personWidth;
        }
        showPerson();
    }

    // One frame at the current time, then the host's end of frame.
    void frame(PersonMode mode = PersonMode::Auto, double deltaTime = kFrame) { frameOf(subject, mode, deltaTime); }
    void frameOf(fx::Subject& analyser, PersonMode mode, double deltaTime = kFrame) {
        analyser.update(input.id, 1, 1, width, height, mode, 0.25f, wantFace, now, deltaTime, exact, host.framebuffer());
        glFlush();
        now += kFrame;
    }

    // Frames 1/60 s apart until a result has been taken of a job that the
    // worker began after this call: the script may have changed just before it.
    bool frameUntilResult(PersonMode mode = PersonMode::Auto, double deltaTime = kFrame) {
        return frameUntilResultOf(subject, mode, deltaTime);
    }
    bool frameUntilResultOf(fx::Subject& analyser, PersonMode mode, double deltaTime = kFrame) {
        // A job that a frame posted earlier may still run on the script as it
        // was: no frames until it is done; every result published by then is
        // of such a job, and the one wanted comes after them.
        if (!fxtest::eventually([&] { return fxtest::workerSettled(analyser); })) return false;
        const uint64_t before = analyser.stats().results;
        return fxtest::framesUntil(
            analyser, [&] { frameOf(analyser, mode, deltaTime); }, [&] { return analyser.stats().taken > before; });
    }

    uint64_t taken() { return subject.stats().taken; }
    double lastCapture() { return subject.stats().lastCaptureTime; }
    int readBacksInFlight() { return subject.stats().readBacksInFlight; }
    bool workerIdle() {
        const fx::Subject::Stats stats = subject.stats();
        return !stats.jobPending && !stats.workerBusy;
    }
    // The size of the last image the worker gave the segmentation network.
    fxtest::TextureSize analysedSize() {
        std::lock_guard<std::mutex> lock(script->mutex);
        return {script->lastWidth, script->lastHeight};
    }

    std::vector<Rgba> maskPixels() { return fxtest::readTexture(subject.maskTexture()); }
    float maskAt(float u, float v) {
        const fxtest::TextureSize size = fxtest::textureSize(subject.maskTexture());
        const int x = static_cast<int>(u * size.width), y = static_cast<int>(v * size.height);
        return maskPixels()[static_cast<size_t>(y) * size.width + x].r;
    }

    std::shared_ptr<fxtest::NetworkScript> script = std::make_shared<fxtest::NetworkScript>();
    fx::Subject subject{fxtest::scriptedNetworks(script)};
    fxtest::GlObjects beforeInit;
    fx::RenderTarget host;
    fx::Texture input;
    int32_t width = 1920, height = 1080;
    bool wantFace = false;
    bool exact = false;
    double now = 100.0;
};

TEST_F(SubjectGl, AnalysisAndMaskSizesFollowTheViewport) {
    struct Case {
        int32_t width, height, analysisHeight, maskWidth, maskHeight;
    };
    const Case cases[] = {
        {1920, 1080, 144, 1280, 720},
        {1080, 1920, 256, 720, 1280},
        {1300, 1000, 144, 1280, 984},
        {640, 480, 144, 640, 480},
        {1000, 1000, 256, 1000, 1000},
        {16000, 16, 144, 1280, 1},
        // Taller than 1280 times its width: the narrow side stays 1, the long side is still capped.
        {2, 8000, 256, 1, 1280},
    };
    for (const Case& c : cases) {
        subject.deinitGL();  // ends the worker: no run of the last case's job begins after this
        script->setHold(true);  // no result, so every frame may capture as soon as a slot is free
        ASSERT_TRUE(subject.initGL());
        fxtest::finishPrograms();
        ASSERT_TRUE(subject.programsReady());
        int runsBefore = 0;
        {
            std::lock_guard<std::mutex> lock(script->mutex);
            runsBefore = script->segmentRuns;
        }
        width = c.width;
        height = c.height;
        frame();
        const fxtest::TextureSize mask = fxtest::textureSize(subject.maskTexture());
        EXPECT_EQ(mask.width, c.maskWidth) << c.width << "x" << c.height;
        EXPECT_EQ(mask.height, c.maskHeight) << c.width << "x" << c.height;
        // The next frame hands the capture to the worker, whose first run, held,
        // is the whole frame's and shows the analysis image's size.
        glFinish();
        frame();
        ASSERT_TRUE(script->waitForRuns(runsBefore + 1)) << c.width << "x" << c.height;
        EXPECT_EQ(analysedSize().width, 256) << c.width << "x" << c.height;
        EXPECT_EQ(analysedSize().height, c.analysisHeight) << c.width << "x" << c.height;
        script->setHold(false);
    }
}

TEST_F(SubjectGl, MaskIsClearedUntilTheFirstResult) {
    script->setHold(true);
    for (PersonMode mode : {PersonMode::Auto, PersonMode::AiPerson}) {
        frame(mode);
        ASSERT_NE(subject.maskTexture(), 0u);
        for (const Rgba& p : maskPixels()) ASSERT_EQ(p.r, 0.0f);
        EXPECT_EQ(taken(), 0u);
    }
}

TEST_F(SubjectGl, RefinedMaskCoversThePerson) {
    ASSERT_TRUE(frameUntilResult());
    EXPECT_TRUE(subject.result().hasPerson);
    // The scripted person: x 0.4..0.6, y 0.2..0.9 from the top, i.e. 0.1..0.8 in uv.
    EXPECT_GT(maskAt(0.5f, 0.45f), 0.95f);
    EXPECT_LT(maskAt(0.1f, 0.45f), 0.05f);
    EXPECT_LT(maskAt(0.5f, 0.95f), 0.05f);
    EXPECT_NEAR(subject.result().box[0], 0.4f, 1.0f / 256);
    EXPECT_NEAR(subject.result().box[3], 0.8f, 1.0f / 144);
}

TEST_F(SubjectGl, WholeFrameReleasesTheMaskAndLeavesTheRingAlone) {
    ASSERT_TRUE(frameUntilResult());
    ASSERT_TRUE(subject.result().hasPerson);
    script->setHold(true);
    now += 1.0;
    frame();  // a capture in flight
    const int inFlight = readBacksInFlight();
    const double captured = lastCapture();
    const GLuint mask = subject.maskTexture();
    const fxtest::GlObjects withMask = fxtest::liveGlObjects();
    for (int i = 0; i < 5; ++i) frame(PersonMode::WholeFrame);
    const fxtest::GlObjects gone = fxtest::createdSince(fxtest::liveGlObjects(), withMask);
    EXPECT_EQ(gone.textures, std::vector<GLuint>{mask});
    EXPECT_EQ(gone.framebuffers.size(), 1u);  // the mask's
    EXPECT_FALSE(subject.result().hasPerson);
    EXPECT_EQ(readBacksInFlight(), inFlight);
    EXPECT_EQ(lastCapture(), captured);
    EXPECT_EQ(subject.maskTexture(), 0u);  // the owner samples its white mask
    // Back to a mask mode: the target comes back.
    frame(PersonMode::Auto);
    EXPECT_NE(subject.maskTexture(), 0u);
}

TEST_F(SubjectGl, InputAlphaGivesTheAlphaAndAnalysesNothing) {
    ASSERT_TRUE(frameUntilResult(PersonMode::AiPerson));
    ASSERT_TRUE(subject.result().hasPerson);
    // One more capture, which may still be in flight or may have gone to the worker.
    ASSERT_TRUE(fxtest::eventually([&] { return workerIdle(); }));
    now += 1.0;
    frame(PersonMode::AiPerson);
    const int inFlight = readBacksInFlight();
    const double captured = lastCapture();
    ASSERT_EQ(captured, now - kFrame);
    ASSERT_TRUE(fxtest::eventually([&] { return workerIdle(); }));
    const uint64_t seen = taken();
    glFinish();  // any read-back is done: only collecting it could post it
    for (int i = 0; i < 5; ++i) frame(PersonMode::InputAlpha);
    EXPECT_EQ(readBacksInFlight(), inFlight);
    EXPECT_EQ(lastCapture(), captured);
    EXPECT_EQ(taken(), seen);
    EXPECT_EQ(subject.result(), fx::SubjectResult{});  // nothing measured in this mode
    for (const Rgba& p : maskPixels()) ASSERT_EQ(p.r, 1.0f);
    // Analysing again drops those read-backs and captures the frame being drawn
    // as soon as the worker is idle.
    ASSERT_TRUE(fxtest::eventually([&] { return workerIdle(); }));
    frame(PersonMode::AiPerson);
    EXPECT_LE(readBacksInFlight(), 1);
    EXPECT_EQ(lastCapture(), now - kFrame);
}

// Whatever modes came before, an analysing mode starts as a fresh analyser
// does: its first result gives the same record and the same mask. The history
// runs on another picture with another person, with faces, and may leave a job
// in the worker across the switch.
TEST_F(SubjectGl, AnalysisStartsAfreshAfterModesThatDoNotAnalyse) {
    struct Case {
        const char* name;
        std::vector<PersonMode> before;
        bool jobAcrossTheSwitch;
        PersonMode final;
    };
    const Case cases[] = {
        {"Auto, Whole Frame, Auto", {PersonMode::Auto, PersonMode::WholeFrame}, false, PersonMode::Auto},
        {"AI Person, Input Alpha, AI Person", {PersonMode::AiPerson, PersonMode::InputAlpha}, false,
         PersonMode::AiPerson},
        {"AI Person, Input Alpha, Whole Frame, Auto",
         {PersonMode::AiPerson, PersonMode::InputAlpha, PersonMode::WholeFrame}, false, PersonMode::Auto},
        {"Auto, Whole Frame with a job in the worker, Auto", {PersonMode::Auto, PersonMode::WholeFrame}, true,
         PersonMode::Auto},
    };
    wantFace = true;
    auto setScene = [this](fxtest::NetworkScript& networks, uint8_t grey, float x0, float value) {
        {
            std::lock_guard<std::mutex> lock(networks.mutex);
            networks.person[2] = x0 + networks.person[2] - networks.person[0];
            networks.person[0] = x0;
            networks.personValue = value;  // below 1: the worker blends it into the previous mask
        }
        input.release();
        input = personTexture(networks, grey);
    };
    auto runsOf = [](fxtest::NetworkScript& networks) {
        std::lock_guard<std::mutex> lock(networks.mutex);
        return networks.segmentRuns;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto seasonedScript = std::make_shared<fxtest::NetworkScript>();
        fx::Subject seasoned(fxtest::scriptedNetworks(seasonedScript));
        ASSERT_TRUE(seasoned.initGL());
        fxtest::finishPrograms();
        ASSERT_TRUE(seasoned.programsReady());
        setScene(*seasonedScript, 40, 0.1f, 0.6f);
        for (PersonMode mode : c.before) {
            if (mode == PersonMode::Auto || mode == PersonMode::AiPerson) {
                for (int i = 0; i < 3; ++i) ASSERT_TRUE(frameUntilResultOf(seasoned, mode));
                ASSERT_TRUE(seasoned.result().hasPerson);
                if (c.jobAcrossTheSwitch) {
                    // Frames until the worker holds the next job: after each,
                    // the job it posted is held or a job begun before the hold
                    // is done.
                    seasonedScript->setHold(true);
                    const int runs = runsOf(*seasonedScript);
                    const auto holdsOne = [&] { return runsOf(*seasonedScript) == runs + 1; };
                    for (int i = 0; i < 600 && !holdsOne(); ++i) {
                        frameOf(seasoned, mode);
                        glFinish();
                        ASSERT_TRUE(fxtest::eventually([&] { return holdsOne() || fxtest::workerSettled(seasoned); }));
                    }
                    ASSERT_EQ(runsOf(*seasonedScript), runs + 1);
                }
            } else {
                for (int i = 0; i < 3; ++i) frameOf(seasoned, mode);
            }
        }
        setScene(*seasonedScript, 200, 0.5f, 0.9f);
        seasonedScript->setHold(false);
        ASSERT_TRUE(frameUntilResultOf(seasoned, c.final));

        auto freshScript = std::make_shared<fxtest::NetworkScript>();
        fx::Subject fresh(fxtest::scriptedNetworks(freshScript));
        ASSERT_TRUE(fresh.initGL());
        fxtest::finishPrograms();
        ASSERT_TRUE(fresh.programsReady());
        setScene(*freshScript, 200, 0.5f, 0.9f);
        ASSERT_TRUE(frameUntilResultOf(fresh, c.final));

        EXPECT_EQ(seasoned.result(), fresh.result());
        const std::vector<Rgba> seasonedMask = fxtest::readTexture(seasoned.maskTexture());
        const std::vector<Rgba> freshMask = fxtest::readTexture(fresh.maskTexture());
        ASSERT_EQ(seasonedMask.size(), freshMask.size());
        for (size_t i = 0; i < freshMask.size(); ++i) ASSERT_EQ(seasonedMask[i].r, freshMask[i].r) << "pixel " << i;
        seasoned.deinitGL();
        fresh.deinitGL();
    }
}

TEST_F(SubjectGl, AutoUsesTheAlphaOfTransparentInput) {
    input.release();
    input = solidTexture(64, 36, 0, 0);
    ASSERT_TRUE(frameUntilResult(PersonMode::Auto));
    EXPECT_TRUE(subject.result().inputHasAlpha);
    for (const Rgba& p : maskPixels()) ASSERT_EQ(p.r, 0.0f);
}

// A read-back that finishes while the worker is busy is dropped by the ring
// (ReadbackRingTest); here: while the worker runs a job, frames capture nothing
// and post nothing more.
TEST_F(SubjectGl, NoCaptureAndNoSecondJobWhileTheWorkerIsBusy) {
    script->setHold(true);
    frame();  // captures, and posts the read-back at once when it is done
    glFinish();
    now += 1.0;
    frame();  // otherwise collects it: the job goes to the worker, held in its run
    ASSERT_TRUE(script->waitForRuns(1));
    EXPECT_EQ(readBacksInFlight(), 0);
    const double captured = lastCapture();
    for (int i = 0; i < 5; ++i) {
        now += 1.0;
        frame();
        glFinish();
    }
    EXPECT_EQ(readBacksInFlight(), 0);
    EXPECT_EQ(lastCapture(), captured);  // no capture while busy
    const fx::Subject::Stats busy = subject.stats();
    EXPECT_TRUE(busy.workerBusy);
    EXPECT_FALSE(busy.jobPending);  // nothing waits behind the running job
    script->setHold(false);
    // Only the posted job ran: once it is done, and with no frame made since,
    // the worker has published one result in all.
    ASSERT_TRUE(fxtest::eventually([&] { return workerIdle(); }));
    EXPECT_EQ(subject.stats().results, 1u);
    // The next capture follows now that the worker is idle.
    fxtest::framesUntil(subject, [&] { frame(); }, [&] { return lastCapture() != captured; });
    EXPECT_GT(lastCapture(), captured);
}

TEST_F(SubjectGl, CapturesAreSpacedUnlessTheClockGoesBack) {
    now = 10.0;
    const uint64_t seen = taken();
    frame();  // may already take its own result: the read-back and the job can be that quick
    ASSERT_EQ(lastCapture(), 10.0);
    // Wait for the result with the clock almost standing still, so that the
    // 1/30 s spacing holds back every further capture.
    int step = 0;
    const auto almostStill = [&] {
        now = 10.0 + 0.00001 * step++;
        frame();
    };
    fxtest::framesUntil(subject, almostStill, [&] { return taken() != seen && workerIdle(); });
    ASSERT_NE(taken(), seen);
    now = 10.02;
    frame();
    EXPECT_EQ(lastCapture(), 10.0);
    now = 10.034;
    frame();
    EXPECT_EQ(lastCapture(), 10.034);
    // Wait for idle again, then a clock that went backwards captures at once.
    const auto atTenPointOhFive = [&] {
        now = 10.05;
        frame();
    };
    ASSERT_TRUE(fxtest::framesUntil(subject, atTenPointOhFive, [&] { return readBacksInFlight() == 0 && workerIdle(); }));
    now = 5.0;
    frame();
    EXPECT_EQ(lastCapture(), 5.0);
}

// Exact frames: every frame is captured, read back and analysed before it is
// drawn, whatever the capture spacing, and the result taken is that frame's own.
// A held network shows that the frame really waits for the worker.
TEST_F(SubjectGl, ExactFramesAreDrawnWithTheirOwnAnalysis) {
    exact = true;
    // Frames 1/60 s apart: live, only every other one would be captured.
    const float lefts[] = {0.1f, 0.5f, 0.3f, 0.3f, 0.2f};
    for (int i = 0; i < 5; ++i) {
        movePersonTo(lefts[i]);
        const double time = now;
        frame();
        const fx::Subject::Stats stats = subject.stats();
        EXPECT_EQ(stats.taken, uint64_t(i + 1)) << "frame " << i;
        EXPECT_EQ(stats.lastCaptureTime, time) << "frame " << i;
        EXPECT_NEAR(stats.lastTaken.box[0], lefts[i], 1.0f / 256) << "frame " << i;
        EXPECT_TRUE(stats.workerRunning && !stats.jobPending && !stats.workerBusy);
        EXPECT_EQ(stats.readBacksInFlight, 0);
    }
    // The mask drawn is the last frame's: its person starts at 0.2 of the width.
    EXPECT_LT(maskAt(0.15f, 0.5f), 0.1f);
    EXPECT_GT(maskAt(0.25f, 0.5f), 0.9f);

    // A held run: the frame returns only once the worker is let go.
    script->setHold(true);
    std::thread releaser([&] {
        ASSERT_TRUE(script->waitForRuns(6));
        script->setHold(false);
    });
    frame();
    releaser.join();
    EXPECT_EQ(taken(), 6u);
    EXPECT_TRUE(messages().empty());
}

// A textured person who moved 8 px between two analysed frames 0.04 s apart
// goes on at 200 px/s: a live frame drawn 0.02 s after the last analysed one,
// which shows her 4 px further on, has her mask there too; the frame of the
// analysis itself shows it where she was found.
TEST_F(SubjectGl, TheMaskIsCarriedOnByThePersonsSpeed) {
    width = 256;
    height = 144;  // the analysis image at one pixel a frame pixel
    const auto person = [&](int left) {
        std::vector<Rgba> pixels(size_t(width) * height, Rgba{0.5f, 0.5f, 0.5f, 1.0f});
        for (int y = 30; y < 120; ++y)
            for (int x = 0; x < 64; ++x) {
                uint32_t h = uint32_t(x / 4) * 73856093u ^ uint32_t(y / 4) * 19349663u;
                h ^= h >> 13;
                // The person colour, textured: red high, green and blue low.
                const float v = float(h % 100) / 100.0f;
                pixels[size_t(height - 1 - y) * width + left + x] = Rgba{0.7f + 0.3f * v, 0.25f * v, 0.25f * v, 1.0f};
            }
        input.release();
        input = fxtest::floatTexture(width, height, pixels);
        std::lock_guard<std::mutex> lock(script->mutex);
        script->person[0] = float(left) / width;
        script->person[2] = float(left + 64) / width;
        script->person[1] = 30.0f / height;
        script->person[3] = 120.0f / height;
    };
    // Where the mask's left edge is on the middle row, in pixels.
    const auto leftEdge = [&] {
        for (int x = 0; x < width; ++x)
            if (maskAt((float(x) + 0.5f) / float(width), 0.5f) >= 0.5f) return x;
        return -1;
    };
    exact = true;
    person(96);
    now = 100.0;
    frame();
    person(104);
    now = 100.04;
    frame();
    // Where she was found, to two pixels: the mask grid is not the frame's, and
    // its edge follows her texture's luma.
    const int found = leftEdge();
    EXPECT_NEAR(found, 104, 2);
    // Live, 0.02 s on, too soon for another capture.
    exact = false;
    person(108);
    now = 100.06;
    frame();
    EXPECT_EQ(lastCapture(), 100.04);
    EXPECT_NEAR(leftEdge(), found + 4, 1);
    // Carried on no further than 0.1 s, however late the frame.
    person(124);
    now = 100.5;
    wantFace = false;
    script->setHold(true);  // the capture of this frame stays in the worker
    frame();
    EXPECT_NEAR(leftEdge(), found + 20, 1);
    script->setHold(false);
    EXPECT_TRUE(messages().empty());
}

TEST_F(SubjectGl, ZeroDeltaFreezesSmoothingButNotTheFlags) {
    ASSERT_TRUE(frameUntilResult());
    ASSERT_TRUE(subject.result().hasPerson);
    const fx::SubjectResult before = subject.result();
    movePersonTo(0.1f);  // a person further left, then none
    ASSERT_TRUE(frameUntilResult(PersonMode::Auto, 0.0));
    EXPECT_NE(subject.stats().lastTaken.box[0], before.box[0]);
    EXPECT_EQ(subject.result().box[0], before.box[0]);
    EXPECT_EQ(subject.result().head[0], before.head[0]);
    {
        std::lock_guard<std::mutex> lock(script->mutex);
        script->personValue = 0.0f;  // confident: the steadied mask follows at once
    }
    ASSERT_TRUE(frameUntilResult(PersonMode::Auto, -1.0));
    EXPECT_FALSE(subject.result().hasPerson);
    EXPECT_EQ(subject.result().box[0], before.box[0]);
    // Time moving again moves the box.
    frame(PersonMode::Auto, kFrame);
    EXPECT_NE(subject.result().box[0], before.box[0]);
}

TEST_F(SubjectGl, FirstFaceBoxIsTakenAtOnce) {
    wantFace = true;
    ASSERT_TRUE(frameUntilResult());
    ASSERT_TRUE(subject.result().hasPerson);
    EXPECT_FALSE(subject.result().hasFace);  // the first capture had no face crop
    // Later captures carry the crop; wait for the first result with a face.
    for (int i = 0; i < 50 && !subject.result().hasFace; ++i) ASSERT_TRUE(frameUntilResult());
    ASSERT_TRUE(subject.result().hasFace);
    const fx::SubjectResult lastTaken = subject.stats().lastTaken;
    for (int i = 0; i < 4; ++i) EXPECT_EQ(subject.result().face[i], lastTaken.face[i]);
    EXPECT_GT(script->faceRuns, 0);
    // The crop is drawn into a 128 x 128 target of its own.
    const fxtest::GlObjects created = fxtest::createdSince(beforeInit, fxtest::liveGlObjects());
    int crops = 0;
    for (GLuint texture : created.textures) {
        const fxtest::TextureSize size = fxtest::textureSize(texture);
        crops += size.width == 128 && size.height == 128;
    }
    EXPECT_EQ(crops, 1);
}

TEST_F(SubjectGl, TearDownAndSetUpAgainRestartCleanly) {
    ASSERT_TRUE(frameUntilResult());
    subject.deinitGL();
    EXPECT_FALSE(subject.stats().workerRunning);
    EXPECT_EQ(subject.maskTexture(), 0u);
    EXPECT_EQ(readBacksInFlight(), 0);
    EXPECT_EQ(fxtest::liveGlObjects(), beforeInit);  // programs, targets, buffers, vertex array
    // Not ready: update does nothing but bind the host framebuffer.
    const double captured = lastCapture();
    frame();
    EXPECT_FALSE(subject.stats().workerRunning);
    EXPECT_EQ(lastCapture(), captured);
    EXPECT_EQ(subject.maskTexture(), 0u);
    EXPECT_EQ(fxtest::liveGlObjects(), beforeInit);

    ASSERT_TRUE(subject.initGL());
    fxtest::finishPrograms();
    ASSERT_TRUE(subject.programsReady());
    movePersonTo(0.2f);
    ASSERT_TRUE(frameUntilResult());
    EXPECT_TRUE(subject.stats().workerRunning);
    // The first result after the restart replaces the smoothed record whole.
    EXPECT_EQ(subject.result().box[0], subject.stats().lastTaken.box[0]);
    EXPECT_NEAR(subject.result().box[0], 0.2f, 1.0f / 256);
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
                       i % 3 / 2.0f, i % 5 == 0, now, kFrame, false, host.framebuffer());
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
        many.push_back(std::make_unique<fx::Subject>(fxtest::scriptedNetworks(script)));
        ASSERT_TRUE(many.back()->initGL());
        fxtest::finishPrograms();
        ASSERT_TRUE(many.back()->programsReady());
    }
    const auto frameOfAll = [&] {
        for (auto& s : many)
            s->update(input.id, 1, 1, 160, 90, PersonMode::AiPerson, 0.25f, false, now, kFrame, false, host.framebuffer());
        glFlush();
        now += kFrame;
    };
    // Frames as they come, the workers busy beside them; then, for each in
    // turn, frames until it has taken a result.
    for (int f = 0; f < 300; ++f) frameOfAll();
    for (auto& s : many) fxtest::framesUntil(*s, frameOfAll, [&] { return s->stats().taken > 0; });
    for (auto& s : many) {
        const fx::Subject::Stats stats = s->stats();
        EXPECT_TRUE(stats.workerRunning);
        EXPECT_GT(stats.taken, 0u);
        s->deinitGL();
    }
}

}  // namespace
