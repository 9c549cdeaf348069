#pragma once
// Encodes RGBA frames into a clip file through FFmpeg's libraries, with the sound,
// subtitles, timecode and languages of another file beside them (SideTracks).
#include "host/media/SideTracks.h"
#include "host/media/WrittenVideo.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace fxmedia {

enum class VideoCodec {
    H264,        // libx264, yuv420p: no alpha
    HapAlpha,    // HAP with alpha (DXT5), as media servers play it; sides a multiple of 4
    HapQ,        // HAP Q: scaled YCoCg DXT5, finer colour, no alpha; sides a multiple of 4
    HapQAlpha,   // HAP Q Alpha: HAP Q's colour and an RGTC1 alpha plane; sides a multiple of 4
    ProRes4444,  // ProRes 4444 with a 16-bit alpha channel
};

const char* videoCodecName(VideoCodec codec);
bool codecKeepsAlpha(VideoCodec codec);
bool isHap(VideoCodec codec);
// The bits a channel the codec stores: 8, or 10 for ProRes 4444 (its alpha 16).
int codecBitsPerChannel(VideoCodec codec);

struct VideoWriterSettings {
    std::string container;  // "mp4" or "mov"
    VideoCodec codec = VideoCodec::H264;
    int width = 0, height = 0;
    int rateNumerator = 25, rateDenominator = 1;                 // nominal frame rate
    int timeBaseNumerator = 1, timeBaseDenominator = 25;         // unit of the timestamps given to write
    int crf = 18;                                                // H.264 quality: 0 lossless .. 51 worst
    int sampleAspectNumerator = 1, sampleAspectDenominator = 1;  // a pixel's width to its height
    bool sixteenBits = false;  // frames come at 16 bits a channel (write's uint16_t form)
    int hapChunks = 0;         // HAP: chunks a frame, 1-64, for decoders' threads; 0 = by the frame's size
    std::string name;          // what messages call the file; empty = its path
};

class VideoWriter {
public:
    VideoWriter();
    ~VideoWriter();
    VideoWriter(const VideoWriter&) = delete;
    VideoWriter& operator=(const VideoWriter&) = delete;

    // Creates the file at `path` (the name need not end in the container's
    // extension). With `audio`, that file's side tracks go along, as SideTracks
    // carries them; what cannot is refused here, before any frame.
    bool open(const std::string& path, const VideoWriterSettings& settings, const AudioSource* audio,
              std::string* error);
    // The sound streams that go along.
    int audioStreamCount() const;
    // One line each for what of the side tracks is encoded or left out.
    std::vector<std::string> notes() const;

    // One frame: premultiplied RGBA, bottom row first (as GL reads it back), at the
    // writer's size; `timestamp` in the settings' time base, increasing. 8 bits a
    // channel, or 16 when the settings say so.
    bool write(const uint8_t* rgba, int64_t timestamp, std::string* error);
    bool write(const uint16_t* rgba, int64_t timestamp, std::string* error);

    // Drains the encoder, copies the sound that starts before `soundUntil` seconds
    // of the output (INFINITY: all of it) and completes the file.
    bool finish(double soundUntil, std::string* error);
    // Stops without completing the file (the caller removes it).
    void abandon();
    // After finish: what the file was meant to hold, to check it against what it
    // reads back as (WrittenVideo.h).
    const WrittenVideo& meant() const { return written; }

private:
    struct State;
    std::unique_ptr<State> state;
    WrittenVideo written;
};

}  // namespace fxmedia
