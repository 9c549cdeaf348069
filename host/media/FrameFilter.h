#pragma once
// Decoded frames through FFmpeg's filters on their way to RGBA: interlaced
// fields made into whole frames (bwdif, one frame for each frame, so the rate
// stays) and HDR (PQ, HLG) tone-mapped to SDR BT.709 (zscale and tonemap, as
// the look is made for SDR). Used by the one thread that reads the clip.
extern "C" {
#include <libavutil/rational.h>
}

#include <string>

struct AVFrame;
struct AVFilterGraph;
struct AVFilterContext;

namespace fxmedia {

struct FilterChoice {
    bool deinterlace = false;
    bool toneMap = false;
    bool any() const { return deinterlace || toneMap; }
};

class FrameFilter {
public:
    FrameFilter() = default;
    ~FrameFilter();
    FrameFilter(const FrameFilter&) = delete;
    FrameFilter& operator=(const FrameFilter&) = delete;

    // Ready for frames like `first` (size, pixels, pixel shape), timed in
    // `timeBase`. False, with the library's reason, when the filters cannot be made.
    bool open(const FilterChoice& choice, const AVFrame& first, AVRational timeBase, std::string* error);
    bool isOpen() const { return graph != nullptr; }
    // Whether `frame` is of the size and pixels the filters were made for.
    bool fits(const AVFrame& frame) const;
    void close();

    // Hands a frame in and leaves `frame` blank; null says no more come.
    int push(AVFrame* frame);
    // A filtered frame: 0, AVERROR(EAGAIN) while it waits for more, AVERROR_EOF after the last.
    int pull(AVFrame* frame);

private:
    AVFilterGraph* graph = nullptr;
    AVFilterContext* source = nullptr;
    AVFilterContext* sink = nullptr;
    int width = 0, height = 0, format = -1;
};

}  // namespace fxmedia
