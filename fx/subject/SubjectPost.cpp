#include "fx/subject/SubjectPost.h"

#include "fx/analysis/NetworkInput.h"
#include "fx/subject/SubjectInput.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace fx {
namespace {

constexpr int kLumaBins = 64;
constexpr float kPersonThreshold = 0.5f;
// A person region counts when it holds more than 1 / this of the mask: only
// confirmed performers reach the mask, so a small performer far off counts.
constexpr uint32_t kPersonShareOfFrame = 2000;

bool isPerson(float v) { return v >= kPersonThreshold; }

// The sum of |a - b| over n values, in four partial sums that the CPU can add
// side by side.
double absoluteDifferenceSum(const float* a, const float* b, std::size_t n) {
    double sums[4] = {};
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4)
        for (int lane = 0; lane < 4; ++lane) sums[lane] += std::fabs(a[i + lane] - b[i + lane]);
    for (; i < n; ++i) sums[0] += std::fabs(a[i] - b[i]);
    return (sums[0] + sums[1]) + (sums[2] + sums[3]);
}

// Blends the new mask into the previous one of the same size, moved along with
// the person first, and returns the mean absolute change against the previous
// mask as it stood; a mask of another size (or the first one) is taken as it is.
float steadyMask(const float* probabilities, int32_t width, int32_t height, SubjectPostState& state) {
    const std::size_t n = static_cast<std::size_t>(width) * height;
    state.lastShift = {};
    if (state.maskWidth != width || state.maskHeight != height || state.mask.size() != n) {
        state.mask.assign(probabilities, probabilities + n);
        state.maskWidth = width;
        state.maskHeight = height;
        return 0.0f;
    }
    const double motionSum = absoluteDifferenceSum(probabilities, state.mask.data(), n);
    state.lastShift =
        estimatePersonShift(state.previousLuma, state.luma, state.mask.data(), width, height, state.motion);
    if (state.lastShift.dx != 0.0f || state.lastShift.dy != 0.0f) {
        state.shifted.resize(n);
        shiftMask(state.mask.data(), width, height, state.lastShift, state.shifted.data());
        state.mask.swap(state.shifted);
    }
    for (std::size_t i = 0; i < n; ++i) {
        const float p = state.mask[i];
        const float v = probabilities[i];
        // Confident values follow at once, uncertain ones only part of the way.
        state.mask[i] = p + (0.35f + 0.65f * std::fabs(2.0f * v - 1.0f)) * (v - p);
    }
    return static_cast<float>(motionSum / static_cast<double>(n));
}

}  // namespace

void SubjectPostState::reserve(std::size_t pixels) {
    mask.reserve(pixels);
    regions.reserve(pixels);
    shifted.reserve(pixels);
    pixelLuma.reserve(pixels);
    luma.reserve(pixels / 4);
    previousLuma.reserve(pixels / 4);
    motion.reserve(pixels);
}

namespace {

// Value at fraction q of a histogram with n entries: the centre of the first bin
// where the running count reaches the target, 1 when it never does.
float percentile(const uint32_t* histogram, uint32_t n, double q) {
    const uint64_t target = std::max<uint64_t>(1, static_cast<uint64_t>(n * q));
    uint64_t sum = 0;
    for (int bin = 0; bin < kLumaBins; ++bin) {
        sum += histogram[bin];
        if (sum >= target) return (static_cast<float>(bin) + 0.5f) / kLumaBins;
    }
    return 1.0f;
}

void percentiles(const uint32_t* histogram, uint32_t n, float* out) {
    out[0] = percentile(histogram, n, 0.1);
    out[1] = percentile(histogram, n, 0.5);
    out[2] = percentile(histogram, n, 0.9);
}

// Box of the region and the head at its top: the centre of the region's pixels
// in a band of rows below its top, the radius from the band's widest row.
void placePerson(const PersonRegion& region, const std::vector<PersonRun>& runs, int32_t width, int32_t height,
                 SubjectResult& result) {
    const float w = static_cast<float>(width);
    const float h = static_cast<float>(height);
    result.box[0] = static_cast<float>(region.minX) / w;
    result.box[1] = 1.0f - static_cast<float>(region.maxY + 1) / h;
    result.box[2] = static_cast<float>(region.maxX + 1) / w;
    result.box[3] = 1.0f - static_cast<float>(region.minY) / h;

    const int32_t regionRows = region.maxY - region.minY + 1;
    const float bandShare = height < width ? 0.1f : 0.08f;
    const int32_t band = std::max(2, static_cast<int32_t>(bandShare * static_cast<float>(regionRows) + 2.0f));
    const int32_t bandEnd = std::min(region.maxY + 1, region.minY + band);

    int64_t count = 0;
    double columnSum = 0.0;
    int32_t widestSpan = 0;
    // The region's runs of one row are in order, so the row spans from the first's begin to the last's end.
    int32_t rowY = -1, left = 0, right = 0;
    for (std::size_t r = static_cast<std::size_t>(region.id); r < runs.size() && runs[r].y < bandEnd; ++r) {
        const PersonRun& run = runs[r];
        if (run.region != region.id) continue;
        if (run.y != rowY) {
            rowY = run.y;
            left = run.begin;
        }
        right = run.end;
        widestSpan = std::max(widestSpan, right - left);
        const int64_t length = run.end - run.begin;
        count += length;
        columnSum += static_cast<double>(length * (run.begin + run.end - 1) / 2);  // the sum of its columns
    }

    float radius = std::min(0.09f * static_cast<float>(regionRows), static_cast<float>(widestSpan) / 2.0f);
    float offset = 1.1f * radius;
    if (radius <= 1.5f) {
        radius = 1.5f;
        offset = 1.65f;
    }
    result.head[0] = count > 0 ? static_cast<float>((columnSum / static_cast<double>(count) + 0.5) / width)
                               : (result.box[0] + result.box[2]) / 2.0f;
    result.head[1] = 1.0f - (static_cast<float>(region.minY) + std::min(offset, static_cast<float>(band)) + 0.5f) / h;
    result.headRadius = radius / h;
}

// The luma histograms of the frame and of its person pixels, and how many
// pixels are person or transparent.
struct LumaCounts {
    uint32_t frame[kLumaBins] = {};
    uint32_t person[kLumaBins] = {};
    uint32_t personPixels = 0;
    uint32_t transparentPixels = 0;
};

// One count a pixel, in its bin and by whether it is a person pixel; the frame's
// histogram is the sum of both. Neighbouring pixels mostly share a bin: four
// tables, one for each index modulo 4, spare every increment the wait for the
// one before it.
LumaCounts countLuma(const float* luma, const float* mask, const uint8_t* pixels, std::size_t n) {
    constexpr int kLanes = 4;
    uint32_t tables[kLanes][kLumaBins][2] = {};
    LumaCounts counts;
    std::size_t i = 0;
#if defined(__SSE2__)
    // Eight bins and person flags a step with the loop's own steps below: the
    // truncation saturates into 16 bits, where the clamp is one max and one min.
    const __m128 binsPerUnit = _mm_set1_ps(static_cast<float>(kLumaBins));
    const __m128 threshold = _mm_set1_ps(kPersonThreshold);
    const __m128i firstBin = _mm_setzero_si128(), lastBin = _mm_set1_epi16(kLumaBins - 1);
    for (; i + 8 <= n; i += 8) {
        const __m128i low = _mm_cvttps_epi32(_mm_mul_ps(_mm_loadu_ps(luma + i), binsPerUnit));
        const __m128i high = _mm_cvttps_epi32(_mm_mul_ps(_mm_loadu_ps(luma + i + 4), binsPerUnit));
        alignas(16) int16_t bins[8];
        _mm_store_si128(reinterpret_cast<__m128i*>(bins),
                        _mm_min_epi16(_mm_max_epi16(_mm_packs_epi32(low, high), firstBin), lastBin));
        const int flags = _mm_movemask_ps(_mm_cmpge_ps(_mm_loadu_ps(mask + i), threshold)) |
                          _mm_movemask_ps(_mm_cmpge_ps(_mm_loadu_ps(mask + i + 4), threshold)) << 4;
        for (int j = 0; j < 8; ++j) ++tables[j % kLanes][bins[j]][(flags >> j) & 1];
        // Alpha is each pixel's top byte; below 128 it counts as transparent.
        const auto transparent = [&](std::size_t at) {
            const __m128i alpha =
                _mm_srli_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels + 4 * at)), 24);
            return _mm_movemask_ps(_mm_castsi128_ps(_mm_cmplt_epi32(alpha, _mm_set1_epi32(128))));
        };
        counts.transparentPixels += static_cast<uint32_t>(__builtin_popcount(transparent(i) | transparent(i + 4) << 4));
    }
#endif
    for (; i < n; ++i) {
        const int bin = std::clamp(static_cast<int>(luma[i] * kLumaBins), 0, kLumaBins - 1);
        ++tables[i % kLanes][bin][isPerson(mask[i]) ? 1 : 0];
        counts.transparentPixels += pixels[4 * i + 3] < 128 ? 1 : 0;  // row order does not matter for a count
    }
    for (int bin = 0; bin < kLumaBins; ++bin)
        for (int lane = 0; lane < kLanes; ++lane) {
            counts.frame[bin] += tables[lane][bin][0] + tables[lane][bin][1];
            counts.person[bin] += tables[lane][bin][1];
        }
    for (const uint32_t pixelsInBin : counts.person) counts.personPixels += pixelsInBin;
    return counts;
}

// The nearest byte of v * 255 (0 for NaN), halves away from zero as lround
// rounds them: the fraction x - trunc(x) is exact in float.
uint8_t maskByte(float v) {
    const float x = (v >= 0.0f ? (v <= 1.0f ? v : 1.0f) : 0.0f) * 255.0f;
    const int32_t whole = static_cast<int32_t>(x);
    return static_cast<uint8_t>(whole + (x - static_cast<float>(whole) >= 0.5f ? 1 : 0));
}

// maskByte of one row of values, sixteen at a time where the CPU has SSE2, with
// the same steps (maxps takes its second operand for NaN, so NaN clamps to 0).
void writeMaskRow(const float* values, int32_t width, uint8_t* out) {
    int32_t x = 0;
#if defined(__SSE2__)
    const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f), scale = _mm_set1_ps(255.0f);
    const __m128 half = _mm_set1_ps(0.5f);
    const auto four = [&](const float* at) {
        const __m128 scaled = _mm_mul_ps(_mm_min_ps(_mm_max_ps(_mm_loadu_ps(at), zero), one), scale);
        const __m128i whole = _mm_cvttps_epi32(scaled);
        const __m128 fraction = _mm_sub_ps(scaled, _mm_cvtepi32_ps(whole));
        return _mm_sub_epi32(whole, _mm_castps_si128(_mm_cmpge_ps(fraction, half)));  // the mask is -1
    };
    for (; x + 16 <= width; x += 16) {
        const __m128i low = _mm_packs_epi32(four(values + x), four(values + x + 4));
        const __m128i high = _mm_packs_epi32(four(values + x + 8), four(values + x + 12));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_packus_epi16(low, high));
    }
#endif
    for (; x < width; ++x) out[x] = maskByte(values[x]);
}

}  // namespace

void postProcessMask(const float* probabilities, const uint8_t* pixels, int32_t width, int32_t height,
                     SubjectPostState& state, SubjectResult& result, std::vector<uint8_t>& maskBytes) {
    const int32_t n = width * height;
    result = SubjectResult{};
    writePixelLuma(pixels, width, height, state.pixelLuma);
    halfLuma(state.pixelLuma.data(), width, height, state.luma);
    result.motion = steadyMask(probabilities, width, height, state);
    state.previousLuma.swap(state.luma);
    const float* mask = state.mask.data();

    const PersonRegion person = largestPersonRegion(mask, width, height, state.regions);

    const LumaCounts counts = countLuma(state.pixelLuma.data(), mask, pixels, static_cast<std::size_t>(n));
    const uint32_t* frameHistogram = counts.frame;
    const uint32_t* personHistogram = counts.person;
    const uint32_t personPixels = counts.personPixels;
    const uint32_t transparentPixels = counts.transparentPixels;

    const uint32_t total = static_cast<uint32_t>(n);
    percentiles(frameHistogram, total, result.frameLuma);
    if (personPixels > total / kPersonShareOfFrame) {
        percentiles(personHistogram, personPixels, result.personLuma);
    } else {
        std::copy(result.frameLuma, result.frameLuma + 3, result.personLuma);
    }
    result.inputHasAlpha = transparentPixels > total / 200;
    result.coverage = static_cast<float>(personPixels) / static_cast<float>(total);
    result.hasPerson = static_cast<uint32_t>(person.count) > total / kPersonShareOfFrame;
    if (result.hasPerson) placePerson(person, state.regions.runs, width, height, result);

    maskBytes.resize(static_cast<std::size_t>(n));
    for (int32_t y = 0; y < height; ++y) {
        const float* maskRow = mask + static_cast<std::size_t>(y) * width;
        uint8_t* out = maskBytes.data() + static_cast<std::size_t>(height - 1 - y) * width;
        writeMaskRow(maskRow, width, out);
    }
}

}  // namespace fx
