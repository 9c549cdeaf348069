// What making an instance costs a live host's render thread, through plugMain
// as a host drives it: a 1920x1080 photo of a person (the sample picture,
// scaled), the plugin's defaults, frames on a 60 fps schedule. Every plugin call
// is timed alone on the calling thread, wall clock and the thread's CPU; the
// host's own glFinish after each tick (where it would swap) is timed apart, as
// the work the calls left to the GL driver's threads.
//
// Measured: the first instance in the process (it compiles every program), then
// instances made one after another beside it while it goes on rendering. Prints
// per instance: InitGL, the first frame, the worst and the median of frames
// 1..30, the steady frame (the median of the last second), and the ticks the
// host missed while the instance was new. Run it anew for another first
// instance: only a fresh process has nothing compiled or allocated.
//
//   plugin_first_frame_bench [--later N] [--seconds S] [--log] [--plugin FILE]
//
// An empty shader cache (MESA_SHADER_CACHE_DISABLE=true) shows what a first
// run on a new machine pays for compiling.
#include "bench/CpuModel.h"
#include "bench/nn/ThreadClock.h"
#include "host/GlContext.h"
#include "host/HostTextures.h"
#include "host/Plugin.h"
#include "host/common/ImageFile.h"
#include "host/render/ImageScale.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kWidth = 1920, kHeight = 1080;
constexpr double kTick = 1.0 / 60.0;
constexpr int kEarlyFrames = 30;
constexpr int kSteadyFrames = 60;

using Clock = std::chrono::steady_clock;

// One call's cost on the calling thread, milliseconds.
struct Cost {
    double wall = 0;
    double cpu = 0;
};

template <class Call>
Cost timed(Call&& call) {
    const auto start = Clock::now();
    const double cpuStart = fxbench::threadSeconds();
    call();
    return {std::chrono::duration<double, std::milli>(Clock::now() - start).count(),
            (fxbench::threadSeconds() - cpuStart) * 1e3};
}

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

bool logLines = false;
void printLog(char* text) {
    if (logLines) std::printf("  plugin log: %s\n", text);
}

// A host tick by tick: sleeps to each 1/60 s step of its schedule; a tick that
// ends after the next step has begun makes the host miss the steps it overran.
class Schedule {
public:
    Schedule() : start(Clock::now()) {}
    // Waits for the next step; returns how many steps were missed since the last.
    int next() {
        const double now = std::chrono::duration<double>(Clock::now() - start).count();
        const long due = step + 1;
        const long reached = long(now / kTick);
        const int missed = reached >= due ? int(reached - due + 1) : 0;
        step = std::max(due, reached + 1);
        std::this_thread::sleep_until(start + std::chrono::duration_cast<Clock::duration>(
                                                  std::chrono::duration<double>(double(step) * kTick)));
        return missed;
    }

private:
    Clock::time_point start;
    long step = 0;
};

struct Instance {
    void* handle = nullptr;
    fxhost::HostFramebuffer output;
    std::unique_ptr<fxhost::Frame> frame;
    Cost init;
    std::vector<Cost> frames;
    int missedTicks = 0;  // while this instance drew its first frames
};

struct Host {
    std::unique_ptr<fxhost::Plugin> plugin;
    fxhost::InputTexture input;
    std::vector<double> finish;  // the host's glFinish per tick, ms

    bool open(const char* path, std::string* error) {
        const char* reason = nullptr;
        if (!fxhost::ensureGlContext(&reason) || !fxhost::ensureGlew()) {
            *error = reason ? reason : "no OpenGL 4.1";
            return false;
        }
        fxhost::Image photo, scaled;
        if (!fxhost::loadImage(FX_SAMPLE_PICTURE, &photo, error) ||
            !fxhost::scaleImage(photo, kWidth, kHeight, &scaled, error))
            return false;
        plugin = fxhost::Plugin::load(path, error);
        if (!plugin) return false;
        plugin->installLogCallback(printLog);
        if (plugin->initialise() != ffgl::kSuccess) {
            *error = "initialise failed";
            return false;
        }
        if (!input.create(kWidth, kHeight, kWidth, kHeight, scaled.rgba.data())) {
            *error = "cannot create the input texture";
            return false;
        }
        glFinish();
        return true;
    }

    bool make(Instance& instance) {
        if (!instance.output.create(kWidth, kHeight)) return false;
        glFinish();  // the host's own target is not the plugin's cost
        instance.init = timed([&] { instance.handle = plugin->instantiate(ffgl::Viewport{0, 0, kWidth, kHeight}); });
        if (!instance.handle) return false;
        instance.frame = std::make_unique<fxhost::Frame>(input, instance.output);
        return true;
    }

    void draw(Instance& instance) {
        instance.frames.push_back(timed([&] { plugin->process(instance.handle, &instance.frame->record); }));
    }

    void endTick() { finish.push_back(timed([] { glFinish(); }).wall); }

    void drop(Instance& instance) {
        if (instance.handle) plugin->deinstantiate(instance.handle);
        instance.handle = nullptr;
        instance.output.release();
    }

    ~Host() {
        input.release();
        if (plugin) plugin->deinitialise();
    }
};

void printHeader() {
    std::printf("%-10s %9s %9s %9s %9s %11s %11s %11s %7s\n", "instance", "InitGL", "frame 1", "1..30", "1..30",
                "steady", "steady", "finish", "missed");
    std::printf("%-10s %9s %9s %9s %9s %11s %11s %11s %7s\n", "", "wall/cpu", "wall/cpu", "worst", "median",
                "wall median", "cpu median", "worst 1..30", "ticks");
}

void printRow(const char* name, const Instance& instance, const std::vector<double>& finish) {
    std::vector<double> earlyWall, earlyCpu, steadyWall, steadyCpu;
    const size_t early = std::min<size_t>(kEarlyFrames, instance.frames.size());
    for (size_t i = 0; i < early; ++i) {
        earlyWall.push_back(instance.frames[i].wall);
        earlyCpu.push_back(instance.frames[i].cpu);
    }
    const size_t steadyFrom = instance.frames.size() > kSteadyFrames ? instance.frames.size() - kSteadyFrames : 0;
    for (size_t i = steadyFrom; i < instance.frames.size(); ++i) {
        steadyWall.push_back(instance.frames[i].wall);
        steadyCpu.push_back(instance.frames[i].cpu);
    }
    const Cost first = instance.frames.empty() ? Cost{} : instance.frames[0];
    const double worstFinish = finish.empty() ? 0 : *std::max_element(finish.begin(), finish.end());
    char init[32], frame1[32];
    std::snprintf(init, sizeof init, "%.2f/%.2f", instance.init.wall, instance.init.cpu);
    std::snprintf(frame1, sizeof frame1, "%.2f/%.2f", first.wall, first.cpu);
    std::printf("%-10s %9s %9s %9.2f %9.2f %11.3f %11.3f %11.2f %7d\n", name, init, frame1,
                *std::max_element(earlyWall.begin(), earlyWall.end()), median(earlyWall), median(steadyWall),
                median(steadyCpu), worstFinish, instance.missedTicks);
}

// Every instance in `running` draws each tick; `fresh` is made at the first
// tick and draws `ticks` frames with them. finish: the host's glFinish of
// the first 30 ticks.
bool runBeside(Host& host, std::vector<Instance*> running, Instance& fresh, int ticks, std::vector<double>* finish) {
    Schedule schedule;
    schedule.next();
    host.finish.clear();
    if (!host.make(fresh)) return false;
    for (int tick = 0; tick < ticks; ++tick) {
        for (Instance* other : running) host.draw(*other);
        host.draw(fresh);
        host.endTick();
        const int missed = schedule.next();
        if (tick < kEarlyFrames) fresh.missedTicks += missed;
    }
    finish->assign(host.finish.begin(), host.finish.begin() + std::min<size_t>(kEarlyFrames, host.finish.size()));
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    int later = 5;
    double seconds = 5;
    const char* path = PRODUCT_PLUGIN;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--later") && i + 1 < argc)
            later = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--seconds") && i + 1 < argc)
            seconds = std::atof(argv[++i]);
        else if (!std::strcmp(argv[i], "--plugin") && i + 1 < argc)
            path = argv[++i];
        else if (!std::strcmp(argv[i], "--log"))
            logLines = true;
        else {
            std::fprintf(stderr, "usage: %s [--later N] [--seconds S] [--log] [--plugin FILE]\n", argv[0]);
            return 2;
        }
    }
    Host host;
    std::string error;
    if (!host.open(path, &error)) {
        std::fprintf(stderr, "plugin_first_frame_bench: %s\n", error.c_str());
        return 1;
    }
    const int ticks = std::max(kEarlyFrames + kSteadyFrames, int(seconds / kTick));
    std::printf("%dx%d photo input, 60 fps schedule, %d frames per instance; CPU: %s; GL: %s\n", kWidth, kHeight,
                ticks, fxbench::cpuModel().c_str(), reinterpret_cast<const char*>(glGetString(GL_RENDERER)));
    std::printf("times in ms on the render thread; finish: the host's glFinish after each tick\n");
    printHeader();

    Instance first;
    std::vector<double> finish;
    if (!runBeside(host, {}, first, ticks, &finish)) {
        std::fprintf(stderr, "plugin_first_frame_bench: the first instance failed\n");
        return 1;
    }
    printRow("first", first, finish);
    std::fflush(stdout);
    for (int i = 0; i < later; ++i) {
        Instance beside;
        if (!runBeside(host, {&first}, beside, ticks / 2, &finish)) {
            std::fprintf(stderr, "plugin_first_frame_bench: a later instance failed\n");
            return 1;
        }
        const std::string name = "beside " + std::to_string(i + 1);
        printRow(name.c_str(), beside, finish);
        std::fflush(stdout);
        host.drop(beside);
    }
    host.drop(first);
    return 0;
}
