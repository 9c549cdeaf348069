#pragma once
// Relative depth of the frame as a 224 x 224 GL_R8 texture (near is bright),
// refreshed up to eight times a second. The GL side shrinks the frame, reads it
// back through one pixel-pack buffer behind a fence and posts it as a job; a
// worker thread runs the depth network and publishes the image; a later frame
// uploads it. Nothing waits for the GPU or for the worker, except with exact
// frames, where each frame gets the image of its own.
#include "fx/analysis/FrameCapture.h"
#include "fx/analysis/WorkerSlot.h"
#include "fx/depth/DepthEstimator.h"
#include "fx/depth/DepthMap.h"
#include "fx/gl/InputSampler.h"
#include "fx/gl/Program.h"
#include "fx/gl/Texture.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace fx {

class Depth;

// Loads the network on the first job, then turns each job into depth bytes. A
// network that does not load, or an exception, skips the job (each kind
// reported once per process, with its reason) and the next job tries again; a
// stop ends the running job between two layers of the network.
class DepthWorker final : public WorkerJobs {
public:
    explicit DepthWorker(Depth& analyser) : owner(analyser) {}

    void take() override;
    void process() override;
    void publish() override;
    void failed(const char* reason) override;
    void retire() override;

private:
    Depth& owner;
    std::unique_ptr<DepthEstimator> estimator;
    std::vector<uint8_t> job;
    std::vector<float> scratch;
    std::vector<uint8_t> bytes;
};

// A depth read-back holds the whole 224 x 224 capture and nothing else.
struct DepthCapture {
    static constexpr std::size_t packedBytes() { return std::size_t(kDepthPixels) * 4; }
};

class Depth {
public:
    Depth();
    // The worker builds its network with `factory`; a worker without a job for
    // kWorkerIdleSeconds on `clock` ends and frees its network.
    explicit Depth(DepthEstimatorFactory factory, WorkerSlot::Clock clock = steadyClockSeconds);
    // Stops the worker; makes no GL call.
    ~Depth();
    Depth(const Depth&) = delete;
    Depth& operator=(const Depth&) = delete;

    // GL thread, host context current.
    bool initGL();
    // GL thread, once per frame. Leaves the newest image in texture() (hasImage()
    // once there is one) and GL_FRAMEBUFFER bound to hostFbo. With `exact` the
    // image is that of this very frame: the GL thread waits for the read-back and
    // the worker (offline rendering); otherwise nothing waits.
    void update(GLuint inputTexture, float maxU, float maxV, double time, bool exact, GLuint hostFbo);
    // GL thread: stops the worker and deletes every GL object.
    void deinitGL();
    // Any thread but the worker's. A job posted but not yet taken is discarded.
    void stopWorker();

    // The 224 x 224 GL_R8 depth image, near bright; 0 outside initGL..deinitGL.
    GLuint texture() const { return depthTexture.id; }
    // At least one image has been uploaded into texture() since initGL.
    bool hasImage() const { return hasDepth; }

    // Where the hand-over and the capture schedule stand, taken under the lock:
    // for tests and benchmarks, which watch the protocol from outside. GL thread.
    struct Stats {
        int32_t results = 0;  // images the worker has published
        bool jobPending = false;
        bool workerBusy = false;
        bool readBackInFlight = false;
        double lastCaptureTime = -1;  // negative: no capture since initGL
    };
    Stats stats();

private:
    friend class DepthWorker;

    // A finished read-back becomes the worker's job, unless the worker already
    // has one; then it is dropped rather than queued.
    void collectReadBack();
    // Captures the frame into read-back slot `ringSlot`; false when the capture
    // target cannot be made.
    bool capture(int ringSlot, GLuint inputTexture, float maxU, float maxV, double time, GLuint hostFbo);
    void uploadNewest();

    // GL objects and capture state (GL thread only).
    Program downProgram;
    VertexArray vertexArray;
    InputSampler inputSampler;
    RenderTarget downTarget;                        // 224 x 224 RGBA8 capture of the frame
    Texture depthTexture;                           // 224 x 224 R8: the depth image for the owner
    FrameCapture<1, DepthCapture> captures{0.125};  // one read-back in flight at most
    bool ready = false;
    bool hasDepth = false;
    int32_t seenSeq = 0;
    std::vector<uint8_t> takenDepth;  // the last image taken, swapped out of the shared block

    // The worker and what it shares with the GL thread, under `slot.mutex`.
    WorkerSlot slot;
    std::vector<uint8_t> jobPixels;       // 224 x 224 RGBA8, bottom row first
    std::vector<uint8_t> publishedDepth;  // 224 x 224 bytes, bottom row first
    int32_t resultSeq = 0;

    // The worker's own, across jobs and restarts.
    DepthRange depthRange;
    DepthEstimatorFactory makeEstimator;

    DepthWorker worker{*this};
};

}  // namespace fx
