#pragma once
// One function per layer kind. Each reads its inputs and overwrites every element
// of its output; shapes come from the views, parameters from the layer row. The
// model was validated at load, so the kernels check nothing and never allocate.
#include "nn/Net.h"
#include "nn/kernels/Tensor.h"

namespace fx {

void conv2D(const Layer& layer, ConstTensor in, Tensor out);           // picks one of the two below
void directConv2D(const Layer& layer, ConstTensor in, Tensor out);     // any kernel and stride
void pointwiseConv2D(const Layer& layer, ConstTensor in, Tensor out);  // 1x1, stride 1
void depthwiseConv2D(const Layer& layer, ConstTensor in, Tensor out);
void transposeConv2D(const Layer& layer, ConstTensor in, Tensor out);

void hardSwish(ConstTensor in, Tensor out);
void relu(ConstTensor in, Tensor out);
void relu6(ConstTensor in, Tensor out);
void sigmoid(ConstTensor in, Tensor out);

void add(const Layer& layer, ConstTensor a, ConstTensor b, Tensor out);
void mul(const Layer& layer, ConstTensor a, ConstTensor b, Tensor out);

void globalAveragePool(ConstTensor in, Tensor out);
void averagePool(const Layer& layer, ConstTensor in, Tensor out);
void maxPool(const Layer& layer, ConstTensor in, Tensor out);

void resize(const Layer& layer, ConstTensor in, Tensor out);
void pad(const Layer& layer, ConstTensor in, Tensor out);
void copy(ConstTensor in, Tensor out);
void concat(const Layer& layer, ConstTensor a, ConstTensor b, Tensor out);

}  // namespace fx
