#include "fx/depth/DepthEstimator.h"

#include "nn/Models.h"
#include "nn/Net.h"

namespace fx {
namespace {

class NetDepthEstimator final : public DepthEstimator {
public:
    explicit NetDepthEstimator(const ModelDesc& desc) : model(desc) {}

    bool load() override {
        if (!net.load(model)) return false;
        return bufferSize(net.inputIndex) == size_t(kDepthPixels) * 3 &&
               bufferSize(net.outputIndex) == size_t(kDepthPixels);
    }
    float* input() override { return net.buffers[net.inputIndex].data(); }
    const float* run() override {
        net.run();
        return net.buffers[net.outputIndex].data();
    }

private:
    size_t bufferSize(int32_t index) const {
        if (index < 0 || size_t(index) >= net.buffers.size()) return 0;
        return net.buffers[index].size();
    }

    const ModelDesc& model;
    Net net;
};

}  // namespace

std::unique_ptr<DepthEstimator> makeDepthNetwork(const ModelDesc& model) {
    return std::make_unique<NetDepthEstimator>(model);
}

std::unique_ptr<DepthEstimator> makeDepthNetwork() { return makeDepthNetwork(kDepthModel); }

}  // namespace fx
