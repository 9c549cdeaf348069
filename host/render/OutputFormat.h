#pragma once
// What fxrender writes, chosen by the output file's name (and --codec).
#include "host/media/VideoWriter.h"

#include <string>

namespace fxhost {

enum class OutputKind {
    Picture,   // one PNG
    Sequence,  // numbered PNGs: the name holds a %d-style pattern
    Clip,      // a video file
};

struct OutputFormat {
    OutputKind kind = OutputKind::Picture;
    std::string container;  // Clip: "mp4" or "mov"
    fxmedia::VideoCodec codec = fxmedia::VideoCodec::H264;
};

// The bits a channel the output keeps: 16 for PNG, else the codec's.
int outputBitsPerChannel(const OutputFormat& format);

// `codec`: "", "h264", "hap", "hapq", "hapqa" or "prores". False, with a message that lists what
// can be written, for any other name or combination.
bool chooseOutputFormat(const std::string& path, const std::string& codec, OutputFormat* out, std::string* error);

// The name of frame `number` of a sequence: the pattern with its %d filled in.
std::string sequenceFileName(const std::string& pattern, int64_t number);

}  // namespace fxhost
