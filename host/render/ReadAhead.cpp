#include "host/render/ReadAhead.h"

#include "host/media/Pixels.h"

#include <utility>

namespace fxhost {

void prepareForUpload(fxmedia::VideoFrame& frame, bool sixteenBits) {
    if (sixteenBits)
        fxmedia::premultiplyAndFlipInPlace(frame.rgba16.data(), frame.width, frame.height);
    else
        fxmedia::premultiplyAndFlipInPlace(frame.rgba.data(), frame.width, frame.height);
}

// Buffers in use are at most the queue's, the one being read and the render's
// own, so the spare queue never fills.
ReadAhead::ReadAhead(fxmedia::VideoSource& clip, bool sixteen, size_t ahead)
    : source(clip), sixteenBits(sixteen), ready(ahead), spare(ahead + 2), thread([this] { run(); }) {}

ReadAhead::~ReadAhead() {
    ready.close();
    spare.close();
    thread.join();
}

bool ReadAhead::next(fxmedia::VideoFrame* frame, std::string* error) {
    std::optional<Read> read = ready.pop();
    if (!read) {  // only after the end or a failure, which was handed over already
        error->clear();
        return false;
    }
    std::swap(*frame, read->frame);
    *error = std::move(read->error);
    spare.push(std::move(read->frame));
    return read->ok;
}

// Reads until the clip ends, a read fails or the render stops taking frames.
void ReadAhead::run() {
    for (;;) {
        Read read;
        if (std::optional<fxmedia::VideoFrame> reused = spare.tryPop()) read.frame = std::move(*reused);
        read.ok = source.read(&read.frame, &read.error);
        if (read.ok) prepareForUpload(read.frame, sixteenBits);
        const bool last = !read.ok;
        if (!ready.push(std::move(read)) || last) return;
    }
}

}  // namespace fxhost
