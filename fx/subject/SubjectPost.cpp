#include "fx/subject/SubjectPost.h"

#include "fx/subject/SubjectInput.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace fx {
namespace {

constexpr int kLumaBins = 64;
constexpr float kPersonThreshold = 0.5f;

bool isPerson(float v) { return v >= kPersonThreshold; }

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
    double motionSum = 0.0;
    for (std::size_t i = 0; i < n; ++i) motionSum += std::fabs(probabilities[i] - state.mask[i]);
    state.lastShift = estimatePersonShift(state.previousLuma, state.luma, state.mask.data(), width, height, state.picked);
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
    labels.reserve(pixels);
    fillStack.reserve(pixels);
    shifted.reserve(pixels);
    luma.reserve(pixels / 4);
    previousLuma.reserve(pixels / 4);
    picked.reserve(pixels / 4);
}

namespace {

struct Region {
    int32_t label = 0;
    int32_t count = 0;
    int32_t minX = 0, maxX = -1, minY = 0, maxY = -1;
};

// Labels the 4-connected person regions in scan order and returns the largest;
// of equal sizes the first found wins. Iterative fill: the stack holds each pixel
// at most once, so it never outgrows the image.
Region largestRegion(const float* mask, int32_t width, int32_t height, std::vector<int32_t>& labels,
                     std::vector<int32_t>& stack) {
    const int32_t n = width * height;
    labels.assign(static_cast<std::size_t>(n), 0);
    stack.resize(static_cast<std::size_t>(n));
    Region best;
    int32_t nextLabel = 0;
    for (int32_t start = 0; start < n; ++start) {
        if (labels[start] != 0 || !isPerson(mask[start])) continue;
        Region region;
        region.label = ++nextLabel;
        region.minX = width;
        region.minY = height;
        int32_t top = 0;
        labels[start] = region.label;
        stack[top++] = start;
        const auto visit = [&](int32_t q) {
            if (labels[q] == 0 && isPerson(mask[q])) {
                labels[q] = region.label;
                stack[top++] = q;
            }
        };
        while (top > 0) {
            const int32_t p = stack[--top];
            const int32_t x = p % width;
            const int32_t y = p / width;
            ++region.count;
            region.minX = std::min(region.minX, x);
            region.maxX = std::max(region.maxX, x);
            region.minY = std::min(region.minY, y);
            region.maxY = std::max(region.maxY, y);
            if (x > 0) visit(p - 1);
            if (x + 1 < width) visit(p + 1);
            if (y > 0) visit(p - width);
            if (y + 1 < height) visit(p + width);
        }
        if (region.count > best.count) best = region;
    }
    return best;
}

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
void placePerson(const Region& region, const std::vector<int32_t>& labels, int32_t width, int32_t height,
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
    for (int32_t y = region.minY; y < bandEnd; ++y) {
        const int32_t* row = labels.data() + static_cast<std::size_t>(y) * width;
        int32_t left = -1, right = -1;
        for (int32_t x = region.minX; x <= region.maxX; ++x) {
            if (row[x] != region.label) continue;
            if (left < 0) left = x;
            right = x;
            ++count;
            columnSum += x;
        }
        if (left >= 0) widestSpan = std::max(widestSpan, right - left + 1);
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

uint8_t maskByte(float v) {
    if (std::isnan(v)) return 0;
    return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f));
}

}  // namespace

void postProcessMask(const float* probabilities, const uint8_t* pixels, int32_t width, int32_t height,
                     SubjectPostState& state, SubjectResult& result, std::vector<uint8_t>& maskBytes) {
    const int32_t n = width * height;
    result = SubjectResult{};
    halfLuma(pixels, width, height, state.luma);
    result.motion = steadyMask(probabilities, width, height, state);
    state.previousLuma.swap(state.luma);
    const float* mask = state.mask.data();

    const Region person = largestRegion(mask, width, height, state.labels, state.fillStack);

    uint32_t frameHistogram[kLumaBins] = {};
    uint32_t personHistogram[kLumaBins] = {};
    uint32_t personPixels = 0;
    uint32_t transparentPixels = 0;
    for (int32_t y = 0; y < height; ++y) {
        // Mask rows run top down, image rows bottom up.
        const uint8_t* px = pixels + static_cast<std::size_t>(height - 1 - y) * width * 4;
        const float* maskRow = mask + static_cast<std::size_t>(y) * width;
        for (int32_t x = 0; x < width; ++x, px += 4) {
            const float luma =
                0.2126f * unitFromByte(px[0]) + 0.7152f * unitFromByte(px[1]) + 0.0722f * unitFromByte(px[2]);
            const int bin = std::clamp(static_cast<int>(luma * kLumaBins), 0, kLumaBins - 1);
            ++frameHistogram[bin];
            if (isPerson(maskRow[x])) {
                ++personHistogram[bin];
                ++personPixels;
            }
            if (px[3] < 128) ++transparentPixels;
        }
    }

    const uint32_t total = static_cast<uint32_t>(n);
    percentiles(frameHistogram, total, result.frameLuma);
    if (personPixels > total / 400) {
        percentiles(personHistogram, personPixels, result.personLuma);
    } else {
        std::copy(result.frameLuma, result.frameLuma + 3, result.personLuma);
    }
    result.inputHasAlpha = transparentPixels > total / 200;
    result.coverage = static_cast<float>(personPixels) / static_cast<float>(total);
    result.hasPerson = static_cast<uint32_t>(person.count) > total / 400;
    if (result.hasPerson) placePerson(person, state.labels, width, height, result);

    maskBytes.resize(static_cast<std::size_t>(n));
    for (int32_t y = 0; y < height; ++y) {
        const float* maskRow = mask + static_cast<std::size_t>(y) * width;
        uint8_t* out = maskBytes.data() + static_cast<std::size_t>(height - 1 - y) * width;
        for (int32_t x = 0; x < width; ++x) out[x] = maskByte(maskRow[x]);
    }
}

}  // namespace fx
