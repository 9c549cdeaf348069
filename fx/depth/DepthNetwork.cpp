#include "fx/depth/DepthEstimator.h"

#include "nn/Models.h"
#include "nn/Net.h"

#include <stdexcept>
#include <string>

namespace fx {
namespace {

class NetDepthEstimator final : public DepthEstimator {
public:
    NetDepthEstimator(const ModelDesc& desc, const NetOptions& netOptions) : model(desc), options(netOptions) {}

    void load() override {
        std::string why;
        if (!net.load(model, options, &why)) throw std::runtime_error(why);
        if (net.inputSize() != size_t(kDepthPixels) * 3 || net.outputSize() != size_t(kDepthPixels)) {
            net.unload();
            throw std::runtime_error("the network's tensors are not the analyser's 224 x 224");
        }
    }
    float* input() override { return net.input(); }
    const float* run(const std::atomic<bool>& stop) override {
        if (!net.run(&stop)) return nullptr;
        return net.output();
    }

private:
    const ModelDesc& model;
    const NetOptions options;
    Net net;
};

}  // namespace

std::unique_ptr<DepthEstimator> makeDepthNetwork(const ModelDesc& model, const NetOptions& options) {
    return std::make_unique<NetDepthEstimator>(model, options);
}

std::unique_ptr<DepthEstimator> makeDepthNetwork(const NetOptions& options) {
    return makeDepthNetwork(kDepthModel, options);
}

}  // namespace fx
