#include "fx/subject/SubjectNetworks.h"

#include "fx/subject/SubjectFace.h"
#include "fx/subject/SubjectInput.h"
#include "nn/Models.h"
#include "nn/Net.h"

#include <cstddef>
#include <stdexcept>
#include <string>

namespace fx {
namespace {

// Loads net from model unless it is loaded, and checks that the tensors the
// worker reads and writes have the sizes it expects. A failure leaves the net
// empty, so the next job tries again, and throws naming the network and why.
void ensureLoaded(Net& net, const char* name, const ModelDesc& model, const NetOptions& options, std::size_t inputs,
                  std::size_t outputs, std::size_t outputs2) {
    if (net.loaded()) return;
    std::string why;
    if (!net.load(model, options, &why))
        throw std::runtime_error(std::string(name) + " network failed to load: " + why);
    if (net.inputSize() != inputs || net.outputSize(0) != outputs || (outputs2 != 0 && net.outputSize(1) != outputs2)) {
        net.unload();
        throw std::runtime_error(std::string(name) + " network's tensors do not fit the analysis image");
    }
}

class ModelNetworks final : public SubjectNetworks {
public:
    ModelNetworks(const ModelDesc& squareDesc, const ModelDesc& wideDesc, const ModelDesc& faceDesc,
                  const NetOptions& netOptions)
        : squareModel(squareDesc), wideModel(wideDesc), faceModel(faceDesc), options(netOptions) {}

    float* segmentationInput(int32_t width, int32_t height) override {
        Net& net = segmentation(height);
        const std::size_t pixels = static_cast<std::size_t>(width) * height;
        const bool wideImage = height == kWideAnalysisHeight;
        ensureLoaded(net, wideImage ? "wide segmentation" : "square segmentation", wideImage ? wideModel : squareModel,
                     options, pixels * 3, pixels, 0);
        return net.input();
    }

    const float* segment(int32_t /*width*/, int32_t height, const std::atomic<bool>& stop) override {
        Net& net = segmentation(height);
        if (!net.run(&stop)) return nullptr;
        return net.output(0);
    }

    float* faceInput() override {
        ensureLoaded(face, "face detection", faceModel, options,
                     static_cast<std::size_t>(kFaceCropSize) * kFaceCropSize * 3,
                     static_cast<std::size_t>(kFaceAnchorCount) * kFaceRegressorCount, kFaceAnchorCount);
        return face.input();
    }

    FaceOutputs detectFaces(const std::atomic<bool>& stop) override {
        if (!face.run(&stop)) return {nullptr, nullptr};
        return {face.output(0), face.output(1)};
    }

private:
    Net& segmentation(int32_t height) { return height == kWideAnalysisHeight ? wide : square; }

    const ModelDesc& squareModel;
    const ModelDesc& wideModel;
    const ModelDesc& faceModel;
    const NetOptions options;
    Net square;
    Net wide;
    Net face;
};

}  // namespace

std::unique_ptr<SubjectNetworks> makeModelNetworks(const ModelDesc& square, const ModelDesc& wide,
                                                   const ModelDesc& face, const NetOptions& options) {
    return std::make_unique<ModelNetworks>(square, wide, face, options);
}

std::unique_ptr<SubjectNetworks> makeEmbeddedNetworks(const NetOptions& options) {
    return makeModelNetworks(kSegmentSquare, kSegmentWide, kFaceDetect, options);
}

}  // namespace fx
