// Frames per second of clips at 1280x720 and 1920x1080: decoding and encoding
// alone (an H.264 source into each output codec), and the whole render as
// fxrender does it, through plugMain with the default look and the person
// analyser. The source plays at 240 fps, so pacing never holds the render back:
// the figure is what this machine manages. Counter "fps": frames per second; a
// whole render's time counts its frames, not loading the plugin.
// Bake: a 1080p clip of 250 frames baked as fxrender does it, with Mix 0 and
// with the full effect, into HAP Alpha and H.264, pipelined and serial, beside
// FFmpeg's decoding and encoding alone of the same clip into the same codec.
// Each runs in a child process of its own, so that "peak_MB" is its own peak
// resident memory (getrusage); "wall_s" is its whole wall time, set-up included.
#include "host/media/VideoSource.h"
#include "host/media/VideoWriter.h"
#include "host/render/ClipRender.h"
#include "tests/media/TestClips.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>

namespace fs = std::filesystem;

namespace {

constexpr int kFrames = 30;
constexpr int kRate = 240;

fs::path workFolder() {
    static const fs::path folder = [] {
        fs::path path = fs::temp_directory_path() / ("fxrender-bench-" + std::to_string(getpid()));
        fs::create_directories(path);
        return path;
    }();
    return folder;
}

// An H.264 clip of the size, written once per run.
std::string sourceClip(int width, int height, int frames = kFrames) {
    static std::map<std::pair<int, int>, std::string> made;
    auto found = made.find({width, frames});
    if (found != made.end()) return found->second;
    fxtest::ClipPlan plan;
    plan.codec = "libx264";
    plan.pixelFormat = "yuv420p";
    plan.width = width;
    plan.height = height;
    plan.rate = kRate;
    plan.frames = frames;
    const std::string path =
        (workFolder() / ("source-" + std::to_string(width) + "-" + std::to_string(frames) + ".mp4")).string();
    std::string error;
    if (!fxtest::writeClip(path, plan, &error)) std::fprintf(stderr, "%s\n", error.c_str());
    return made[{width, frames}] = path;
}

const fxmedia::VideoCodec kCodecs[] = {fxmedia::VideoCodec::H264, fxmedia::VideoCodec::HapAlpha,
                                       fxmedia::VideoCodec::ProRes4444, fxmedia::VideoCodec::HapQ,
                                       fxmedia::VideoCodec::HapQAlpha};

// The clip decoded and encoded into `codec` at its own size, as FFmpeg's tools
// would; the frames written, or -1 with the reason.
int64_t decodeAndEncode(const std::string& input, fxmedia::VideoCodec codec, std::string* error) {
    fxmedia::VideoSource source;
    fxmedia::VideoWriter writer;
    fxmedia::VideoWriterSettings settings;
    settings.container = codec == fxmedia::VideoCodec::H264 ? "mp4" : "mov";
    settings.codec = codec;
    const bool opened = source.openFile(input, error);
    settings.width = source.info().width;
    settings.height = source.info().height;
    settings.timeBaseNumerator = source.info().timeBaseNumerator;
    settings.timeBaseDenominator = source.info().timeBaseDenominator;
    settings.rateNumerator = kRate;
    if (!opened || !writer.open((workFolder() / "out").string(), settings, nullptr, error)) return -1;
    int64_t frames = 0;
    fxmedia::VideoFrame frame;
    while (source.read(&frame, error)) {
        if (!writer.write(frame.rgba.data(), frame.timestamp, error)) return -1;
        ++frames;
    }
    return error->empty() && writer.finish(INFINITY, error) ? frames : -1;
}

void DecodeEncode(benchmark::State& state) {
    const int width = int(state.range(0)), height = int(state.range(1));
    const fxmedia::VideoCodec codec = kCodecs[state.range(2)];
    state.SetLabel(fxmedia::videoCodecName(codec));
    const std::string input = sourceClip(width, height);
    int64_t frames = 0;
    for (auto _ : state) {
        std::string error;
        const int64_t written = decodeAndEncode(input, codec, &error);
        if (written < 0) {
            state.SkipWithError(error.c_str());
            return;
        }
        frames += written;
    }
    state.counters["fps"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
}

void WholeRender(benchmark::State& state) {
    const int width = int(state.range(0)), height = int(state.range(1));
    const std::string input = sourceClip(width, height);
    fxhost::OutputFormat format;
    std::string error;
    fxhost::chooseOutputFormat("out.mp4", "", &format, &error);
    const std::string output = (workFolder() / "render.mp4").string();
    int64_t frames = 0;
    for (auto _ : state) {
        fxhost::ClipRender how;
        fxhost::ClipSummary summary;
        if (!fxhost::renderClip({PRODUCT_PLUGIN, {}, input, output, format}, how, &summary, &error)) {
            state.SkipWithError(error.c_str());
            return;
        }
        // The frames alone: loading the plugin and its GL set-up are a one-off.
        state.SetIterationTime(summary.playSeconds);
        frames += summary.frames;
    }
    state.counters["fps"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
}

// What a child process did: frames, its wall time, its peak resident memory.
struct ChildRun {
    int64_t frames = -1;
    double seconds = 0;
    double peakMegabytes = 0;
};

// Runs `work` (frames done, or -1) in a child process, timed there; its peak
// memory comes from the kernel's account of the child.
ChildRun inChild(const std::function<int64_t()>& work) {
    int channel[2];
    if (pipe(channel) != 0) return {};
    const pid_t child = fork();
    if (child == 0) {
        close(channel[0]);
        const auto start = std::chrono::steady_clock::now();
        ChildRun run;
        run.frames = work();
        run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const ssize_t sent = write(channel[1], &run, sizeof run);
        _exit(sent == ssize_t(sizeof run) ? 0 : 1);
    }
    close(channel[1]);
    ChildRun run;
    if (child < 0 || read(channel[0], &run, sizeof run) != ssize_t(sizeof run)) run = {};
    close(channel[0]);
    int status = 0;
    struct rusage usage {};
    if (child > 0) wait4(child, &status, 0, &usage);
    run.peakMegabytes = double(usage.ru_maxrss) / 1024;  // kilobytes on Linux
    return run;
}

constexpr int kBakeFrames = 250;
const fxmedia::VideoCodec kBakeCodecs[] = {fxmedia::VideoCodec::HapAlpha, fxmedia::VideoCodec::H264};
enum BakeKind { kFfmpegAlone, kMixZero, kFullEffect };
const char* const kBakeKinds[] = {"FFmpeg decode+encode", "fxrender Mix 0", "fxrender full effect"};

int64_t bake(const std::string& input, fxmedia::VideoCodec codec, BakeKind kind, bool serial) {
    std::string error;
    if (kind == kFfmpegAlone) return decodeAndEncode(input, codec, &error);
    fxhost::OutputFormat format;
    const bool h264 = codec == fxmedia::VideoCodec::H264;
    fxhost::chooseOutputFormat(h264 ? "out.mp4" : "out.mov", "", &format, &error);
    const std::string output = (workFolder() / (h264 ? "bake.mp4" : "bake.mov")).string();
    fxhost::ClipRender how;
    how.serial = serial;
    fxhost::ClipSummary summary;
    const fxhost::Settings settings = kind == kMixZero ? fxhost::Settings{{"Mix", "0"}} : fxhost::Settings{};
    if (fxhost::renderClip({PRODUCT_PLUGIN, settings, input, output, format}, how, &summary, &error))
        return summary.frames;
    std::fprintf(stderr, "%s\n", error.c_str());
    return -1;
}

void Bake(benchmark::State& state) {
    const fxmedia::VideoCodec codec = kBakeCodecs[state.range(0)];
    const auto kind = BakeKind(state.range(1));
    const bool serial = state.range(2) != 0;
    state.SetLabel(std::string(fxmedia::videoCodecName(codec)) + ", " + kBakeKinds[kind] +
                   (kind == kFfmpegAlone ? "" : serial ? ", serial" : ", pipelined"));
    const std::string input = sourceClip(1920, 1080, kBakeFrames);
    ChildRun run;
    for (auto _ : state) {
        run = inChild([&] { return bake(input, codec, kind, serial); });
        if (run.frames <= 0) {
            state.SkipWithError("the bake failed");
            return;
        }
        state.SetIterationTime(run.seconds);
    }
    state.counters["fps"] = double(run.frames) / run.seconds;
    state.counters["wall_s"] = run.seconds;
    state.counters["peak_MB"] = run.peakMegabytes;
}

BENCHMARK(DecodeEncode)
    ->ArgsProduct({{1280}, {720}, {0, 1, 2}})
    ->ArgsProduct({{1920}, {1080}, {0, 1, 2, 3, 4}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->UseRealTime();
BENCHMARK(Bake)
    ->Args({0, kFfmpegAlone, 0})
    ->ArgsProduct({{0}, {kMixZero, kFullEffect}, {1, 0}})
    ->Args({1, kFfmpegAlone, 0})
    ->ArgsProduct({{1}, {kMixZero, kFullEffect}, {1, 0}})
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseManualTime();
BENCHMARK(WholeRender)
    ->Args({1280, 720})
    ->Args({1920, 1080})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    fxmedia::silenceLibraryLog();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    fs::remove_all(workFolder());
    return 0;
}
