#pragma once
// Where the pictures that go into the plugin come from: a picture, a looped clip,
// a camera or a live stream. Frames are RGBA8, premultiplied, bottom row first,
// as the host uploads them.
#include "host/common/ImageFile.h"
#include "host/live/CameraModes.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace fxlive {

class FrameSource {
public:
    virtual ~FrameSource() = default;

    enum class Status { unchanged, newFrame, failed };
    // A frame newer than the last one handed out goes into *frame (its buffer may
    // be swapped with the caller's). `failed`, with the reason, when the source
    // can give no more frames, e.g. a camera that was unplugged or stalled, or
    // one that could not be opened.
    virtual Status poll(fxhost::Image* frame, std::string* error) = 0;
    // Cameras and streams open on their reader thread: `opening` until that ends,
    // then `open`, or `failed` (poll says why).
    enum class Opening { opening, open, failed };
    virtual Opening opening() const { return Opening::open; }
    // What the panel shows, e.g. "picture 'a.png'".
    virtual std::string label() const = 0;
    // The file, device or URL the source was opened from.
    virtual std::string path() const = 0;
    // A camera or a stream: live, with no file that fxrender could read.
    virtual bool isLive() const { return false; }
    // A camera's capture mode once open, e.g. "1920x1080 mjpeg, 30 fps"; else empty.
    virtual std::string mode() const { return {}; }
    // Whether new frames can still come: a picture's or a paused clip's cannot.
    virtual bool moving() const { return true; }
    // A clip can pause; a picture or a live source cannot.
    virtual bool canPause() const { return false; }
    // Pauses or plays; false for a source that cannot pause.
    virtual bool setPaused(bool /*paused*/) { return false; }
    // What the reader thread of a clip, camera or stream is doing, for tests
    // that must know it had the chance to act before they find it did nothing.
    struct ReaderProgress {
        bool waitsAtPause = false;  // a paused clip's reader waits there for play
        uint64_t giveUpChecks = 0;  // fxmedia::VideoSource::giveUpChecks() of its source
    };
    virtual ReaderProgress readerProgress() const { return {}; }
    // The frames' size, known once the source is open (0 before).
    virtual int width() const = 0;
    virtual int height() const = 0;
};

// What a camera or a stream is asked for.
struct LiveRequest {
    CameraRequest camera;     // the capture mode; a camera's own choice where empty
    double stallSeconds = 5;  // an open, or a wait for a frame, longer than this ends the source as stalled
};

// A still picture (PNG or JPEG): one frame, then unchanged.
std::unique_ptr<FrameSource> openPicture(const std::string& path, std::string* error);

// A clip, decoded on a thread of its own, paced by its timestamps and looped.
std::unique_ptr<FrameSource> openClip(const std::string& path, std::string* error);

// A V4L2 camera such as /dev/video0, opened and read on a thread of its own:
// returns at once, and a failure to open comes through poll.
std::unique_ptr<FrameSource> openCamera(const std::string& device, const LiveRequest& request);

// A live stream from any URL FFmpeg reads (tcp://, udp://, rtsp://, http://...),
// shown as it comes; opened and read like a camera.
std::unique_ptr<FrameSource> openStream(const std::string& url, const LiveRequest& request);

// The first of `devices` that opens as a camera, tried in turn on the source's thread.
std::unique_ptr<FrameSource> openFirstCameraOf(const std::vector<std::string>& devices, const LiveRequest& request);

// The first of /dev/video0 to /dev/video9 that opens; null at once when none of
// them exists.
std::unique_ptr<FrameSource> openFirstCamera(const LiveRequest& request);

// By what the path is: a /dev/video device is a camera, a URL a stream, a file
// that reads as a picture is a picture, anything else is tried as a clip.
std::unique_ptr<FrameSource> openSource(const std::string& path, const LiveRequest& request, std::string* error);

// Waits while `source` opens (bounded by its stall time); false, with the reason,
// when it failed. For the start, before there is a window to keep responsive.
bool waitUntilOpen(FrameSource& source, std::string* error);

}  // namespace fxlive
