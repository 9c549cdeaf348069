#pragma once
// Decoded video frames from a clip, in presentation order, as straight-alpha RGBA
// (8 bits a channel, or 16 when asked) at the clip's size, with their timestamps.
// FFmpeg's libraries do the reading: any container and codec they know,
// recognised by the file's contents.
//
// Every way of opening (a file or URL, a capture device) goes
// through one private open that takes an input format and its options, so the
// rest of the class does not care where the frames come from.
#include "host/media/Orientation.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

struct AVInputFormat;
struct AVDictionary;

namespace fxmedia {

struct VideoInfo {
    int width = 0, height = 0;
    int rateNumerator = 0, rateDenominator = 1;  // nominal frame rate; 0/1 when unknown
    double framesPerSecond = 0;                  // the same as a number
    double durationSeconds = 0;                  // 0 when the source does not say
    double startSeconds = 0;        // where the first frame lies on the file's timeline (shared with its sound)
    int64_t frameCount = 0;         // as the container states it, else estimated from duration and rate; 0 = unknown
    bool hasAlpha = false;          // the decoded pixels carry alpha
    int bitsPerChannel = 8;         // the most bits of any component of the stored pixels (8 when unknown)
    bool alphaUndecodable = false;  // the clip has alpha that no decoder here reads: it shows opaque
    Orientation orientation;        // how the stored frames are turned upright (width and height are upright)
    int sampleAspectNumerator = 1, sampleAspectDenominator = 1;  // a pixel's width to its height, upright
    bool interlaced = false;  // stored as fields: they come as whole frames (bwdif), one a frame, unless asked not to
    std::string hdr;          // "PQ" or "HLG" for HDR, which comes tone-mapped to SDR BT.709; else empty
    bool seekable = false;    // rewind and seek are possible
    int audioStreams = 0;     // sound beside the video (VideoSource reads none of it)
    int timeBaseNumerator = 0, timeBaseDenominator = 1;  // unit of VideoFrame::timestamp
    std::string codec;                                   // decoder name, for messages
};

struct VideoFrame {
    int width = 0, height = 0;
    std::vector<uint8_t> rgba;     // straight alpha, top row first, width * 4 bytes a row
    std::vector<uint16_t> rgba16;  // the same at 16 bits a channel, in place of rgba (setSixteenBits)
    int64_t timestamp = 0;         // presentation time in the stream's time base (see VideoInfo)
    double seconds = 0;            // presentation time from the start of the clip
};

// Frames of a damaged clip that did not decode and were skipped, as FFmpeg's own
// tools skip them: how many, and the stretches of the clip they lay in.
struct LostFrames {
    struct Stretch {
        double fromSeconds = 0, toSeconds = 0;  // from the start of the clip
        int64_t frames = 0;
    };
    int64_t frames = 0;  // in all stretches
    std::vector<Stretch> stretches;
    std::string firstReason;  // the library's text for the first failure
};

class VideoSource {
public:
    VideoSource();
    ~VideoSource();
    VideoSource(const VideoSource&) = delete;
    VideoSource& operator=(const VideoSource&) = delete;

    // Opens a clip, or any URL FFmpeg reads (tcp://, rtsp://, ...); its format is
    // detected from its contents, never from its name.
    // False, with a one-line reason, when it cannot be read or has no video.
    bool openFile(const std::string& path, std::string* error);
    // Opens a live stream from a URL as openFile does, but ready after its first
    // frame rather than after the many FFmpeg reads to estimate the frame rate.
    bool openStream(const std::string& url, std::string* error);
    // Opens a V4L2 capture device such as /dev/video0 through libavdevice, with the
    // v4l2 demuxer's options (e.g. input_format, video_size, framerate). The device
    // is read non-blocking: read waits for the next frame only within its patience.
    bool openCamera(const std::string& device, const std::vector<std::pair<std::string, std::string>>& deviceOptions,
                    std::string* error);
    // Makes any open or read in progress on another thread, and every later one,
    // fail soon: between the retries of a network protocol, or of a non-blocking
    // device. A blocking read of a file cannot be cut short. Safe from any thread.
    void cancel();
    // How long one open, or one read of a frame, may take before it fails as
    // stalled (0, the default: no limit). Set on the thread that reads.
    void setPatience(double seconds);
    // How many times an open or read has asked whether to give up (cancelled or
    // out of patience): FFmpeg asks between the retries of a read that waits for
    // data, so a rising count shows a read waiting, not failing. Any thread.
    uint64_t giveUpChecks() const;
    bool isOpen() const;
    void close();

    // Valid while open.
    const VideoInfo& info() const;

    // The next frame. False at the end of the clip (error left empty) or on a
    // failure (error set). Frames whose size changes mid-clip are scaled to the
    // clip's size; `frame`'s buffer is reused from call to call. A packet that
    // does not decode is skipped, and a file that stops being readable ends
    // there (both noted in lostFrames()); a clip of which no frame decodes fails.
    bool read(VideoFrame* frame, std::string* error);
    // The frames skipped so far (since the clip was opened).
    const LostFrames& lostFrames() const;

    // Whether an interlaced clip's fields are made into whole frames (the
    // default) or come as they are stored; before the first read.
    void setDeinterlace(bool deinterlace);
    // Frames come at this size from now on (0, 0: the clip's own size).
    void setFrameSize(int width, int height);
    // Frames come in rgba16 rather than rgba from now on, so that a clip of more
    // than 8 bits a channel keeps them.
    void setSixteenBits(bool sixteen);

    // The next read gives the first frame (for looping).
    bool rewind(std::string* error);
    // The next read gives the first frame shown at or after `seconds` from the start.
    bool seek(double seconds, std::string* error);

private:
    struct State;
    struct Watch;
    // `name` is what messages call the source; `format` null means detect it.
    bool open(const std::string& url, const std::string& name, const AVInputFormat* format, AVDictionary** options,
              std::string* error);

    std::unique_ptr<Watch> watch;  // what FFmpeg's interrupt callback consults; lives as long as the source
    std::unique_ptr<State> state;
    VideoInfo videoInfo;
};

// The library's text for one of its error codes.
std::string errorText(int code);

// Keeps FFmpeg's own log quiet: this program reports failures itself, one line each.
void silenceLibraryLog();

}  // namespace fxmedia
