#pragma once
// The stage image: the frame read back at three times the analysis image's
// size, from which the worker cuts the finder's tiles and a crop around each
// performer, and which, halved, is the grid of the frame's mask. RGBA8, rows
// bottom to top, as GL reads them back. Pure CPU code, no threads and no GL.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace fx {

// The stage image is this many times the analysis image a side, and the
// frame's mask grid half of that.
constexpr int32_t kStageScale = 3;

struct StageView {
    const uint8_t* pixels = nullptr;
    int32_t width = 0;
    int32_t height = 0;
};

// A part of the frame, in frame uv with y down (0 is the top row); it may reach
// beyond the frame, whose edge pixels then repeat.
struct FrameBox {
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    // Where its top is across (a performer's head), frame uv; negative: at its middle.
    float topX = -1;

    float headX() const { return topX >= 0 ? topX : (x0 + x1) / 2; }
    float width() const { return x1 - x0; }
    float height() const { return y1 - y0; }
    float area() const { return width() * height(); }
};

constexpr FrameBox kWholeFrameBox{0, 0, 1, 1};

// The area the two boxes share over the area they cover together (0 when
// neither covers any).
float boxOverlap(const FrameBox& a, const FrameBox& b);
// The smallest box holding both; its top is the higher one's.
FrameBox boxUnion(const FrameBox& a, const FrameBox& b);
// The box grown by `share` of its height on every side.
FrameBox grownBox(const FrameBox& box, float share);

// The part `box` of the stage image, sampled bilinearly onto a width x height
// network input: interleaved RGB in 0..1, top row first. Network inputs are at
// most 4096 wide; columns beyond that are left as they were.
void writeStageCrop(const StageView& stage, const FrameBox& box, int32_t width, int32_t height, float* input);

// The stage image averaged over 2 x 2 pixels (the two rows first, then the two
// columns, each rounded up): (width / 2) x (height / 2) RGBA8 pixels, rows
// bottom to top, into out.
void halveStage(const StageView& stage, std::vector<uint8_t>& out);

}  // namespace fx
