#pragma once
// Walks the pixels of a binary operation's upscaled operand (BinaryArgs with
// bScaleY or bScaleX above 1) in output order, without a division per pixel.
// Both the baseline and the wide kernels use it; it lives in an unnamed
// namespace so that each file compiled with its own instruction-set flags keeps
// its own copy, never one the linker might share with code for a lesser CPU.
#include <cstddef>

#include "nn/kernels/KernelTable.h"

namespace fx {
namespace {

// b's pixel for each output pixel in turn.
class UpscaledPixels {
public:
    explicit UpscaledPixels(const BinaryArgs& args)
        : channels_(args.channels),
          width_(args.width),
          scaleY_(args.bScaleY),
          scaleX_(args.bScaleX),
          rowFloats_(args.width / args.bScaleX * args.channels),
          row_(args.b),
          pixel_(args.b) {}

    const float* pixel() const { return pixel_; }

    void next() {
        if (--columnsLeft_ == 0) {
            columnsLeft_ = scaleX_;
            pixel_ += channels_;
        }
        if (++x_ < width_) return;
        x_ = 0;
        columnsLeft_ = scaleX_;
        if (--rowsLeft_ == 0) {
            rowsLeft_ = scaleY_;
            row_ += rowFloats_;
        }
        pixel_ = row_;
    }

private:
    size_t channels_, width_, scaleY_, scaleX_, rowFloats_;
    const float* row_;
    const float* pixel_;
    size_t x_ = 0, columnsLeft_ = scaleX_, rowsLeft_ = scaleY_;
};

}  // namespace
}  // namespace fx
