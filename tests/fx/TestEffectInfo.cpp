// The descriptor the framework tests are built for: the look program's label and the
// number of parameters that reach uP come from here.
#include "plugin/EffectInfo.h"

namespace {

const fx::ParamInfo kTestParams[] = {
    {"Alpha", fx::ParamType::Float, 0.5f, "Test", nullptr, "0|100|%.0f"},
    {"Beta", fx::ParamType::Float, 0.5f, "Test", nullptr, "0|100|%.0f"},
    {"Gamma", fx::ParamType::Option, 0.0f, "Test", "One|Two", nullptr},
};

const fx::EffectInfo kTestEffect = {
    "Tst1", "Test Look", "test-look", "Framework test effect.", 0, kTestParams, 3, nullptr,
};

}  // namespace

const fx::EffectInfo* const fx::kActiveEffect = &kTestEffect;
