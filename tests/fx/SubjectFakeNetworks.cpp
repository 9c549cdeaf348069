#include "tests/fx/SubjectFakeNetworks.h"

#include "fx/subject/SubjectFace.h"

#include <chrono>
#include <stdexcept>
#include <vector>

namespace fxtest {
namespace {

constexpr auto kPatience = std::chrono::seconds(30);

// Red, with little green and blue: kPersonColour, and what stretching the
// light of a picture that holds it makes of it.
bool isPersonColour(const float* rgb) { return rgb[0] >= 0.6f && rgb[1] <= 0.3f && rgb[2] <= 0.3f; }

class ScriptedNetworks final : public fx::SubjectNetworks {
public:
    explicit ScriptedNetworks(std::shared_ptr<NetworkScript> scripted) : script(std::move(scripted)) {
        {
            std::lock_guard<std::mutex> lock(script->mutex);
            ++script->networksMade;
        }
        // Sized for the largest image up front, so that runs allocate nothing.
        input.resize(256 * 256 * 3);
        output.resize(256 * 256);
        faceIn.resize(128 * 128 * 3);
        regressors.resize(fx::kFaceAnchorCount * fx::kFaceRegressorCount);
        scores.resize(fx::kFaceAnchorCount);
    }

    ~ScriptedNetworks() override {
        std::lock_guard<std::mutex> lock(script->mutex);
        ++script->networksFreed;
    }

    float* segmentationInput(int32_t width, int32_t height) override {
        if (static_cast<size_t>(width) * height * 3 > input.size()) throw std::length_error("image too large");
        std::lock_guard<std::mutex> lock(script->mutex);
        script->lastWidth = width;
        script->lastHeight = height;
        return input.data();
    }

    const float* segment(int32_t width, int32_t height, const std::atomic<bool>& stop) override {
        std::unique_lock<std::mutex> lock(script->mutex);
        ++script->segmentRuns;
        script->changed.notify_all();
        // A held run is a network that takes as long as the test wants; like the
        // real one it gives up, between "layers", once asked to stop.
        while (script->hold) {
            if (stop) {
                ++script->stoppedRuns;
                script->changed.notify_all();
                return nullptr;
            }
            script->changed.wait_for(lock, std::chrono::milliseconds(5));
        }
        if (script->failingRuns > 0) {
            --script->failingRuns;
            throw std::runtime_error("scripted failure");
        }
        // A person wherever the picture shows the person colour, through
        // whatever crop and light normalisation the worker applied.
        for (std::size_t i = 0; i < static_cast<std::size_t>(width) * height; ++i)
            output[i] = isPersonColour(&input[3 * i]) ? script->personValue : 0.02f;
        return output.data();
    }

    float* faceInput() override { return faceIn.data(); }

    fx::FaceOutputs detectFaces(const std::atomic<bool>&) override {
        std::lock_guard<std::mutex> lock(script->mutex);
        ++script->faceRuns;
        scores.assign(scores.size(), -10.0f);
        // The first anchor of the 8-grid cell at row 3, column 3, moved to the
        // crop's centre: a face a quarter of the crop wide and high.
        const int anchor = 512 + (3 * 8 + 3) * 6;
        if (script->faceFound) scores[anchor] = 3.0f;
        float* r = &regressors[static_cast<size_t>(anchor) * fx::kFaceRegressorCount];
        r[0] = 8.0f;  // 3.5 / 8 + 8 / 128 = 0.5
        r[1] = 8.0f;
        r[2] = 32.0f;
        r[3] = 32.0f;
        return {regressors.data(), scores.data()};
    }

private:
    std::shared_ptr<NetworkScript> script;
    std::vector<float> input, output, faceIn, regressors, scores;
};

}  // namespace

std::vector<uint8_t> personPicture(int32_t width, int32_t height, const float* person, uint8_t grey) {
    std::vector<uint8_t> pixels(static_cast<std::size_t>(width) * height * 4);
    for (int32_t y = 0; y < height; ++y) {
        // Rows bottom to top; the rectangle's rows count from the top.
        const float v = 1.0f - (static_cast<float>(y) + 0.5f) / static_cast<float>(height);
        for (int32_t x = 0; x < width; ++x) {
            const float u = (static_cast<float>(x) + 0.5f) / static_cast<float>(width);
            const bool inside = u >= person[0] && u < person[2] && v >= person[1] && v < person[3];
            uint8_t* px = &pixels[(static_cast<std::size_t>(y) * width + x) * 4];
            for (int c = 0; c < 3; ++c) px[c] = inside ? kPersonColour[c] : grey;
            px[3] = 255;
        }
    }
    return pixels;
}

void NetworkScript::setHold(bool value) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        hold = value;
    }
    changed.notify_all();
}

bool NetworkScript::waitForRuns(int count) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, kPatience, [&] { return segmentRuns >= count; });
}

std::function<std::unique_ptr<fx::SubjectNetworks>()> scriptedNetworks(std::shared_ptr<NetworkScript> script) {
    return [script] { return std::make_unique<ScriptedNetworks>(script); };
}

}  // namespace fxtest
