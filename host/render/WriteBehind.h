#pragma once
// Rendered frames written on a thread of their own, in the order they were
// given, at most a few waiting, so that encoding overlaps the drawing of the
// frames after. The write function runs on that thread only; what it touches
// is its own until finish() returns. write() and finish() are for the one render thread.
#include "host/render/FrameQueue.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace fxhost {

// A frame as read back: 8 or 16 bits a channel, premultiplied, bottom row first.
struct RenderedFrame {
    std::vector<uint8_t> rgba;
    std::vector<uint16_t> rgba16;
    int64_t timestamp = 0;
};

class WriteBehind {
public:
    using Write = std::function<bool(const RenderedFrame& frame, std::string* error)>;
    WriteBehind(Write write, size_t behind);
    ~WriteBehind();  // finishes, as finish() does
    WriteBehind(const WriteBehind&) = delete;
    WriteBehind& operator=(const WriteBehind&) = delete;

    // Queues the frame, waiting while the queue is full. False, with the reason,
    // once a write has failed: nothing more is written then.
    bool write(RenderedFrame frame, std::string* error);
    // Waits until every frame queued is written. False, with the reason, if one failed.
    bool finish(std::string* error);

private:
    void run();
    bool failed(std::string* error);

    const Write writeFrame;
    FrameQueue<RenderedFrame> pending;
    std::mutex failureMutex;
    std::string failure;  // the first write's reason, set once
    bool writeFailed = false;
    std::thread thread;  // last: it starts once the rest is built
};

}  // namespace fxhost
