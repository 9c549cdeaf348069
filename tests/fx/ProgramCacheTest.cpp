// Programs requested from a cache in the real context: one build a frame where
// builds do not run in parallel, every build started at once where they do, one
// build for the users of the same sources, and a broken program reported once
// and never handed out.
#include "fx/gl/Program.h"
#include "fx/gl/ProgramCache.h"
#include "tests/fx/GlCallCounter.h"
#include "tests/fx/GlTest.h"

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using fxtest::GlCallCounter;

class ProgramCacheTest : public fxtest::GlTest {
protected:
    void TearDown() override {
        for (fx::Program& program : programs) program.release();
        made.reset();
        GlTest::TearDown();
    }

    fx::ProgramCache& makeCache(fx::ParallelCompile parallel) {
        made = std::make_unique<fx::ProgramCache>(parallel);
        return *made;
    }

    // A distinct program for each i: a build that no other test has made.
    static std::string solid(int i) {
        return fx::fragmentSource(("void main() { fragColor = vec4(" + std::to_string(i) + ".0 / 64.0); }\n").c_str());
    }

    void request(fx::ProgramCache& from, int count, int first) {
        programs.resize(count);
        for (int i = 0; i < count; ++i)
            programs[i].request(from, fx::fullScreenVertexShader, solid(first + i), "probe-solid");
    }

    int readyCount() {
        int ready = 0;
        for (fx::Program& program : programs) ready += program.ready() ? 1 : 0;
        return ready;
    }

    std::unique_ptr<fx::ProgramCache> made;  // outlives the programs' uses
    std::vector<fx::Program> programs;
};

TEST_F(ProgramCacheTest, WithoutParallelBuildsOneProgramIsBuiltEachFrameOldestFirst) {
    fx::ProgramCache& cache = makeCache(fx::ParallelCompile::Never);
    EXPECT_FALSE(cache.parallelHere());
    {
        GlCallCounter counter;
        request(cache, 3, 1);
        EXPECT_EQ(counter.callsTo(&__glewCompileShader), 0) << "a request compiles nothing";
    }
    EXPECT_EQ(readyCount(), 0);
    for (int frame = 1; frame <= 3; ++frame) {
        GlCallCounter counter;
        cache.advance();
        EXPECT_EQ(counter.callsTo(&__glewLinkProgram), 1) << "frame " << frame;
        EXPECT_EQ(readyCount(), frame);
        EXPECT_TRUE(programs[frame - 1].ready()) << "oldest first";
        EXPECT_NE(programs[frame - 1].id, 0u);
    }
    GlCallCounter counter;
    cache.advance();
    EXPECT_EQ(counter.callsTo(&__glewLinkProgram), 0) << "nothing left to build";
    EXPECT_TRUE(messages().empty());
}

TEST_F(ProgramCacheTest, FinishingBuildsQueuedProgramsAtOnce) {
    fx::ProgramCache& cache = makeCache(fx::ParallelCompile::Never);
    request(cache, 3, 11);
    programs[1].finish();
    EXPECT_TRUE(programs[1].ready());
    EXPECT_EQ(readyCount(), 1);
    cache.finishAll();
    EXPECT_EQ(readyCount(), 3);
}

TEST_F(ProgramCacheTest, WithParallelBuildsEveryProgramStartsAtItsRequest) {
    fx::ProgramCache& cache = makeCache(fx::ParallelCompile::WhereAvailable);
    if (!cache.parallelHere()) GTEST_SKIP() << "the context has no GL_KHR_parallel_shader_compile";
    {
        GlCallCounter counter;
        request(cache, 3, 21);
        EXPECT_EQ(counter.callsTo(&__glewLinkProgram), 3);
    }
    // The driver's threads finish them; frames only ask, and advance() builds nothing.
    GlCallCounter counter;
    while (readyCount() < 3) {
        cache.advance();
        std::this_thread::yield();
    }
    EXPECT_EQ(counter.callsTo(&__glewLinkProgram), 0);
    EXPECT_EQ(counter.callsTo(&__glewCompileShader), 0);
}

TEST_F(ProgramCacheTest, UsersOfTheSameSourcesShareOneBuildUntilTheLastRelease) {
    fx::ProgramCache& cache = makeCache(fx::ParallelCompile::Never);
    request(cache, 1, 31);
    cache.advance();
    ASSERT_TRUE(programs[0].ready());
    fx::Program second;
    {
        GlCallCounter counter;
        second.request(cache, fx::fullScreenVertexShader, solid(31), "probe-solid");
        EXPECT_TRUE(second.ready()) << "ready at once beside the first user";
        EXPECT_EQ(counter.callsTo(&__glewCreateProgram), 0);
    }
    EXPECT_EQ(second.id, programs[0].id);
    second.location("uColor");
    const GLuint shared = second.id;
    programs[0].release();
    EXPECT_EQ(glIsProgram(shared), GL_TRUE);
    second.release();
    EXPECT_EQ(glIsProgram(shared), GL_FALSE);
}

// Both caches' ways of building: a broken stage is reported once, with the
// driver's log, by whichever frame completes the build; its users never get a
// program, and a later user of the same sources is told without a new report.
TEST_F(ProgramCacheTest, ABrokenProgramIsReportedOnceAndNeverReady) {
    for (const fx::ParallelCompile parallel : {fx::ParallelCompile::Never, fx::ParallelCompile::WhereAvailable}) {
        clearMessages();
        fx::ProgramCache& cache = makeCache(parallel);
        fx::Program broken, later;
        broken.request(cache, fx::fullScreenVertexShader, fx::fragmentSource("void main( {"), "probe-broken");
        for (int frame = 0; frame < 3; ++frame) {
            cache.advance();
            EXPECT_FALSE(broken.ready());
        }
        cache.finishAll();
        EXPECT_FALSE(broken.ready());
        EXPECT_TRUE(broken.failed());
        EXPECT_EQ(broken.id, 0u);
        later.request(cache, fx::fullScreenVertexShader, fx::fragmentSource("void main( {"), "probe-broken");
        cache.finishAll();
        EXPECT_FALSE(later.ready());
        EXPECT_TRUE(later.failed());
        ASSERT_EQ(messages().size(), 1u);
        EXPECT_EQ(messages()[0].rfind("shader 'probe-broken' (fs) failed: ", 0), 0u) << messages()[0];
        EXPECT_GT(messages()[0].size(), std::string("shader 'probe-broken' (fs) failed: ").size()) << "no log";
        EXPECT_EQ(broken.location("uColor"), -1);
        later.release();
        broken.release();
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    }
}

}  // namespace
