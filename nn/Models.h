#pragma once
// The four networks compiled into the plugin. kDepthModel is empty (no layers)
// in a build made without the depth network file.
#include "nn/Model.h"

namespace fx {

extern const ModelDesc kSegmentSquare;  // 256 x 256 person segmentation
extern const ModelDesc kSegmentWide;    // 144 x 256 person segmentation
extern const ModelDesc kFaceDetect;     // 128 x 128 face detector
extern const ModelDesc kDepthModel;     // 224 x 224 relative depth

// The four by the names tools, tests and benchmarks print.
struct NamedModel {
    const char* name;
    const ModelDesc* model;
};
inline constexpr NamedModel kEmbeddedModels[] = {{"segment_wide", &kSegmentWide},
                                                 {"segment_square", &kSegmentSquare},
                                                 {"face_detect", &kFaceDetect},
                                                 {"depth", &kDepthModel}};

}  // namespace fx
