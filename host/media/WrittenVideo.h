#pragma once
// What a clip file holds, read back from the file itself after it is written:
// the codec (by the name fxrender gives it), size, rate and frames of its video,
// whether its first frame decodes with alpha, and its sound streams; and the
// check of that against what the writer meant to write. Any thread.
#include <cstdint>
#include <string>

namespace fxmedia {

struct WrittenVideo {
    std::string codec;  // "HAP Q Alpha", "H.264", ... (videoCodecName's names); FFmpeg's for others
    int width = 0, height = 0;
    int rateNumerator = 0, rateDenominator = 1;  // the average frame rate, reduced
    bool rateKnown = true;                       // false: frames not evenly spaced, so no rate to promise
    int64_t frames = 0;
    bool alpha = false;             // the frames carry alpha
    bool firstTransparent = false;  // some of the first frame's pixels are not opaque
    int soundStreams = 0;
};

// Reads the file's first video stream and decodes its first frame. False, with
// the reason, when it cannot.
bool readWrittenVideo(const std::string& path, WrittenVideo* found, std::string* error);

// "" when the file holds what was meant, else what differs ("alpha: written
// with transparent parts, reads back opaque").
std::string writtenMismatch(const WrittenVideo& meant, const WrittenVideo& found);

// One line: "HAP Q Alpha 1920x1080 25/1, 250 frames, alpha yes, 1 sound stream".
std::string describeWritten(const WrittenVideo& video);

}  // namespace fxmedia
