#pragma once
// A clip rendered through a plugin: one instance for the whole clip, every frame
// in order, each given its time in the clip. With exact frames (the default) each
// frame is drawn with its own analysis, as fast as the machine allows, and two
// renders are the same; live, each frame is handed over no earlier than its time
// in the clip (and later only when rendering is slower than real time), so that
// the plugin's own clock and its asynchronous analysis see what they would live.
// renderClip draws on the caller's thread, in the GL context it makes there, and
// decodes and encodes on two threads of its own, which end before it returns.
#include "host/render/OutputFormat.h"
#include "host/render/RenderSession.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace fxhost {

struct ClipRender {
    int width = 0, height = 0;  // output size; 0 = the clip's. A larger clip is scaled down on decoding
    bool stretch = false;       // the clip fills the size given, rather than fitting inside it with borders
    bool powerOfTwoStorage = false;
    bool live = false;           // paced as a live host plays it, rather than exact frames
    double warmupSeconds = 0;    // the first frame shown this long before the clip plays
    double startSeconds = 0;     // where in the clip to begin
    double durationSeconds = 0;  // how much to render; 0 = to the end
    int64_t frameLimit = 0;      // at most this many frames; 0 = no limit
    int crf = 18;
    int hapChunks = 0;  // HAP chunks a frame; 0 = by the frame's size
    fxmedia::AudioHandling audio = fxmedia::AudioHandling::Copy;
    bool progress = false;                    // draw the progress line on stderr
    bool keepPartial = false;                 // when stopped, complete and keep what was rendered
    bool deinterlace = true;                  // an interlaced clip's fields are made into whole frames
    const std::atomic<bool>* stop = nullptr;  // set (e.g. by Ctrl-C) to stop after the current frame
    // Decoding and encoding on the render's own thread, one frame at a time,
    // rather than ahead and behind it on threads of their own: the same frames, slower.
    bool serial = false;
};

struct ClipSummary {
    int width = 0, height = 0;
    int64_t frames = 0;      // frames written
    int64_t expected = 0;    // frames the part asked for, as far as known beforehand; 0 = unknown
    double seconds = 0;      // wall time of the whole render: set-up, warm-up, frames, completing the file
    double playSeconds = 0;  // wall time from the first frame to the last
    bool interrupted = false;
    bool kept = false;                     // interrupted, and what was rendered is kept (--keep-partial)
    bool transparencyDropped = false;      // H.264 or HAP Q output of frames that had transparent parts
    bool alphaUndecodable = false;         // the input has alpha that no decoder here reads
    bool resampledToSquarePixels = false;  // a PNG sequence of a clip whose pixels are not square
    int audioStreams = 0;                  // copied
    std::vector<std::string> notes;        // one line each: what of the clip's side tracks is encoded or left out
    int64_t staleFramesRemoved = 0;        // a sequence: frames of an earlier render past the new end
    std::string written;                   // a video file: what it reads back as, in one line
};

// What is rendered: the clip at `input` through the plugin at `plugin` with its
// settings, into `output` in `format`.
struct ClipJob {
    std::string plugin;
    Settings settings;
    std::string input;
    std::string output;
    OutputFormat format;
};

// Renders the job's clip. False, with a one-line reason, on failure; nothing is
// then left at the output. A stop request is no failure: the summary says it happened.
bool renderClip(const ClipJob& job, const ClipRender& how, ClipSummary* summary, std::string* error);

}  // namespace fxhost
