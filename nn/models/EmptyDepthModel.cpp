// Stands in for the depth network when the build has no depth model file: a
// model with no tables, which validateModel (and so Net::load) rejects.
#include "nn/Models.h"

const fx::ModelDesc fx::kDepthModel = {nullptr, 0, nullptr, 0, nullptr, 0, 0, 0, -1, 0};
