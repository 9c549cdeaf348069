#include "fx/gl/ProgramCache.h"

#include "fx/gl/CurrentContext.h"
#include "fx/gl/Program.h"

#include <algorithm>
#include <cstring>

namespace fx {
namespace {

constexpr const char* kParallelExtension = "GL_KHR_parallel_shader_compile";
// Let the driver pick how many compiler threads it runs.
constexpr GLuint kDriverChoosesThreads = 0xFFFFFFFFu;

bool contextHasExtension(const char* name) {
    GLint count = 0;
    glGetIntegerv(GL_NUM_EXTENSIONS, &count);
    for (GLint i = 0; i < count; ++i) {
        const auto* extension = reinterpret_cast<const char*>(glGetStringi(GL_EXTENSIONS, static_cast<GLuint>(i)));
        if (extension && std::strcmp(extension, name) == 0) return true;
    }
    return false;
}

void deleteShaders(ProgramBuild& build) {
    for (GLuint& shader : build.shaders) {
        if (shader != 0) glDeleteShader(shader);
        shader = 0;
    }
}

}  // namespace

ProgramCache& ProgramCache::process() {
    static ProgramCache cache;
    return cache;
}

bool ProgramCache::parallelHere() {
    if (parallel == ParallelCompile::Never) return false;
    const void* context = currentGlContext();
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (const ContextInfo& info : contexts)
            if (info.context == context) return info.parallel;
    }
    const bool has = contextHasExtension(kParallelExtension) && glMaxShaderCompilerThreadsKHR != nullptr;
    // Asked once per context: the driver then keeps its threads for every build.
    if (has) glMaxShaderCompilerThreadsKHR(kDriverChoosesThreads);
    std::lock_guard<std::mutex> lock(mutex);
    contexts.push_back({context, has});
    return has;
}

std::shared_ptr<ProgramBuild> ProgramCache::acquire(const std::string& vertexSource, const std::string& fragmentSource,
                                                    const char* label) {
    const ShareGroupRef group = currentShareGroup();
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (const std::shared_ptr<ProgramBuild>& build : builds) {
            // A build that failed stays failed for its sources: it is reported once.
            if (group && build->group == group && build->vertexSource == vertexSource &&
                build->fragmentSource == fragmentSource) {
                ++build->users;
                return build;
            }
        }
    }
    auto build = std::make_shared<ProgramBuild>();
    build->group = group;
    build->vertexSource = vertexSource;
    build->fragmentSource = fragmentSource;
    build->label = label;
    build->users = 1;
    if (parallelHere()) start(*build);
    if (group) {
        std::lock_guard<std::mutex> lock(mutex);
        builds.push_back(build);
    }
    return build;
}

void ProgramCache::release(const std::shared_ptr<ProgramBuild>& build) {
    if (!build) return;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (--build->users > 0) return;
        builds.erase(std::remove(builds.begin(), builds.end(), build), builds.end());
    }
    // Elsewhere the names are nothing, or the host's.
    if (!build->group || inShareGroup(build->group)) {
        deleteShaders(*build);
        if (build->program != 0) glDeleteProgram(build->program);
    }
    build->shaders[0] = build->shaders[1] = 0;
    build->program = 0;
}

void ProgramCache::start(ProgramBuild& build) {
    const char* sources[2] = {build.vertexSource.c_str(), build.fragmentSource.c_str()};
    const GLenum types[2] = {GL_VERTEX_SHADER, GL_FRAGMENT_SHADER};
    build.program = glCreateProgram();
    for (int i = 0; i < 2; ++i) {
        build.shaders[i] = glCreateShader(types[i]);
        glShaderSource(build.shaders[i], 1, &sources[i], nullptr);
        glCompileShader(build.shaders[i]);
        glAttachShader(build.program, build.shaders[i]);
    }
    // A stage that failed makes the link fail; its own log is read on completion.
    glLinkProgram(build.program);
    build.state = ProgramBuild::State::Compiling;
}

void ProgramCache::complete(ProgramBuild& build) {
    // Both stages are always looked at, so that one build reports every broken stage.
    bool compiled = true;
    for (GLuint shader : build.shaders) compiled = shaderCompiled(shader, build.label.c_str()) && compiled;
    const bool linked = compiled && programLinked(build.program, build.label.c_str());
    deleteShaders(build);
    if (linked) {
        build.state = ProgramBuild::State::Ready;
        return;
    }
    glDeleteProgram(build.program);
    build.program = 0;
    build.state = ProgramBuild::State::Failed;
}

bool ProgramCache::poll(ProgramBuild& build) {
    if (build.state == ProgramBuild::State::Compiling) {
        GLint done = GL_FALSE;
        glGetProgramiv(build.program, GL_COMPLETION_STATUS_KHR, &done);
        if (done == GL_TRUE) complete(build);
    }
    return build.state == ProgramBuild::State::Ready;
}

void ProgramCache::finish(ProgramBuild& build) {
    if (build.state == ProgramBuild::State::Queued) start(build);
    if (build.state == ProgramBuild::State::Compiling) complete(build);  // the status queries wait
}

std::shared_ptr<ProgramBuild> ProgramCache::oldestHere(bool queuedOnly) {
    const auto unfinished = [queuedOnly](const std::shared_ptr<ProgramBuild>& build) {
        return build->state == ProgramBuild::State::Queued ||
               (!queuedOnly && build->state == ProgramBuild::State::Compiling);
    };
    {
        // Steady frames, every build done, need not ask which share group is current.
        std::lock_guard<std::mutex> lock(mutex);
        if (std::none_of(builds.begin(), builds.end(), unfinished)) return nullptr;
    }
    const ShareGroupRef group = currentShareGroup();
    std::lock_guard<std::mutex> lock(mutex);
    for (const std::shared_ptr<ProgramBuild>& build : builds)
        if (group && build->group == group && unfinished(build)) return build;
    return nullptr;
}

void ProgramCache::advance() {
    // Where builds run in parallel none waits in the queue: each started at its request.
    if (parallelHere()) return;
    // One a frame, the oldest first.
    if (const std::shared_ptr<ProgramBuild> next = oldestHere(true)) finish(*next);
}

void ProgramCache::finishAll() {
    while (const std::shared_ptr<ProgramBuild> next = oldestHere(false)) finish(*next);
}

}  // namespace fx
