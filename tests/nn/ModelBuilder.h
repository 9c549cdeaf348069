#pragma once
// Builds small models in the embedded table format for tests and benchmarks:
// the tables live in the builder, desc() points at them.
#include <cstdint>
#include <initializer_list>
#include <random>
#include <vector>

#include "nn/Model.h"

namespace fxtest {

// binary16 pattern of a float that binary16 represents exactly (tests pick such values).
uint16_t exactHalf(float value);

// Random binary16 patterns with magnitudes in [2^-6, 2) and either sign, plus the
// occasional subnormal, so weights exercise the whole widening.
std::vector<uint16_t> randomHalves(size_t count, std::mt19937& rng);

struct ModelBuilder {
    std::vector<fx::TensorShape> tensors;
    std::vector<fx::LayerDesc> layers;
    std::vector<uint16_t> weights;
    int32_t inputIndex = 0;
    int32_t outputIndex = -1;  // last tensor when left at -1
    int32_t output2Index = -1;
    int32_t outputCount = 1;

    int32_t tensor(int32_t h, int32_t w, int32_t c);
    // Appends a run and returns its offset.
    int32_t addWeights(const std::vector<uint16_t>& run);
    int32_t layer(fx::LayerKind kind, int32_t input, int32_t input2, int32_t output,
                  std::initializer_list<int32_t> params = {});
    fx::ModelDesc desc() const;
};

// A Conv2D / DepthwiseConv2D / TransposeConv2D row with random weights and bias;
// returns the layer index.
int32_t addWeightedLayer(ModelBuilder& model, fx::LayerKind kind, int32_t input, int32_t output, int32_t strideX,
                         int32_t strideY, int32_t padding, int32_t activation, int32_t kernelH, int32_t kernelW,
                         std::mt19937& rng);

std::vector<float> randomFloats(size_t count, std::mt19937& rng, float lo = -2.0f, float hi = 2.0f);

}  // namespace fxtest
