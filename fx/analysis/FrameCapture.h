#pragma once
// An analyser's captures of the frame, from the GL thread to its worker: shrink
// passes draw the frame into small targets, one pixel-pack read-back of them
// starts behind a fence, and a later poll of the fence (zero timeout) hands the
// newest finished read-back to the worker as its job. Live, a capture is made
// when one is due by the cadence, the worker is idle and a read-back slot is
// free, and nothing waits; with exact frames every frame is captured and the GL
// thread waits for its read-back and for the worker's job. GL thread only; the
// worker slot passed in is the analyser's.
#include "fx/analysis/CaptureCadence.h"
#include "fx/analysis/ReadbackRing.h"
#include "fx/analysis/WorkerSlot.h"
#include "fx/gl/Program.h"
#include "fx/gl/Texture.h"

#include <cstddef>
#include <cstdint>
#include <initializer_list>

namespace fx {

// The fragment body of the shrink program (see fx::fragmentSource): the part
// uRoi of the input, box-filtered over each output pixel's footprint uStep and
// un-premultiplied; colour in rgb, coverage in a.
extern const char* const shrinkPassBody;

// What every shrink pass of one capture draws from: the frame's texture, read
// through the analyser's input sampler, and the part of it in use, through the
// analyser's program built from shrinkPassBody.
struct ShrinkSource {
    Program& program;
    VertexArray& vertexArray;
    GLuint texture;
    GLuint sampler;
    float maxU, maxV;
};

// One shrink pass: the part `roi` of the frame (x0, y0, width, height in frame
// uv) drawn over the whole of `target`, an RGBA8 target.
struct ShrinkPass {
    const RenderTarget& target;
    const float* roi;
};

constexpr float kWholeFrame[4] = {0, 0, 1, 1};

// Draws the passes in order, each into its target; GL_FRAMEBUFFER is left bound
// to the last target (to hostFbo when it has none).
void drawShrinkPasses(const ShrinkSource& source, std::initializer_list<ShrinkPass> passes, GLuint hostFbo);
// Reads the passes' targets one after another, rows packed, into the buffer
// bound as GL_PIXEL_PACK_BUFFER, which is unbound afterwards.
void packShrinkPasses(std::initializer_list<ShrinkPass> passes);

// `Meta` is what a capture knew about its bytes; `packedBytes()` says how many
// of the slot's bytes it filled.
template <int Slots, class Meta>
class FrameCapture {
public:
    explicit FrameCapture(double interval) : cadence{interval} {}

    // Creates the read-back buffers, each `bytes` long; the first capture is due
    // at once.
    void create(GLsizeiptr bytes) {
        ring.create(bytes);
        bufferBytes = bytes;
        cadence.reset();
    }
    // Makes the buffers `bytes` long unless they are as long already: read-backs
    // in flight are dropped then. Before a capture that packs more.
    void ensureBytes(GLsizeiptr bytes) {
        if (bytes <= bufferBytes) return;
        ring.create(bytes);
        bufferBytes = bytes;
    }
    // Deletes fences and buffers; safe when nothing was created.
    void release() {
        ring.release();
        bufferBytes = 0;
    }
    // Drops the read-backs in flight unread; the next capture is due at once.
    void restart() {
        ring.dropInFlight();
        cadence.reset();
    }

    // This frame's part of the sequence. `capture(slot)` makes the capture into
    // that read-back slot by calling start(), or returns false when it cannot
    // (a target it could not allocate); `collectReadBacks()` calls collect()
    // with the analyser's job.
    template <class Capture, class Collect>
    void update(WorkerSlot& worker, bool exact, double time, Capture&& capture, Collect&& collectReadBacks) {
        if (exact) {
            // A job of an earlier frame finishes first; the read-backs of earlier
            // frames are left out.
            worker.waitUntilIdle();
            ring.dropInFlight();
            if (!capture(ring.freeSlot())) return;
            ring.waitForAll();
            collectReadBacks();
            worker.waitUntilIdle();
            return;
        }
        collectReadBacks();
        // A job posted just now makes the worker busy: a frame never both posts
        // and captures, except that a read-back the GPU finished at once goes to
        // the worker in the frame that captured it.
        const int slot = ring.freeSlot();
        if (slot >= 0 && worker.idle() && cadence.due(time) && capture(slot)) collectReadBacks();
    }

    // Draws the passes and starts their read-back into `slot`, behind a fence
    // that keeps `held`. The capture counts for the cadence now, when its
    // read-back starts: the cadence spaces the GPU work of capturing, and a
    // capture whose targets could not be made never gets here.
    void start(int slot, const ShrinkSource& source, std::initializer_list<ShrinkPass> passes, const Meta& held,
               double time, GLuint hostFbo) {
        drawShrinkPasses(source, passes, hostFbo);
        ring.bindForPack(slot);
        packShrinkPasses(passes);
        ring.fence(slot, held);
        cadence.captured(time);
    }

    // Frees the finished read-backs; the newest goes to the worker when it is
    // idle, else it is dropped rather than queued (see ReadbackRing::collect).
    // `fill(bytes, size, meta)` copies it into the worker's job, under the worker
    // slot's lock, and returns whether it could.
    template <class Fill>
    void collect(WorkerSlot& worker, Fill&& fill) {
        ring.collect([&] { return worker.idle(); }, [](const Meta& held) { return held.packedBytes(); },
                     [&](const uint8_t* bytes, std::size_t size, const Meta& held) {
                         worker.post([&] { return fill(bytes, size, held); });
                     });
    }

    // Read-backs started and not yet collected or dropped.
    int inFlight() const { return ring.inFlight(); }
    // The time of the frame last captured; negative when none was since create()
    // or restart().
    double lastCaptureTime() const { return cadence.lastCaptureTime; }

private:
    ReadbackRing<Slots, Meta> ring;
    GLsizeiptr bufferBytes = 0;
    CaptureCadence cadence;
};

}  // namespace fx
