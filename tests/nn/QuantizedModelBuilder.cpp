/*
 * Fills the quantisation tables in step with the base builder's tensors and layers, so that record
 * i describes tensor or layer i. That holds only if a quantised model adds its tensors through
 * quantTensor and its layers through plainLayer or weightedLayer. Tensors come first, because
 * weightedLayer takes its channel counts from them; desc() comes last and exposes the finished
 * tables.
 */
#include "tests/nn/QuantizedModelBuilder.h"

#include "nn/LayerParams.h"

namespace fxtest {

int32_t QuantizedModelBuilder::quantTensor(int32_t h, int32_t w, int32_t c, float scale, int32_t zeroPoint) {
    tensorQuant.push_back({scale, zeroPoint});
    return tensor(h, w, c);
}

int32_t QuantizedModelBuilder::plainLayer(fx::LayerKind kind, int32_t input, int32_t input2, int32_t output,
                                          std::initializer_list<int32_t> params) {
    // Offsets of -1 mark a layer with no weights, scales or biases; the record is still needed to
    // keep later layers aligned.
    layerQuant.push_back({-1, -1, -1});
    return layer(kind, input, input2, output, params);
}

int32_t QuantizedModelBuilder::weightedLayer(fx::LayerKind kind, int32_t input, int32_t output, int32_t stride,
                                             bool same, int32_t activation, int32_t kernel, std::mt19937& rng) {
    const bool depthwise = kind == fx::LayerKind::DepthwiseConv2D;
    // A depthwise filter reads a single input channel, so a 3x3 kernel over 20 channels takes 180
    // weights, while Conv2D from 3 to 16 channels takes 432.
    const int32_t cout = tensors[size_t(output)].c, cin = depthwise ? 1 : tensors[size_t(input)].c;
    const size_t count = size_t(kernel) * kernel * cout * cin;
    std::uniform_int_distribution<int> weight(-127, 127), bias(-20000, 20000);
    std::uniform_real_distribution<float> scale(0.002f, 0.02f);
    // Taken before the pushes below, so each offset is where this layer's run starts.
    fx::LayerQuant q{int32_t(quantWeights.size()), int32_t(weightScales.size()), int32_t(quantBiases.size())};
    std::vector<float> scales(static_cast<size_t>(cout));
    for (float& s : scales) s = scale(rng);
    // The float weights stay zero: the float path of these fixtures is not what they test.
    const std::vector<uint16_t> halves(count, 0), biasHalves(size_t(cout), 0);
    for (size_t i = 0; i < count; ++i) quantWeights.push_back(int8_t(weight(rng)));
    for (int32_t c = 0; c < cout; ++c) {
        weightScales.push_back(scales[size_t(c)]);
        quantBiases.push_back(bias(rng));
    }
    layerQuant.push_back(q);
    fx::WindowParams w;
    w.strideX = w.strideY = stride;
    w.same = same;
    w.activation = activation;
    w.weightOffset = addWeights(halves);
    w.biasOffset = addWeights(biasHalves);
    w.kernelH = w.kernelW = kernel;
    const int32_t index = layer(kind, input, -1, output);
    fx::storeWindowParams(layers[size_t(index)], w);
    return index;
}

fx::ModelDesc QuantizedModelBuilder::desc() const {
    fx::ModelDesc d = ModelBuilder::desc();
    // These are raw pointers into the builder's vectors: the result is usable only while the
    // builder lives and its vectors do not reallocate. Another call rewrites the same tables
    // member that earlier results point to.
    tables = {tensorQuant.data(),          layerQuant.data(),   quantWeights.data(),
              int32_t(quantWeights.size()), weightScales.data(), int32_t(weightScales.size()),
              quantBiases.data(),           int32_t(quantBiases.size())};
    d.quant = &tables;
    return d;
}

}  // namespace fxtest
