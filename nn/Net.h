#pragma once
// CPU executor for one embedded network: one float buffer per tensor, layers run
// in table order on the calling thread. run() neither allocates nor checks; load()
// validates the model so that run() stays in bounds.
#include <atomic>
#include <cstdint>
#include <vector>

#include "nn/Model.h"

namespace fx {

struct Layer {
    uint32_t kind = 0;
    int32_t input = -1;
    int32_t input2 = -1;
    int32_t output = -1;
    int32_t params[8] = {};
    std::vector<float> weights;  // Conv2D: kernelH x kernelW x Cin x Cout (output channel fastest)
    std::vector<float> bias;     // Cout values for weighted kinds, else empty
};

class Net {
public:
    Net() = default;
    Net(const Net&) = delete;
    Net& operator=(const Net&) = delete;

    // Replaces any earlier model. Returns false, leaving the Net empty, when the
    // model breaks an invariant (validateModel tells which). Throws std::bad_alloc
    // when memory runs out.
    bool load(const ModelDesc& model);

    // Executes every layer once. With a stop flag, checks it before each layer and
    // returns false, outputs unfinished, once it is set; true when every layer ran.
    // Does nothing on an empty Net.
    bool run(const std::atomic<bool>* stop = nullptr);

    std::vector<TensorShape> shapes;
    std::vector<std::vector<float>> buffers;
    std::vector<Layer> layers;
    int32_t inputIndex = -1;
    int32_t outputIndex = -1;
    int32_t output2Index = -1;

private:
    void clear();
};

}  // namespace fx
