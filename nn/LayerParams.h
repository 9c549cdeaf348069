#pragma once
// The eight parameter words of a layer row decoded into named records, once, at
// load, and encoded from them by the converter. The converter, the validator,
// the executor and the test reference use the same records, so a word's meaning
// is written down in one place.
#include <cstdint>

#include "nn/Model.h"

namespace fx {

// Convolutions (Conv2D, DepthwiseConv2D, TransposeConv2D) and pools.
struct WindowParams {
    int32_t strideX = 1, strideY = 1;
    bool same = true;  // SAME padding; VALID otherwise
    int32_t activation = 0;
    int32_t weightOffset = 0, biasOffset = -1;  // weighted kinds only; bias -1 means zeros
    int32_t kernelH = 1, kernelW = 1;
};

struct ResizeParams {
    bool alignCorners = false, halfPixelCenters = false, nearest = false;
};

struct PadParams {
    int32_t top = 0, bottom = 0, left = 0, right = 0, channelsBefore = 0, channelsAfter = 0;
};

struct ConcatParams {
    bool channels = true;  // axis 3 joins per pixel; any other axis appends
};

// DepthToSpace: each input pixel's channels become a block x block tile of
// output pixels, the tile's rows outermost, then its columns, then the
// output's channels.
struct DepthToSpaceParams {
    int32_t block = 2;
};

inline WindowParams windowParams(const LayerDesc& row) {
    const int32_t* p = row.params;
    return {p[0], p[1], p[2] == 0, p[3], p[4], p[5], p[6], p[7]};
}

inline ResizeParams resizeParams(const LayerDesc& row) {
    return {row.params[0] != 0, row.params[1] != 0, row.params[2] == 1};
}

inline PadParams padParams(const LayerDesc& row) {
    const int32_t* p = row.params;
    return {p[0], p[1], p[2], p[3], p[4], p[5]};
}

inline ConcatParams concatParams(const LayerDesc& row) { return {row.params[0] == 3}; }

inline DepthToSpaceParams depthToSpaceParams(const LayerDesc& row) { return {row.params[0]}; }

// The fused activation of Conv2D, DepthwiseConv2D, Add, Mul and the pools.
inline int32_t layerActivation(const LayerDesc& row) { return row.params[3]; }

// The records stored back into a row's words, for writers of model tables.
inline void storeWindowParams(LayerDesc& row, const WindowParams& w) {
    int32_t* p = row.params;
    p[0] = w.strideX;
    p[1] = w.strideY;
    p[2] = w.same ? 0 : 1;
    p[3] = w.activation;
    p[4] = w.weightOffset;
    p[5] = w.biasOffset;
    p[6] = w.kernelH;
    p[7] = w.kernelW;
}

inline void storeResizeParams(LayerDesc& row, const ResizeParams& r) {
    row.params[0] = r.alignCorners ? 1 : 0;
    row.params[1] = r.halfPixelCenters ? 1 : 0;
    row.params[2] = r.nearest ? 1 : 0;
}

inline void storePadParams(LayerDesc& row, const PadParams& pad) {
    int32_t* p = row.params;
    p[0] = pad.top;
    p[1] = pad.bottom;
    p[2] = pad.left;
    p[3] = pad.right;
    p[4] = pad.channelsBefore;
    p[5] = pad.channelsAfter;
}

// The channel axis is stored as 3, an appending join as 0.
inline void storeConcatParams(LayerDesc& row, const ConcatParams& c) { row.params[0] = c.channels ? 3 : 0; }

inline void storeDepthToSpaceParams(LayerDesc& row, const DepthToSpaceParams& d) { row.params[0] = d.block; }

inline void storeLayerActivation(LayerDesc& row, int32_t activation) { row.params[3] = activation; }

// The kind's name as messages give it.
inline const char* layerKindName(uint32_t kind) {
    static const char* const names[] = {
        "none", "Conv2D", "DepthwiseConv2D",   "HardSwish",   "Relu",    "Relu6",  "Sigmoid",
        "Add",  "Mul",    "GlobalAveragePool", "AveragePool", "MaxPool", "Resize", "Pad",
        "Copy", "Concat", "TransposeConv2D",   "DepthToSpace"};
    return kind < sizeof names / sizeof names[0] ? names[kind] : "unknown";
}

inline bool isKnownKind(uint32_t kind) {
    return kind >= uint32_t(LayerKind::Conv2D) && kind <= uint32_t(LayerKind::DepthToSpace);
}

inline bool isWeightedKind(LayerKind kind) {
    return kind == LayerKind::Conv2D || kind == LayerKind::DepthwiseConv2D || kind == LayerKind::TransposeConv2D;
}

inline bool isWindowKind(LayerKind kind) {
    return isWeightedKind(kind) || kind == LayerKind::AveragePool || kind == LayerKind::MaxPool;
}

}  // namespace fx
