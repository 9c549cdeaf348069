// Frames per second of clips at 1280x720 and 1920x1080: decoding and encoding
// alone (an H.264 source into each output codec), and the whole render as
// fxrender does it, through plugMain with the default look and the person
// analyser. The source plays at 240 fps, so pacing never holds the render back:
// the figure is what this machine manages. Counter "fps": frames per second; a
// whole render's time counts its frames, not loading the plugin.
#include "host/media/VideoSource.h"
#include "host/media/VideoWriter.h"
#include "host/render/ClipRender.h"
#include "tests/media/TestClips.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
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
std::string sourceClip(int width, int height) {
    static std::map<int, std::string> made;
    auto found = made.find(width);
    if (found != made.end()) return found->second;
    fxtest::ClipPlan plan;
    plan.codec = "libx264";
    plan.pixelFormat = "yuv420p";
    plan.width = width;
    plan.height = height;
    plan.rate = kRate;
    plan.frames = kFrames;
    const std::string path = (workFolder() / ("source-" + std::to_string(width) + ".mp4")).string();
    std::string error;
    if (!fxtest::writeClip(path, plan, &error)) std::fprintf(stderr, "%s\n", error.c_str());
    return made[width] = path;
}

const fxmedia::VideoCodec kCodecs[] = {fxmedia::VideoCodec::H264, fxmedia::VideoCodec::HapAlpha,
                                       fxmedia::VideoCodec::ProRes4444, fxmedia::VideoCodec::HapQ,
                                       fxmedia::VideoCodec::HapQAlpha};

void DecodeEncode(benchmark::State& state) {
    const int width = int(state.range(0)), height = int(state.range(1));
    const fxmedia::VideoCodec codec = kCodecs[state.range(2)];
    state.SetLabel(fxmedia::videoCodecName(codec));
    const std::string input = sourceClip(width, height);
    const std::string output = (workFolder() / "out").string();
    int64_t frames = 0;
    for (auto _ : state) {
        fxmedia::VideoSource source;
        fxmedia::VideoWriter writer;
        std::string error;
        fxmedia::VideoWriterSettings settings;
        settings.container = codec == fxmedia::VideoCodec::H264 ? "mp4" : "mov";
        settings.codec = codec;
        settings.width = width;
        settings.height = height;
        const bool opened = source.openFile(input, &error);
        settings.timeBaseNumerator = source.info().timeBaseNumerator;
        settings.timeBaseDenominator = source.info().timeBaseDenominator;
        settings.rateNumerator = kRate;
        if (!opened || !writer.open(output, settings, nullptr, &error)) {
            state.SkipWithError(error.c_str());
            return;
        }
        fxmedia::VideoFrame frame;
        while (source.read(&frame, &error)) {
            if (!writer.write(frame.rgba.data(), frame.timestamp, &error)) break;
            ++frames;
        }
        if (!error.empty() || !writer.finish(INFINITY, &error)) {
            state.SkipWithError(error.c_str());
            return;
        }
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

BENCHMARK(DecodeEncode)
    ->ArgsProduct({{1280}, {720}, {0, 1, 2}})
    ->ArgsProduct({{1920}, {1080}, {0, 1, 2, 3, 4}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->UseRealTime();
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
