// Steady-state frames and jobs of the analyser allocate nothing, on the GL thread
// or the worker. Every operator new of the process is counted, so this test has
// an executable of its own.
#include "fx/subject/Subject.h"
#include "tests/fx/GlTest.h"
#include "tests/fx/SubjectPhoto.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>
#include <thread>
#include <vector>

namespace {
std::atomic<uint64_t> allocations{0};
}  // namespace

void* operator new(std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    allocations.fetch_add(1, std::memory_order_relaxed);
    return std::malloc(size ? size : 1);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

class SubjectAllocations : public fxtest::GlTest {};

TEST_F(SubjectAllocations, SteadyStateFramesAndJobsAllocateNothing) {
    fx::Texture photo = fxtest::photoTexture("astronaut.png");
    ASSERT_NE(photo.id, 0u);
    fx::RenderTarget host;
    ASSERT_TRUE(host.create(8, 8, GL_RGBA8, false, false));
    fx::Subject subject;
    ASSERT_TRUE(subject.initGL());

    // Frames at a 60 Hz pace until `results` more results have been taken.
    double t = 0;
    const auto runUntil = [&](uint64_t results) {
        const uint64_t target = subject.seenSeq + results;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
        while (subject.seenSeq < target && std::chrono::steady_clock::now() < deadline) {
            // With the face stage: the detector runs on the crop around her head.
            subject.update(photo.id, 1, 1, 512, 512, fx::PersonMode::AiPerson, 0.25f, true, t, 1.0 / 60, host.fbo);
            glFlush();
            t += 1.0 / 60;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return subject.seenSeq >= target;
    };
    // Warm-up: networks loaded, buffers and the uniform caches filled.
    const uint64_t start = allocations.load();
    ASSERT_TRUE(runUntil(4));
    EXPECT_GT(allocations.load(), start);  // the counter does count
    ASSERT_TRUE(subject.smoothed.hasPerson);

    const uint64_t before = allocations.load();
    ASSERT_TRUE(runUntil(8));
    EXPECT_EQ(allocations.load() - before, 0u);
    EXPECT_TRUE(subject.smoothed.hasFace);

    subject.deinitGL();
    host.release();
    photo.release();
}

}  // namespace
