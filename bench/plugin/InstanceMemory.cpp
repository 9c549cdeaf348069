// What one instance of the plugin holds, measured through plugMain as a host
// drives it: CPU heap bytes (every operator new in the process, the plugin's
// worker threads' included, is counted), GL texture and buffer bytes (the GL
// objects that exist in the context after instantiating and not before) and
// threads, while it renders and after it has been left without frames for
// longer than the analysis worker's idle time. Several instances are measured
// together and the figures divided, so that the driver's own allocations weigh
// little. Prints one row per output size.
#include "host/GlContext.h"
#include "host/HostTextures.h"
#include "host/Plugin.h"
#include "tests/nn/AllocationCounter.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr int kInstances = 3;
constexpr double kMegabyte = 1 << 20;
// Names are small integers handed out in order; the plugin's fit well below this.
constexpr GLuint kHighestName = 1 << 14;

int threadCount() {
    return int(
        std::distance(std::filesystem::directory_iterator("/proc/self/task"), std::filesystem::directory_iterator()));
}

std::set<GLuint> liveNames(GLboolean (*isName)(GLuint)) {
    std::set<GLuint> names;
    for (GLuint name = 1; name < kHighestName; ++name)
        if (isName(name)) names.insert(name);
    return names;
}

GLboolean isTexture(GLuint name) { return glIsTexture(name); }
GLboolean isBuffer(GLuint name) { return glIsBuffer(name); }

// Every level of a 2D texture, at the bits per texel the driver reports.
double textureBytes(GLuint name) {
    glBindTexture(GL_TEXTURE_2D, name);
    double bytes = 0;
    for (GLint level = 0; level < 16; ++level) {
        GLint width = 0, height = 0, bits = 0;
        glGetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_WIDTH, &width);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_HEIGHT, &height);
        if (width == 0 || height == 0) break;
        for (GLenum channel :
             {GL_TEXTURE_RED_SIZE, GL_TEXTURE_GREEN_SIZE, GL_TEXTURE_BLUE_SIZE, GL_TEXTURE_ALPHA_SIZE}) {
            GLint size = 0;
            glGetTexLevelParameteriv(GL_TEXTURE_2D, level, channel, &size);
            bits += size;
        }
        bytes += double(width) * height * bits / 8;
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    return bytes;
}

double bufferBytes(GLuint name) {
    GLint64 size = 0;
    glBindBuffer(GL_COPY_READ_BUFFER, name);
    glGetBufferParameteri64v(GL_COPY_READ_BUFFER, GL_BUFFER_SIZE, &size);
    glBindBuffer(GL_COPY_READ_BUFFER, 0);
    return double(size);
}

// GL bytes held by the objects that exist now and did not in `before`.
struct GlNames {
    std::set<GLuint> textures = liveNames(isTexture);
    std::set<GLuint> buffers = liveNames(isBuffer);

    double bytesAddedSince(const GlNames& before) const {
        double bytes = 0;
        for (GLuint name : textures)
            if (!before.textures.count(name)) bytes += textureBytes(name);
        for (GLuint name : buffers)
            if (!before.buffers.count(name)) bytes += bufferBytes(name);
        return bytes;
    }
};

struct Figures {
    double cpuRendering, cpuIdle, gpu;
    int threadsRendering, threadsIdle;
};

bool measure(const fxhost::Plugin& plugin, uint32_t width, uint32_t height, Figures& figures) {
    fxhost::HostFramebuffer output;
    fxhost::InputTexture input;
    std::vector<uint8_t> pixels(size_t(width) * height * 4, 160);
    if (!output.create(width, height) || !input.create(width, height, width, height, pixels.data())) return false;
    fxhost::Frame frame(input, output);
    glFinish();

    const GlNames namesBefore;
    const int threadsBefore = threadCount();
    const long long bytesBefore = fxtest::liveHeapBytes();
    std::vector<void*> instances;
    for (int i = 0; i < kInstances; ++i) {
        if (void* instance = plugin.instantiate(ffgl::Viewport{0, 0, width, height})) instances.push_back(instance);
    }
    bool ok = instances.size() == size_t(kInstances);
    // Two seconds of frames at 30 per second: every worker has loaded its
    // networks and analysed frames.
    for (int i = 0; ok && i < 60; ++i) {
        for (void* instance : instances) ok = ok && plugin.process(instance, &frame.record) == ffgl::kSuccess;
        glFinish();
        std::this_thread::sleep_for(33ms);
    }
    if (ok) {
        figures.cpuRendering = double(fxtest::liveHeapBytes() - bytesBefore) / kInstances;
        figures.threadsRendering = threadCount() - threadsBefore;
        figures.gpu = GlNames().bytesAddedSince(namesBefore) / kInstances;
        // Longer than the idle time after which a worker ends.
        std::this_thread::sleep_for(6s);
        figures.cpuIdle = double(fxtest::liveHeapBytes() - bytesBefore) / kInstances;
        figures.threadsIdle = threadCount() - threadsBefore;
    }
    for (void* instance : instances) plugin.deinstantiate(instance);
    input.release();
    output.release();
    return ok;
}

}  // namespace

int main() {
    const char* reason = nullptr;
    if (!fxhost::ensureGlContext(&reason) || !fxhost::ensureGlew()) {
        std::fprintf(stderr, "instance_memory: %s\n", reason ? reason : "no OpenGL 4.1");
        return 1;
    }
    std::string error;
    auto plugin = fxhost::Plugin::load(PRODUCT_PLUGIN, &error);
    if (!plugin || plugin->initialise() != ffgl::kSuccess) {
        std::fprintf(stderr, "instance_memory: %s\n", error.empty() ? "the plugin does not initialise" : error.c_str());
        return 1;
    }
    std::printf("%d instances at once, figures per instance (MB = 2^20 bytes)\n", kInstances);
    std::printf("%-10s %14s %12s %10s %18s\n", "output", "CPU rendering", "CPU idle", "GL", "threads (idle)");
    const struct { uint32_t width, height; } sizes[] = {{1920, 1080}, {3840, 2160}, {1080, 1920}};
    int status = 0;
    for (const auto& size : sizes) {
        Figures f{};
        const std::string name = std::to_string(size.width) + "x" + std::to_string(size.height);
        if (!measure(*plugin, size.width, size.height, f)) {
            std::fprintf(stderr, "instance_memory: %s: the plugin refused a frame\n", name.c_str());
            status = 1;
            continue;
        }
        std::printf("%-10s %11.1f MB %9.1f MB %7.1f MB %12.1f (%.1f)\n", name.c_str(), f.cpuRendering / kMegabyte,
                    f.cpuIdle / kMegabyte, f.gpu / kMegabyte, double(f.threadsRendering) / kInstances,
                    double(f.threadsIdle) / kInstances);
    }
    plugin->deinitialise();
    return status;
}
