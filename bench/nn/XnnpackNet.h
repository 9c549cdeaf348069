#pragma once
// One embedded network rebuilt in XNNPACK from the same model table and the
// same widened weights, run on the calling thread: the general-purpose CPU
// runtime that our engine's speed is measured against. This XNNPACK has no
// nearest resize; as an interpreter does with an operator its delegate lacks,
// those layers run here as plain copies between XNNPACK subgraphs.
#include <cstdint>
#include <string>
#include <vector>

#include "nn/Model.h"

struct xnn_runtime;
struct xnn_subgraph;

namespace fxbench {

class XnnpackNet {
public:
    XnnpackNet() = default;
    XnnpackNet(const XnnpackNet&) = delete;
    XnnpackNet& operator=(const XnnpackNet&) = delete;
    ~XnnpackNet();

    // False, with the reason in `why`, when XNNPACK cannot be set up or the
    // model uses something this translation does not cover.
    bool build(const fx::ModelDesc& model, std::string* why);

    float* input() { return buffer(model_.inputIndex); }
    const float* output(int i = 0) { return buffer(i == 0 ? model_.outputIndex : outputIndex2()); }
    bool run();

private:
    // A run of layers as one XNNPACK runtime, or one nearest resize.
    struct Step {
        int32_t firstLayer = 0, endLayer = 0;
        bool copy = false;
        xnn_runtime* runtime = nullptr;
    };

    bool placeTensors(std::string* why);
    bool buildRuntime(Step& step, std::string* why);
    bool defineLayer(const fx::LayerDesc& row, std::string* why);
    uint32_t constant(const std::vector<size_t>& dims, std::vector<float> values, std::string* why);
    void resizeNearest(const fx::LayerDesc& row);
    int32_t outputIndex2() const { return model_.outputCount >= 2 ? model_.output2Index : model_.outputIndex; }
    float* buffer(int32_t tensor);

    fx::ModelDesc model_{};
    std::vector<Step> steps_;
    xnn_subgraph* subgraph_ = nullptr;           // the one being built
    std::vector<uint32_t> valueIds_;             // XNNPACK value of each model tensor in subgraph_
    std::vector<std::vector<float>> constants_;  // weights and biases, alive as long as the runtime
    std::vector<float> storage_;                 // the external tensors' data
    std::vector<size_t> externalOffsets_;        // of each external tensor in storage_, or SIZE_MAX
};

}  // namespace fxbench
