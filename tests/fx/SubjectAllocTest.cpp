// Steady-state frames and jobs of the analyser allocate nothing, on the GL thread
// or the worker. Every operator new of the process is counted
// (tests/nn/AllocationCounter.cpp), so this test has an executable of its own.
#include "fx/subject/Subject.h"
#include "tests/fx/FramesUntil.h"
#include "tests/fx/GlTest.h"
#include "tests/fx/SubjectPhoto.h"
#include "tests/nn/AllocationCounter.h"
#include "tests/nn/RequestedIsa.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

class SubjectAllocations : public fxtest::GlTest {};

TEST_F(SubjectAllocations, SteadyStateFramesAndJobsAllocateNothing) {
    fx::Texture photo = fxtest::photoTexture("astronaut.png");
    ASSERT_NE(photo.id, 0u);
    fx::RenderTarget host;
    ASSERT_TRUE(host.create(8, 8, GL_RGBA8, false, false));
    // A loaded machine may pause the frames here for seconds; a worker that ended
    // idle and came back would allocate its networks again, which is not steady
    // state. On a clock that stands still the worker never reaches its idle time.
    fx::Subject subject([] { return fx::makeEmbeddedNetworks({fxtest::requestedIsa()}); }, [] { return 0.0; });
    ASSERT_TRUE(subject.initGL());
    fxtest::finishPrograms();
    ASSERT_TRUE(subject.programsReady());

    // Frames 1/60 s apart until `results` more results have been taken, some of
    // them drawn while the worker is busy.
    double t = 0;
    const auto frame = [&] {
        // With the face stage: the detector runs on the crop around her head.
        subject.update(photo.id, 1, 1, 512, 512, fx::PersonMode::AiPerson, 0.25f, true, t, 1.0 / 60, false,
                       host.framebuffer());
        t += 1.0 / 60;
    };
    const auto runUntil = [&](uint64_t results) {
        const uint64_t target = subject.stats().taken + results;
        return fxtest::framesUntil(subject, frame, [&] { return subject.stats().taken >= target; }, 600, true);
    };
    // Warm-up: networks loaded, buffers and the uniform caches filled.
    const std::size_t start = fxtest::allocationCount();
    ASSERT_TRUE(runUntil(4));
    EXPECT_GT(fxtest::allocationCount(), start);  // the counter does count
    ASSERT_TRUE(subject.result().hasPerson);

    const std::size_t before = fxtest::allocationCount();
    ASSERT_TRUE(runUntil(8));
    EXPECT_EQ(fxtest::allocationCount() - before, 0u);
    EXPECT_TRUE(subject.result().hasFace);

    subject.deinitGL();
    host.release();
    photo.release();
}

}  // namespace
