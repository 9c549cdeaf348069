#pragma once
// Small clips made by the tests through FFmpeg's libraries: a known picture per
// frame (so a decoded frame can be checked pixel by pixel) and, optionally, a
// tone as audio.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace fxtest {

struct ClipPlan {
    std::string codec = "png";  // video encoder name
    std::string pixelFormat;    // empty: the encoder's first
    int width = 64, height = 48;
    int rate = 25;  // frames per second
    int frames = 10;
    bool alpha = false;               // the picture's alpha varies (for encoders that keep it)
    bool video = true;                // false: an audio-only file (frames still set its length)
    std::string audioCodec;           // empty: no audio
    std::string audioLanguage;        // the sound's language tag (ISO 639-2, e.g. "fra"); empty: none
    std::string videoLanguage;        // the picture's
    std::string subtitleCodec;        // e.g. "mov_text", "subrip": one line shown over the whole clip; empty: none
    std::string subtitleLanguage;
    std::string timecode;             // the first frame's, e.g. "10:00:00:00"; empty: none
    std::vector<int64_t> timestamps;  // in 1/rate units, one per frame; empty: 0, 1, 2, ...
    int rotation = 0;                 // a display matrix: players turn the picture this far clockwise
    bool mirrored = false;            // and mirror it left to right first
    int pixelWidth = 1, pixelHeight = 1;  // the pixels' shape (sample aspect ratio)
    // > 0: every frame is a grey ramp of this many levels from left to right, made
    // at 16 bits a channel, finer than 8 bits hold (see rampLevel); with `alpha`,
    // its lower half is half transparent.
    int rampLevels = 0;
    std::vector<std::pair<std::string, std::string>> encoderOptions;  // given to the video encoder
    int yuvMatrix = 0;                // the AVColorSpace the pictures are turned into YUV with (0: swscale's BT.601)
    bool tagged = false;              // the stream names that matrix
    int primaries = 0, transfer = 0;  // AVColorPrimaries and AVColorTransferCharacteristic it names (0: none)
    // Stored as interlaced fields, top field first; in odd frames the bottom
    // field shows the colours inverted (a field of another moment, as far from
    // the top field as can be: combing that a deinterlacer removes).
    bool interlaced = false;
    std::vector<uint8_t> solidColour;  // red, green, blue: every pixel of every frame this colour (empty: the picture)
    std::vector<std::pair<std::string, std::string>> muxerOptions;  // given to the container (movflags, ...)
};

// The straight grey value (of 65535) of level `index` of a ramp: levels lie 1.25
// steps of a 10-bit channel apart, so that 10-bit YUV keeps each one distinct
// while 8 bits merge about three into one.
uint16_t rampLevel(int index);
// The ramp's level at column x.
int rampLevelAt(const ClipPlan& plan, int x);

// The text of the clip's one subtitle line.
extern const char* const kSubtitleText;

// Writes the clip; the container is chosen by the file name's extension.
// False, with the reason, on failure.
bool writeClip(const std::string& path, const ClipPlan& plan, std::string* error);

// The straight RGBA the clip's frame `index` shows at (x, y), top row first.
void clipPixel(const ClipPlan& plan, int index, int x, int y, uint8_t rgba[4]);

// The whole frame, top row first.
std::vector<uint8_t> clipFrame(const ClipPlan& plan, int index);
// Which of the clip's frames a width x height RGBA picture, bottom row first,
// shows exactly; -1 for none.
int clipFrameIndex(const ClipPlan& plan, const uint8_t* rgba, int width, int height);
// A ramp plan's frame at 16 bits a channel, straight, top row first.
std::vector<uint16_t> rampFrame(const ClipPlan& plan);

// The file's bytes; empty when it cannot be read.
std::vector<uint8_t> readFileBytes(const std::string& path);

}  // namespace fxtest
