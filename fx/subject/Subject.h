#pragma once
// The person analyser. On the GL thread it shrinks each frame into a small
// analysis image and a stage image three times its size, reads them back through a ring of pixel-pack buffers with fences
// that are polled, never waited on, and hands the newest finished read-back to
// its worker thread, in the frame that made it when the GPU is done by then; it
// takes the worker's newest result, uploads its mask (after the lock), smooths
// the result record and renders the mask at output resolution, carried on by
// the person's speed to the frame being drawn, its edges following the frame's
// luma. The worker finds and follows the performers (fx/subject/StageAnalysis.h),
// runs the face detector when asked, and publishes mask, edge coefficients and
// record under the worker slot's mutex. With exact frames the GL thread instead waits for the
// read-back and the worker, so each frame is drawn with its own analysis.
#include "contracts/FrameContext.h"
#include "fx/analysis/FrameCapture.h"
#include "fx/analysis/WorkerSlot.h"
#include "fx/gl/InputSampler.h"
#include "fx/gl/Program.h"
#include "fx/gl/Texture.h"
#include "fx/subject/SubjectNetworks.h"
#include "fx/subject/SubjectWorker.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace fx {

constexpr int kSubjectSlots = 3;

class Subject {
public:
    // The worker makes its networks with `networks` when its first job arrives; a
    // worker without a job for kWorkerIdleSeconds on `clock` ends and frees them.
    explicit Subject(
        SubjectNetworksFactory networks = [] { return makeEmbeddedNetworks(); },
        WorkerSlot::Clock clock = steadyClockSeconds);
    // Ends the worker; deletes no GL object (deinitGL does that).
    ~Subject();
    Subject(const Subject&) = delete;
    Subject& operator=(const Subject&) = delete;

    // GL thread, host context current. True when every GL object was made; the
    // programs are requested from ProgramCache::process() and become ready later.
    bool initGL();
    // GL thread: whether every program is ready. update() needs them.
    bool programsReady();
    // GL thread, once per processed frame. time is the plugin's clock in seconds.
    // With `exact` the frame is drawn with its own analysis: the GL thread waits
    // for the read-back and the worker (offline rendering); otherwise nothing
    // waits and the mask follows the frames by the analysis time. On return
    // GL_FRAMEBUFFER is bound to hostFbo.
    void update(GLuint inputTexture, float maxU, float maxV, int32_t width, int32_t height, PersonMode mode,
                float edgeSoft, bool wantFace, double time, double deltaTime, bool exact, GLuint hostFbo);
    // GL thread, after the effect has drawn a frame that update() analysed.
    void frameDone();
    // GL thread, on a frame the effect draws without analysis: what "Whole Frame"
    // does (no mask, the record at its defaults), without drawing.
    void rest();
    // GL thread. Stops the worker and deletes every GL object; safe without initGL.
    void deinitGL();
    // Stops and joins the worker; a posted job it has not taken is discarded. Any
    // thread but the worker.
    void stopWorker();

    // The output-resolution mask the effect samples; 0 while there is none (before
    // the first analysed frame, and in the whole-frame mode).
    GLuint maskTexture() const { return maskTarget.texture.id; }
    // The smoothed record the effect gets every frame: the defaults in the modes
    // that analyse nothing, so that the picture never depends on an analysis the
    // current mode does not make.
    const SubjectResult& result() const { return smoothed; }

    // Where the hand-over and the capture schedule stand, taken under the lock:
    // for tests and benchmarks, which watch the protocol from outside. GL thread.
    struct Stats {
        uint64_t results = 0;  // results the worker has published
        uint64_t taken = 0;    // results the GL side has taken
        bool workerRunning = false;
        bool jobPending = false;
        bool workerBusy = false;
        int readBacksInFlight = 0;
        double lastCaptureTime = -1;  // negative: no capture since initGL
        SubjectResult lastTaken;      // the last result taken, before smoothing
    };
    Stats stats();

private:
    // Starts the worker unless it runs. False, after reporting, when the thread
    // cannot be started.
    bool startWorker();
    // No job waiting and none being processed.
    bool workerIdle() { return shared.slot.idle(); }
    // Drops every measurement: the record goes back to its defaults and no result
    // has been taken.
    void forgetResults();
    // Before the first frame of an analysing mode that follows frames without
    // analysis: forgets the results, drops read-backs in flight, and starts a new
    // generation, so that neither a job posted before nor the worker's memory of
    // earlier masks and face crops reaches the new results.
    void restartAnalysis();
    // A finished read-back becomes the worker's job, unless the worker is busy
    // or has a job waiting; then it is dropped rather than queued.
    void collectReadbacks();
    // Captures the analysis image, and the face crop when `doFace`, into
    // read-back slot `ringSlot`; false when a target cannot be made (`faceReady`
    // false: the face crop's).
    bool capture(int ringSlot, GLuint inputTexture, float maxU, float maxV, bool doFace, bool faceReady, double time,
                 GLuint hostFbo);
    void takeResult();
    // time: the frame's, to which the network mask is carried on from its own.
    void renderMask(GLuint inputTexture, float maxU, float maxV, int32_t width, int32_t height, PersonMode mode,
                    float edgeSoft, double time, GLuint hostFbo);

    // GL objects (GL thread only).
    Program downProgram;    // "subject-down"
    Program refineProgram;  // "subject-refine"
    Program alphaProgram;   // "subject-alpha"
    VertexArray vertexArray;
    InputSampler inputSampler;
    RenderTarget downTarget;  // the analysis image
    RenderTarget stageTarget; // the stage image: finder tiles and performers' crops
    RenderTarget faceTarget;  // the 128 x 128 face crop
    RenderTarget maskTarget;  // the output-resolution mask the effect samples
    Texture lowMask;          // the network mask as the worker delivered it
    Texture lowGuide;         // its edge coefficients: the mask at luma 0 and at luma 1

    // Read-backs and capture state (GL thread only).
    FrameCapture<kSubjectSlots, SubjectJob> captures{1.0 / 30.0};
    bool ready = false;
    int32_t analysisHeight = kWideAnalysisHeight;  // chosen each frame; the width is kAnalysisWidth

    // Results on the GL side (GL thread only).
    uint64_t seenSeq = 0;
    std::vector<uint8_t> takenMask;  // the last mask taken, swapped out of the shared block
    std::vector<uint16_t> takenGuide;   // and its edge coefficients
    SubjectResult target;            // the last result taken, unsmoothed
    float takenVelocity[2] = {};     // how fast its person moved, frame uv per second
    double takenTime = 0;            // the time of its frame
    SubjectResult smoothed;          // what the effect gets every frame
    bool smoothedValid = false;
    bool analysing = false;  // the last frame analysed (Auto or AI Person)

    // The worker slot and the block it shares with the GL thread.
    SubjectExchange shared;
    SubjectWorker worker;
};

}  // namespace fx
