#pragma once
// A clip's frames read and made ready for upload (premultiplied, bottom row
// first) on a thread of their own, a few frames ahead of the render, so that
// decoding overlaps the drawing. From construction to destruction the source
// belongs to that thread: nobody else touches it meanwhile. next() and the
// destructor are for the one render thread.
#include "host/media/VideoSource.h"
#include "host/render/FrameQueue.h"

#include <cstddef>
#include <string>
#include <thread>

namespace fxhost {

// The frame as a texture takes it, converted within its own buffer.
void prepareForUpload(fxmedia::VideoFrame& frame, bool sixteenBits);

class ReadAhead {
public:
    ReadAhead(fxmedia::VideoSource& source, bool sixteenBits, size_t ahead);
    ~ReadAhead();  // stops the reading and waits for the thread
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    // The next frame, in the clip's order, into *frame, whose buffers go back to
    // be refilled. False at the end of the clip (error empty) or on failure.
    bool next(fxmedia::VideoFrame* frame, std::string* error);

private:
    struct Read {
        fxmedia::VideoFrame frame;
        bool ok = false;
        std::string error;
    };
    void run();

    fxmedia::VideoSource& source;
    const bool sixteenBits;
    FrameQueue<Read> ready;
    FrameQueue<fxmedia::VideoFrame> spare;  // buffers handed back, refilled before new ones are made
    std::thread thread;                     // last: it starts once the rest is built
};

}  // namespace fxhost
