#pragma once
// Programs built without holding up the thread that draws. A program is asked
// for at set-up and becomes ready some frames later; its users draw something
// else until then. Where the context has GL_KHR_parallel_shader_compile every
// build is started at once and the driver's compiler threads do the work: each
// frame only asks whether a build has completed. Without it the builds wait in
// a queue and one is compiled and linked per frame. Programs with the same
// sources in one share group are one build, shared by all their users, so that
// an instance made beside another finds its programs ready.
//
// Threads: a build is touched only with its context current, on the thread the
// host draws with there; the list of builds is guarded, so that hosts drawing
// in several contexts on several threads can share one cache.
#include "fx/gl/ShareGroup.h"

#include <GL/glew.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace fx {

// Whether a cache may hand its builds to the driver's compiler threads.
enum class ParallelCompile {
    WhereAvailable,  // where the current context has GL_KHR_parallel_shader_compile
    Never,           // always one build per frame on the calling thread
};

// One program's build, shared by the users of its sources in one share group.
struct ProgramBuild {
    enum class State { Queued, Compiling, Ready, Failed };

    ShareGroupRef group;  // where it is built; null: shared with nobody
    std::string vertexSource;
    std::string fragmentSource;
    std::string label;
    State state = State::Queued;
    GLuint program = 0;  // linked and ready once state is Ready
    GLuint shaders[2] = {};
    int users = 0;
};

class ProgramCache {
public:
    explicit ProgramCache(ParallelCompile compile = ParallelCompile::WhereAvailable) : parallel(compile) {}
    ProgramCache(const ProgramCache&) = delete;
    ProgramCache& operator=(const ProgramCache&) = delete;

    // The cache every instance in the process shares.
    static ProgramCache& process();

    // The build of these sources in the current share group: one already known, or
    // a new one, started now where builds run in parallel and queued otherwise.
    std::shared_ptr<ProgramBuild> acquire(const std::string& vertexSource, const std::string& fragmentSource,
                                          const char* label);
    // Drops one use; the program goes with its last (deleted when a context of
    // its group is current, else forgotten).
    void release(const std::shared_ptr<ProgramBuild>& build);

    // Once a frame, current context: compiles and links the oldest queued build
    // when builds do not run in parallel here. Never waits for the driver.
    void advance();
    // Whether the build is ready to draw with; notes a completed parallel build
    // (reporting a failure once, with the driver's log). Never waits.
    bool poll(ProgramBuild& build);
    // Completes the build now, waiting for the driver if need be: for exact
    // frames, which may wait, and the one program a frame cannot do without.
    void finish(ProgramBuild& build);
    // Completes every build of the current share group now.
    void finishAll();

    // Whether builds in the current context go to the driver's compiler threads.
    bool parallelHere();

private:
    struct ContextInfo {
        const void* context;
        bool parallel;
    };

    void start(ProgramBuild& build);
    void complete(ProgramBuild& build);
    // The current share group's oldest build still queued (or, unless queuedOnly,
    // compiling); null when there is none. Allocates nothing.
    std::shared_ptr<ProgramBuild> oldestHere(bool queuedOnly);

    const ParallelCompile parallel;
    std::mutex mutex;
    std::vector<std::shared_ptr<ProgramBuild>> builds;
    std::vector<ContextInfo> contexts;  // what each context said about the extension
};

}  // namespace fx
