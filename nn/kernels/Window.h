#pragma once
// Sliding-window geometry shared by the convolutions and pools: SAME padding
// puts the smaller half before the data, and each output row or column sees only
// the kernel taps that land inside the input.
#include <algorithm>
#include <cstdint>

namespace fx {

struct Axis {
    int64_t stride, kernel, pad, inSize;

    // Kernel taps [first, last) of output position o that fall inside the input;
    // input position of tap k is origin(o) + k.
    int64_t origin(int64_t o) const { return o * stride - pad; }
    int64_t firstTap(int64_t o) const { return std::max<int64_t>(0, -origin(o)); }
    int64_t lastTap(int64_t o) const { return std::min<int64_t>(kernel, inSize - origin(o)); }
};

inline int64_t samePadBefore(int64_t in, int64_t out, int64_t stride, int64_t kernel) {
    return std::max<int64_t>(0, (out - 1) * stride + kernel - in) / 2;
}

// The in-bounds taps [ky0, ky1) x [kx0, kx1) of one output pixel; tap (ky, kx)
// reads input pixel (iy0 + ky, ix0 + kx).
struct PixelWindow {
    int64_t ky0, ky1, kx0, kx1, iy0, ix0;
};

inline PixelWindow pixelWindow(const Axis& rows, const Axis& cols, int64_t oy, int64_t ox) {
    return {rows.firstTap(oy), rows.lastTap(oy), cols.firstTap(ox), cols.lastTap(ox), rows.origin(oy), cols.origin(ox)};
}

}  // namespace fx
