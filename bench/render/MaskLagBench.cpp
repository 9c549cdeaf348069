// How closely the person mask follows a moving performer, live and with exact
// frames. A clip made here: the performer of the portrait, cut out by her own
// mask and set on plain grey (so that the network finds the same shape wherever
// she is), held still for 1 s, slid sideways 12 px a frame for 2 s, held again
// for 1 s, at 25 fps and 1280x720. It plays through
// the analysis-view plugin (View = Blur: green is the person mask) twice: live,
// paced in real time as a host plays it, and with exact frames, as fast as the
// machine goes. For each run it prints
// - lag: how many frames the mask's centroid trails the photo while it moves (the
//   shift, in tenths of a frame, that fits the centroids best);
// - error: the mean distance in pixels between the mask's centroid and where the
//   photo's own centroid is in that frame, while it moves;
// - still: over the last 15 frames of the final hold, how far the centroid moves
//   (px) and how much the mask's area varies (% of its mean).
// Where the mask would be in each frame comes from an exact render that shows
// each frame four times over: the mask of the photo resting there.
#include "bench/CpuModel.h"
#include "host/common/ImageFile.h"
#include "host/HostTextures.h"
#include "host/render/RenderSession.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kWidth = 1280, kHeight = 720;
constexpr int kPhotoSide = 360;
constexpr int kStill = 25, kMoving = 50;
constexpr int kFrames = 2 * kStill + kMoving;
constexpr double kRate = 25;
constexpr int kStep = 12;
constexpr int kStartX = 120;

// Where the photo's left edge is in frame `index` (continuous in index).
double photoX(double index) { return kStartX + kStep * std::clamp(index - (kStill - 1), 0.0, double(kMoving)); }

// The portrait scaled to kPhotoSide, over mid grey at photoX(index), where
// `keep` (kPhotoSide squared, bottom row first; empty: everywhere) says so;
// bottom row first. With `noisy`, every channel of every pixel moves by up to
// 8 levels each way, anew in each frame, as a camera's noise does.
std::vector<uint8_t> frameAt(const fxhost::Image& photo, const std::vector<bool>& keep, int index, bool noisy) {
    std::vector<uint8_t> pixels(size_t(kWidth) * kHeight * 4, 128);
    for (size_t i = 3; i < pixels.size(); i += 4) pixels[i] = 255;
    const int left = int(photoX(index));
    const int bottom = (kHeight - kPhotoSide) / 2;
    for (int y = 0; y < kPhotoSide; ++y)
        for (int x = 0; x < kPhotoSide; ++x) {
            if (!keep.empty() && !keep[size_t(y) * kPhotoSide + x]) continue;
            const int sx = x * photo.width / kPhotoSide, sy = y * photo.height / kPhotoSide;
            const uint8_t* from = &photo.rgba[(size_t(sy) * photo.width + sx) * 4];
            std::copy_n(from, 4, &pixels[(size_t(bottom + y) * kWidth + left + x) * 4]);
        }
    if (noisy) {
        uint32_t state = 2463534242u + uint32_t(index) * 7919u;
        for (size_t i = 0; i < pixels.size(); ++i) {
            if (i % 4 == 3) continue;
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            pixels[i] = uint8_t(std::clamp(int(pixels[i]) + int(state % 17) - 8, 0, 255));
        }
    }
    return pixels;
}

struct MaskShape {
    double centroidX = 0;
    double area = 0;
};

MaskShape measure(const std::vector<uint8_t>& rgba) {
    MaskShape shape;
    double sum = 0;
    for (size_t i = 0; i < rgba.size(); i += 4) {
        if (rgba[i + 1] < 128) continue;
        shape.area += 1;
        sum += double((i / 4) % kWidth);
    }
    if (shape.area > 0) shape.centroidX = sum / shape.area;
    return shape;
}

struct Figures {
    double lagFrames = 0, errorPixels = 0, stillCentroidPixels = 0, stillAreaPercent = 0, seconds = 0;
};

// Plays the clip; with `repeats` above 1 (exact frames only) each frame is shown
// that many times and measured at its last showing: the mask of the photo
// resting there. With `firstMask`, only the first frame, whose mask over the
// photo it keeps.
bool play(const std::string& plugin, const fxhost::Image& photo, const std::vector<bool>& keep, bool live,
          bool noisy, int repeats, std::vector<MaskShape>* shapes, double* seconds, std::string* error,
          std::vector<bool>* firstMask = nullptr) {
    fxhost::RenderSession session;
    if (!session.open(plugin, kWidth, kHeight, live, error) || !session.apply({{"View", "Blur"}}, error))
        return false;
    fxhost::InputTexture input;
    fxhost::HostFramebuffer output;
    const std::vector<uint8_t> first = frameAt(photo, keep, 0, noisy);
    if (!input.create(kWidth, kHeight, kWidth, kHeight, first.data()) || !output.create(kWidth, kHeight)) {
        *error = "cannot create the host's textures";
        return false;
    }
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    int shown = 0;
    for (int index = 0; index < kFrames; ++index) {
        if (live) std::this_thread::sleep_until(start + std::chrono::duration<double>(index / kRate));
        const std::vector<uint8_t> pixels = frameAt(photo, keep, index, noisy);
        input.upload(pixels.data());
        for (int repeat = 0; repeat < repeats; ++repeat) {
            fxhost::Frame frame(input, output);
            session.plugin->setTime(session.instance, shown++ / kRate);
            if (session.plugin->process(session.instance, &frame.record) != ffgl::kSuccess) {
                *error = "the plugin drew nothing";
                return false;
            }
        }
        const std::vector<uint8_t> drawn = output.readPixels();
        shapes->push_back(measure(drawn));
        if (firstMask && index == 0) {
            // The mask over the photo where it stands in the first frame.
            firstMask->resize(size_t(kPhotoSide) * kPhotoSide);
            const int left = int(photoX(0)), bottom = (kHeight - kPhotoSide) / 2;
            for (int y = 0; y < kPhotoSide; ++y)
                for (int x = 0; x < kPhotoSide; ++x)
                    (*firstMask)[size_t(y) * kPhotoSide + x] =
                        drawn[(size_t(bottom + y) * kWidth + left + x) * 4 + 1] >= 128;
            break;  // only the first frame was wanted
        }
    }
    *seconds = std::chrono::duration<double>(Clock::now() - start).count();
    input.release();
    output.release();
    return true;
}

// The resting centroid at a fractional frame index, between the two frames.
double restingAt(const std::vector<MaskShape>& resting, double index) {
    const double at = std::clamp(index, 0.0, double(kFrames - 1));
    const size_t below = size_t(at);
    const size_t above = std::min(below + 1, resting.size() - 1);
    const double part = at - double(below);
    return resting[below].centroidX * (1 - part) + resting[above].centroidX * part;
}

Figures figuresOf(const std::vector<MaskShape>& shapes, const std::vector<MaskShape>& resting) {
    Figures f;
    // Moving frames, leaving out the first few, where a lag shows as a start-up.
    const auto meanError = [&](double lag) {
        double sum = 0;
        int count = 0;
        for (int k = kStill + 4; k < kStill + kMoving; ++k, ++count)
            sum += std::fabs(shapes[size_t(k)].centroidX - restingAt(resting, k - lag));
        return sum / count;
    };
    f.errorPixels = meanError(0);
    double best = meanError(0);
    for (int tenths = 1; tenths <= 40; ++tenths)
        if (meanError(tenths / 10.0) < best) {
            best = meanError(tenths / 10.0);
            f.lagFrames = tenths / 10.0;
        }
    double lo = 1e9, hi = -1e9, areaLo = 1e18, areaHi = 0, areaSum = 0;
    for (int k = kFrames - 15; k < kFrames; ++k) {
        const MaskShape& s = shapes[size_t(k)];
        lo = std::min(lo, s.centroidX);
        hi = std::max(hi, s.centroidX);
        areaLo = std::min(areaLo, s.area);
        areaHi = std::max(areaHi, s.area);
        areaSum += s.area;
    }
    f.stillCentroidPixels = hi - lo;
    f.stillAreaPercent = areaSum > 0 ? 100.0 * (areaHi - areaLo) / (areaSum / 15) : 0;
    return f;
}

}  // namespace

// An argument names another analysis-view plugin to measure (an older build, say);
// the performer and where her mask belongs come from this build's, exactly.
int main(int argc, char** argv) {
    const std::string plugin = argc > 1 ? argv[1] : ANALYSIS_PLUGIN;
    std::string error;
    fxhost::Image photo;
    if (!fxhost::loadImage(SAMPLE_PICTURE, &photo, &error)) {
        std::fprintf(stderr, "mask_lag_bench: %s\n", error.c_str());
        return 1;
    }
    std::printf("CPU: %s\n", fxbench::cpuModel().c_str());
    std::printf("clip: %dx%d, %d frames at %g fps, the photo still, sliding %d px a frame, still\n", kWidth, kHeight,
                kFrames, kRate, kStep);
    // The performer: the photo where its exact mask says person.
    std::vector<MaskShape> portrait, resting, exact, live, exactNoisy, liveNoisy;
    std::vector<bool> performer;
    double portraitSeconds = 0, restingSeconds = 0, exactSeconds = 0, liveSeconds = 0, exactNoisySeconds = 0,
           liveNoisySeconds = 0;
    if (!play(ANALYSIS_PLUGIN, photo, {}, false, false, 1, &portrait, &portraitSeconds, &error, &performer) ||
        !play(ANALYSIS_PLUGIN, photo, performer, false, false, 4, &resting, &restingSeconds, &error) ||
        !play(plugin, photo, performer, false, false, 1, &exact, &exactSeconds, &error) ||
        !play(plugin, photo, performer, true, false, 1, &live, &liveSeconds, &error) ||
        !play(plugin, photo, performer, false, true, 1, &exactNoisy, &exactNoisySeconds, &error) ||
        !play(plugin, photo, performer, true, true, 1, &liveNoisy, &liveNoisySeconds, &error)) {
        std::fprintf(stderr, "mask_lag_bench: %s\n", error.c_str());
        return 1;
    }
    if (std::any_of(resting.begin(), resting.end(), [](const MaskShape& s) { return s.area <= 0; })) {
        std::fprintf(stderr, "mask_lag_bench: a frame without a person mask\n");
        return 1;
    }
    std::printf("%-12s %10s %10s %14s %12s %10s\n", "mode", "lag/frame", "error/px", "still move/px", "still area",
                "seconds");
    const struct {
        const char* name;
        const std::vector<MaskShape>& shapes;
        double seconds;
    } rows[] = {{"exact", exact, exactSeconds},
                {"live", live, liveSeconds},
                {"exact noisy", exactNoisy, exactNoisySeconds},
                {"live noisy", liveNoisy, liveNoisySeconds}};
    for (const auto& row : rows) {
        const Figures f = figuresOf(row.shapes, resting);
        std::printf("%-12s %10.1f %10.2f %14.2f %11.2f%% %10.2f\n", row.name, f.lagFrames, f.errorPixels,
                    f.stillCentroidPixels, f.stillAreaPercent, row.seconds);
    }
    return 0;
}
