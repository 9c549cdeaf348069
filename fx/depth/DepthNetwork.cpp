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
        return net.inputSize() == size_t(kDepthPixels) * 3 && net.outputSize() == size_t(kDepthPixels);
    }
    float* input() override { return net.input(); }
    const float* run(const std::atomic<bool>& stop) override {
        if (!net.run(&stop)) return nullptr;
        return net.output();
    }

private:
    const ModelDesc& model;
    Net net;
};

}  // namespace

std::unique_ptr<DepthEstimator> makeDepthNetwork(const ModelDesc& model) {
    return std::make_unique<NetDepthEstimator>(model);
}

std::unique_ptr<DepthEstimator> makeDepthNetwork() { return makeDepthNetwork(kDepthModel); }

}  // namespace fx
