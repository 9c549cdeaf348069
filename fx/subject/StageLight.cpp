#include "fx/subject/StageLight.h"

#include <algorithm>
#include <cstdint>

namespace fx {
namespace {

constexpr int kBins = 256;
// Every fourth pixel is sample enough for percentiles of a network image.
constexpr std::size_t kSampleStep = 4;
// The brightness that counts: what all but this share of the pixels stay below.
constexpr double kBrightShare = 0.01;
// A picture whose bright end lies below kDark is lifted until it reaches
// kLifted, by at most kMaxGain: a stage at a fifth of daylight comes back, a
// black frame does not become grey noise.
constexpr float kDark = 0.5f;
constexpr float kLifted = 0.8f;
constexpr float kMaxGain = 5.0f;
// A colour channel whose bright end is below kCast of the brightest channel's
// is raised towards it, by at most kMaxBalance: a red or blue wash.
constexpr float kCast = 0.6f;
constexpr float kMaxBalance = 3.0f;

int binOf(float v) { return std::clamp(static_cast<int>(v * (kBins - 1) + 0.5f), 0, kBins - 1); }

// The value that all but `share` of the counts stay below.
float brightEnd(const uint32_t* histogram, std::size_t total, double share) {
    const uint64_t target = static_cast<uint64_t>(static_cast<double>(total) * share);
    uint64_t sum = 0;
    for (int bin = kBins - 1; bin >= 0; --bin) {
        sum += histogram[bin];
        if (sum > target) return static_cast<float>(bin) / (kBins - 1);
    }
    return 0.0f;
}

}  // namespace

void normaliseLight(float* rgb, std::size_t pixels) {
    if (pixels == 0) return;
    uint32_t channels[3][kBins] = {};
    uint32_t brightest[kBins] = {};
    std::size_t sampled = 0;
    for (std::size_t i = 0; i < pixels; i += kSampleStep, ++sampled) {
        const float* px = rgb + 3 * i;
        for (int c = 0; c < 3; ++c) ++channels[c][binOf(px[c])];
        ++brightest[binOf(std::max({px[0], px[1], px[2]}))];
    }
    const float bright = brightEnd(brightest, sampled, kBrightShare);
    const float lift = bright > 0 && bright < kDark ? std::min(kMaxGain, kLifted / bright) : 1.0f;
    float ends[3];
    for (int c = 0; c < 3; ++c) ends[c] = brightEnd(channels[c], sampled, kBrightShare);
    const float top = std::max({ends[0], ends[1], ends[2]});
    float gain[3];
    bool any = lift != 1.0f;
    for (int c = 0; c < 3; ++c) {
        const float balance =
            ends[c] > 0 && ends[c] < kCast * top ? std::min(kMaxBalance, kCast * top / ends[c]) : 1.0f;
        gain[c] = lift * balance;
        any = any || balance != 1.0f;
    }
    if (!any) return;
    for (std::size_t i = 0; i < pixels; ++i)
        for (int c = 0; c < 3; ++c) {
            float& v = rgb[3 * i + c];
            v = std::min(v * gain[c], 1.0f);
        }
}

}  // namespace fx
