#pragma once
// The embedded networks as a damaged build would carry them: each weight block
// cut to half its length, so that the layers past the cut read weights that are
// not there. The probe library built with PROBE_TRUNCATED_MODELS hands these to
// its analyser; the engine refuses them when the worker first loads them.
#include "nn/Model.h"
#include "nn/Models.h"

namespace fxtest {

inline fx::ModelDesc truncatedModel(const fx::ModelDesc& model) {
    fx::ModelDesc cut = model;
    cut.weightCount /= 2;
    return cut;
}

}  // namespace fxtest
