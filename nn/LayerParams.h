#pragma once
// The eight parameter words of a layer row decoded into named records, once, at
// load. The validator, the executor and the test reference read the same records,
// so a word's meaning is written down in one place.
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

// The fused activation of Conv2D, DepthwiseConv2D, Add, Mul and the pools.
inline int32_t layerActivation(const LayerDesc& row) { return row.params[3]; }

inline bool isKnownKind(uint32_t kind) {
    return kind >= uint32_t(LayerKind::Conv2D) && kind <= uint32_t(LayerKind::TransposeConv2D);
}

inline bool isWeightedKind(LayerKind kind) {
    return kind == LayerKind::Conv2D || kind == LayerKind::DepthwiseConv2D || kind == LayerKind::TransposeConv2D;
}

inline bool isWindowKind(LayerKind kind) {
    return isWeightedKind(kind) || kind == LayerKind::AveragePool || kind == LayerKind::MaxPool;
}

}  // namespace fx
