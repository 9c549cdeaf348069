#include "fx/subject/StageLight.h"

#include <algorithm>
#include <cstdint>

namespace fx {
namespace {

constexpr int kBins = 256;
// The share of a channel's values left below and above its stretch.
constexpr double kDarkShare = 0.005;
constexpr double kBrightShare = 0.005;
// A channel is stretched at most this much: a stage at a fifth of daylight
// comes back, a black frame does not become grey noise.
constexpr float kMaxGain = 5.0f;
// The span that counts as already full: daylight pictures are left as they are.
constexpr float kFullSpan = 0.6f;

int binOf(float v) { return std::clamp(static_cast<int>(v * (kBins - 1) + 0.5f), 0, kBins - 1); }

// The value below which `share` of the counts lie, from the dark end or (with
// `fromTop`) from the bright end.
float histogramPoint(const uint32_t* histogram, std::size_t total, double share, bool fromTop) {
    const uint64_t target = static_cast<uint64_t>(static_cast<double>(total) * share);
    uint64_t sum = 0;
    for (int i = 0; i < kBins; ++i) {
        const int bin = fromTop ? kBins - 1 - i : i;
        sum += histogram[bin];
        if (sum > target) return static_cast<float>(bin) / (kBins - 1);
    }
    return fromTop ? 0.0f : 1.0f;
}

struct Stretch {
    float low = 0;
    float gain = 1;
};

Stretch channelStretch(const uint32_t* histogram, std::size_t pixels) {
    const float low = histogramPoint(histogram, pixels, kDarkShare, false);
    const float high = histogramPoint(histogram, pixels, kBrightShare, true);
    const float span = high - low;
    if (span >= kFullSpan || span <= 0.0f) return {};
    return {low, std::min(kMaxGain, 1.0f / span)};
}

}  // namespace

void normaliseLight(float* rgb, std::size_t pixels) {
    if (pixels == 0) return;
    // Every fourth pixel is sample enough for percentiles of a network image.
    constexpr std::size_t kSampleStep = 4;
    uint32_t histograms[3][kBins] = {};
    std::size_t sampled = 0;
    for (std::size_t i = 0; i < pixels; i += kSampleStep, ++sampled)
        for (int c = 0; c < 3; ++c) ++histograms[c][binOf(rgb[3 * i + c])];
    Stretch stretch[3];
    bool any = false;
    for (int c = 0; c < 3; ++c) {
        stretch[c] = channelStretch(histograms[c], sampled);
        any = any || stretch[c].gain != 1.0f;
    }
    if (!any) return;
    for (std::size_t i = 0; i < pixels; ++i)
        for (int c = 0; c < 3; ++c) {
            float& v = rgb[3 * i + c];
            v = std::clamp((v - stretch[c].low) * stretch[c].gain, 0.0f, 1.0f);
        }
}

}  // namespace fx
