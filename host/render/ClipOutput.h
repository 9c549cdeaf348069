#pragma once
// Where the rendered frames of a clip go: a video file or a numbered PNG sequence.
// Nothing looks complete before finish: a video file is written under a
// temporary name, a sequence into a temporary folder (see SequenceFrames.h), and
// discard removes what was written.
#include "host/media/VideoWriter.h"
#include "host/render/OutputFormat.h"

#include <memory>
#include <string>
#include <vector>

namespace fxhost {

struct ClipOutputSettings {
    fxmedia::VideoWriterSettings video;           // size, rate, time base, quality, depth; the format fills in the rest
    const fxmedia::AudioSource* audio = nullptr;  // where the side tracks come from, if anywhere
};

class ClipOutput {
public:
    virtual ~ClipOutput() = default;
    // One frame: premultiplied RGBA, bottom row first, at the output size; 16 bits
    // a channel when the settings' video says so.
    virtual bool write(const uint8_t* rgba, int64_t timestamp, std::string* error) = 0;
    virtual bool write(const uint16_t* rgba, int64_t timestamp, std::string* error) = 0;
    // Completes the output and puts it in place, with the sound that starts before
    // `soundUntil` seconds of the output (INFINITY: all).
    virtual bool finish(double soundUntil, std::string* error) = 0;
    // Removes what was written (also what the destructor does before finish).
    virtual void discard() = 0;
    virtual int audioStreamCount() const { return 0; }
    // One line each for what of the source's side tracks is encoded or left out.
    virtual std::vector<std::string> notes() const { return {}; }
    // A video file, after finish: what it reads back as, in one line (WrittenVideo.h).
    virtual std::string written() const { return ""; }
    // A sequence: the frames of an earlier render past the new end that finish removed.
    virtual int64_t staleFramesRemoved() const { return 0; }
};

// Reads the video file at `path` back and checks it holds what was `meant`:
// true, with the one line that says what it holds (WrittenVideo.h); false, with
// the reason, when it cannot be read or differs, and then the file is removed.
bool checkWrittenClip(const std::string& path, const fxmedia::WrittenVideo& meant, std::string* description,
                      std::string* error);

// Creates the output; a sound that the format cannot hold, or a file that cannot
// be created, fails here, before any frame is rendered.
std::unique_ptr<ClipOutput> openClipOutput(const std::string& path, const OutputFormat& format,
                                           const ClipOutputSettings& settings, std::string* error);

}  // namespace fxhost
