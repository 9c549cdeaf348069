#pragma once
// How far the person moved between two analysis images: the shift that best
// carries the previous image's person pixels onto the new image, found on luma
// at half the analysis resolution. It lets the worker blend a new mask into the
// previous one moved along, and the GL side carry the last mask on to the frame
// being drawn. Pure CPU code, no threads and no GL.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace fx {

// Analysis pixels, x to the right, y down (images top row first).
struct PersonShift {
    float dx = 0;
    float dy = 0;
};

// Scratch of the shift estimate, kept from job to job: the person's weights at
// half resolution (zero elsewhere), and the three images at quarter resolution
// where the search starts.
struct MotionScratch {
    std::vector<float> weights;
    std::vector<float> coarseWeights;
    std::vector<float> coarseLuma;
    std::vector<float> coarsePrevious;

    // Room for a width x height analysis image.
    void reserve(std::size_t pixels);
};

// The search reaches this many analysis pixels each way.
constexpr int32_t kMaxShiftPixels = 16;

// Pixel luma (width x height, top row first: writePixelLuma) averaged over 2 x 2
// pixels into (width / 2) x (height / 2) values, top row first.
void halfLuma(const float* luma, int32_t width, int32_t height, std::vector<float>& out);

// previousLuma and luma: halfLuma of the previous and the new image, both of a
// width x height analysis image. previousMask: the previous image's mask, width
// x height values, top row first, which weighs the pixels the shift is judged
// by, so that it follows the person rather than the background. (0, 0) when no
// shift fits clearly better than standing still: a textureless person, a still
// or noisy frame, or too few person pixels. The search runs coarse to fine: the
// whole reach at quarter resolution, then the shifts around the best of it at
// half resolution.
PersonShift estimatePersonShift(const std::vector<float>& previousLuma, const std::vector<float>& luma,
                                const float* previousMask, int32_t width, int32_t height, MotionScratch& scratch);

// mask moved by shift into out (width x height, top row first), bilinear; values
// from beyond the edge repeat the edge.
void shiftMask(const float* mask, int32_t width, int32_t height, PersonShift shift, float* out);

}  // namespace fx
