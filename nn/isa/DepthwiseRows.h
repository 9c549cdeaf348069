// The depthwise kernels' walk over the output rows, shared by the quantised
// kernels of both wide levels (each includes it inside its own namespace): a
// ring of the input rows the windows read, each grouped once as the level's
// tiles read it, two output rows a pass where the vertical stride is 1 (they
// share all but one input row). No include guard, on purpose.

// Slots 0..kernelH of scratch hold grouped rows by iy mod (kernelH + 1), each
// rowBytes long; the slot after them a row of the zero points. group(iy, to)
// writes input row iy grouped; pass(rows, outRows, oy) computes output rows
// oy.. from rows[r], input row r of the first one's window.
template <class Group, class Pass>
inline void forEachDepthwisePass(const QuantDepthwiseArgs& a, size_t rowBytes, const Group& group, const Pass& pass) {
    const int slots = a.kernelH + 1;
    uint8_t* const zeroRow = a.scratch + size_t(slots) * rowBytes;
    std::memset(zeroRow, a.inZero, rowBytes);
    int64_t held[kMaxQuantKernelRows + 1];
    for (int s = 0; s < slots; ++s) held[s] = -1;
    const int outRows = a.strideY == 1 ? 2 : 1;
    for (int32_t oy = 0; oy < a.outH; oy += outRows) {
        const int passRows = oy + outRows <= a.outH ? outRows : 1;
        const uint8_t* rows[kMaxQuantKernelRows + 1];
        for (int32_t r = 0; r < a.kernelH + passRows - 1; ++r) {
            const int64_t iy = int64_t(oy) * a.strideY - a.padTop + r;
            if (iy < 0 || iy >= a.inH) {
                rows[r] = zeroRow;
                continue;
            }
            const int slot = int(iy % slots);
            uint8_t* grouped = a.scratch + size_t(slot) * rowBytes;
            if (held[slot] != iy) {
                group(iy, grouped);
                held[slot] = iy;
            }
            rows[r] = grouped;
        }
        pass(rows, passRows, oy);
    }
}
