#pragma once
// Scripted networks for the analyser's worker: the segmentation "finds" a person
// wherever its input shows the person colour (personPicture draws one), the
// face detector a fixed box; a run can be held until
// the test releases it (or the worker is asked to stop), or made to throw. The test keeps the script and hands
// makeNetworks to the analyser.
#include "fx/subject/SubjectNetworks.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace fxtest {

struct NetworkScript {
    std::mutex mutex;
    std::condition_variable changed;
    int segmentRuns = 0;  // runs begun
    int faceRuns = 0;
    int stoppedRuns = 0;  // held runs that ended on a stop request
    int networksMade = 0;
    int networksFreed = 0;
    bool hold = false;                           // a run waits while this is set
    int failingRuns = 0;                         // the next runs that throw instead
    float person[4] = {0.4f, 0.2f, 0.6f, 0.9f};  // x0, y0, x1, y1, frame fractions, y down: for personPicture
    float personValue = 0.95f;
    bool faceFound = true;
    int32_t lastWidth = 0;  // the size of the last image given to the segmentation
    int32_t lastHeight = 0;

    void setHold(bool value);
    // Waits until the number of segmentation runs begun reaches count.
    bool waitForRuns(int count);
};

std::function<std::unique_ptr<fx::SubjectNetworks>()> scriptedNetworks(std::shared_ptr<NetworkScript> script);

// The colour the scripted segmentation takes for a person.
constexpr uint8_t kPersonColour[3] = {230, 20, 20};

// A width x height RGBA8 picture, rows bottom to top: `grey` with the person
// colour in the rectangle `person` (x0, y0, x1, y1, fractions, y down).
std::vector<uint8_t> personPicture(int32_t width, int32_t height, const float* person, uint8_t grey = 128);

}  // namespace fxtest
