#pragma once
// Where the pictures that go into the plugin come from: a picture, a looped clip
// or a camera. Frames are RGBA8, premultiplied, bottom row first, as the host
// uploads them.
#include "host/common/ImageFile.h"

#include <memory>
#include <string>

namespace fxlive {

class FrameSource {
public:
    virtual ~FrameSource() = default;

    enum class Status { unchanged, newFrame, failed };
    // A frame newer than the last one handed out goes into *frame (its buffer may
    // be swapped with the caller's). `failed`, with the reason, when the source
    // can give no more frames, e.g. a camera that was unplugged.
    virtual Status poll(fxhost::Image* frame, std::string* error) = 0;
    // What the panel shows, e.g. "picture 'a.png'".
    virtual std::string label() const = 0;
    // The file or device the source was opened from.
    virtual const std::string& path() const = 0;
    virtual bool isCamera() const { return false; }
    // Whether new frames can still come: a picture's or a paused clip's cannot.
    virtual bool moving() const { return true; }
    // A clip can pause; a picture or a camera cannot.
    virtual bool canPause() const { return false; }
    // Pauses or plays; false for a source that cannot pause.
    virtual bool setPaused(bool /*paused*/) { return false; }
    // The frames' size, known once the source is open.
    virtual int width() const = 0;
    virtual int height() const = 0;
};

// A still picture (PNG or JPEG): one frame, then unchanged.
std::unique_ptr<FrameSource> openPicture(const std::string& path, std::string* error);

// A clip, decoded on a thread of its own, paced by its timestamps and looped.
std::unique_ptr<FrameSource> openClip(const std::string& path, std::string* error);

// A V4L2 camera such as /dev/video0, read on a thread of its own.
std::unique_ptr<FrameSource> openCamera(const std::string& device, std::string* error);

// The first camera that opens among /dev/video0 to /dev/video9, or null.
std::unique_ptr<FrameSource> openFirstCamera();

// By what the path is: a /dev/video device is a camera, a file that reads as a
// picture is a picture, anything else is tried as a clip.
std::unique_ptr<FrameSource> openSource(const std::string& path, std::string* error);

}  // namespace fxlive
