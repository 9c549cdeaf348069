// Clips, cameras and streams: fxmedia decodes on a reader thread, which converts
// each frame to the host's layout and keeps only the newest for the GL thread to
// take. A camera or stream is also opened on that thread, and every FFmpeg call
// there has a deadline and ends when the source is closed, so neither a slow
// open nor a stalled device holds up the window.
#include "host/live/FrameSource.h"
#include "host/live/LogLines.h"
#include "host/live/V4l2Modes.h"
#include "host/media/Pixels.h"
#include "host/media/VideoSource.h"

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace fxlive {
namespace {

using Clock = std::chrono::steady_clock;

// What a live source's opening found: the device or URL that opened, its label
// and its capture mode for the panel.
struct Opened {
    std::string path, label, mode;
};

// Opens `video` on the reader thread; false, with the reason, when it cannot.
using Opener = std::function<bool(fxmedia::VideoSource& video, Opened* opened, std::string* error)>;

class VideoFrameSource : public FrameSource {
public:
    // A clip, already open.
    VideoFrameSource(std::string from, std::unique_ptr<fxmedia::VideoSource> opened)
        : live(false), video(std::move(opened)), openedFile(fileState(from)), state(Opening::open) {
        shown = {from, "clip '" + from + "'", ""};
        frameWidth = video->info().width;
        frameHeight = video->info().height;
        reader = std::thread([this] { readFrames(); });
    }

    // A camera or stream, opened by `open` on the reader thread.
    VideoFrameSource(Opened whileOpening, Opener open, double stallSeconds)
        : live(true),
          video(std::make_unique<fxmedia::VideoSource>()),
          state(Opening::opening),
          shown(std::move(whileOpening)),
          opener(std::move(open)),
          patience(stallSeconds) {
        reader = std::thread([this] { readFrames(); });
    }

    ~VideoFrameSource() override {
        {
            std::lock_guard<std::mutex> lock(mutex);
            stopping = true;
        }
        video->cancel();  // an open or read in progress ends at FFmpeg's next check
        wake.notify_all();
        reader.join();
    }

    Status poll(fxhost::Image* frame, std::string* error) override {
        std::lock_guard<std::mutex> lock(mutex);
        if (fresh) {
            std::swap(*frame, newest);
            fresh = false;
            return Status::newFrame;
        }
        if (!failure.empty()) {
            *error = failure;
            return Status::failed;
        }
        return Status::unchanged;
    }

    Opening opening() const override {
        std::lock_guard<std::mutex> lock(mutex);
        return state;
    }
    std::string label() const override {
        std::lock_guard<std::mutex> lock(mutex);
        return shown.label;
    }
    std::string path() const override {
        std::lock_guard<std::mutex> lock(mutex);
        return shown.path;
    }
    std::string mode() const override {
        std::lock_guard<std::mutex> lock(mutex);
        return shown.mode;
    }
    bool isLive() const override { return live; }
    // A failure is news too: the window keeps polling until it has seen it.
    bool moving() const override {
        std::lock_guard<std::mutex> lock(mutex);
        return !paused;
    }
    bool canPause() const override { return !live; }
    bool setPaused(bool pause) override {
        if (live) return false;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (pause == paused) return true;
            if (pause)
                pausedAt = Clock::now();
            else
                pausedFor += Clock::now() - pausedAt;
            paused = pause;
        }
        wake.notify_all();
        return true;
    }
    ReaderProgress readerProgress() const override {
        std::lock_guard<std::mutex> lock(mutex);
        return {waitingAtPause, video->giveUpChecks()};
    }
    int width() const override {
        std::lock_guard<std::mutex> lock(mutex);
        return frameWidth;
    }
    int height() const override {
        std::lock_guard<std::mutex> lock(mutex);
        return frameHeight;
    }

private:
    // A clip file's size and time of change, to tell at each loop whether it is still
    // the file that was opened. The demuxer alone cannot: after a clip is cut short or
    // replaced, a rewind can land in data it still holds and play that part forever.
    struct FileState {
        std::uintmax_t size = 0;
        std::filesystem::file_time_type changed{};
        bool operator==(const FileState&) const = default;
    };

    static FileState fileState(const std::string& file) {
        std::error_code failed;
        FileState state;
        state.size = std::filesystem::file_size(file, failed);
        if (!failed) state.changed = std::filesystem::last_write_time(file, failed);
        return failed ? FileState{} : state;
    }

    // Sleeps until `seconds` after `start` on the clip's clock, which stands
    // still while the clip is paused; false when the source is being closed.
    bool waitForClipTime(Clock::time_point start, double seconds) {
        const auto offset = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            if (stopping) return false;
            if (paused) {
                waitingAtPause = true;
                wake.wait(lock);
                waitingAtPause = false;
                continue;
            }
            const Clock::time_point when = start + pausedFor + offset;
            if (Clock::now() >= when) return true;
            wake.wait_until(lock, when);
        }
    }

    // A live source's opening, on the reader thread; false when it failed.
    bool openLive() {
        video->setPatience(patience);
        Opened opened;
        std::string error;
        const bool ok = opener(*video, &opened, &error);
        std::lock_guard<std::mutex> lock(mutex);
        if (!ok) {
            failure = error;
            state = Opening::failed;
            return false;
        }
        shown = opened;
        frameWidth = video->info().width;
        frameHeight = video->info().height;
        state = Opening::open;
        return true;
    }

    void readFrames() {
        if (live && !openLive()) return;
        const std::string file = path();
        fxmedia::VideoFrame decoded;
        fxhost::Image converted;
        std::string error;
        Clock::time_point start = Clock::now();
        double lastSeconds = 0;
        for (;;) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (stopping) return;
            }
            if (!video->read(&decoded, &error)) {
                if (!live && error.empty() && !(fileState(file) == openedFile)) error = "the file changed or went away";
                if (live || !error.empty() || !video->rewind(&error) || !video->read(&decoded, &error)) {
                    std::lock_guard<std::mutex> lock(mutex);
                    failure = !error.empty() ? error : shown.label + " ended";
                    return;
                }
                // The loop starts again one frame after the last one was shown.
                const double frameSeconds =
                    video->info().framesPerSecond > 0 ? 1.0 / video->info().framesPerSecond : 1.0 / 25.0;
                start += std::chrono::duration_cast<Clock::duration>(
                    std::chrono::duration<double>(lastSeconds + frameSeconds - decoded.seconds));
            }
            converted.width = decoded.width;
            converted.height = decoded.height;
            converted.rgba.resize(decoded.rgba.size());
            fxmedia::premultiplyAndFlip(decoded.rgba.data(), decoded.width, decoded.height, converted.rgba.data());
            lastSeconds = decoded.seconds;
            // A live source is shown as it comes; a clip at its own pace.
            if (!live && !waitForClipTime(start, decoded.seconds)) return;
            std::lock_guard<std::mutex> lock(mutex);
            std::swap(newest, converted);
            fresh = true;
        }
    }

    const bool live;
    std::unique_ptr<fxmedia::VideoSource> video;  // used by the reader thread only, but for cancel()
    const FileState openedFile;                   // a clip file as it was when opened

    mutable std::mutex mutex;  // guards what follows
    std::condition_variable wake;
    Opening state;
    Opened shown;  // the path, label and mode, final once open
    int frameWidth = 0, frameHeight = 0;
    bool stopping = false;
    bool paused = false;
    bool waitingAtPause = false;  // the reader, in waitForClipTime
    Clock::time_point pausedAt;
    Clock::duration pausedFor{};  // paused time so far, which the clip's clock leaves out
    fxhost::Image newest;
    bool fresh = false;
    std::string failure;

    const Opener opener;  // a live source's; run by the reader thread
    const double patience = 0;

    std::thread reader;  // last: starts after everything above exists
};

// Opens `device` in the mode chosen from what its driver lists, noting in the log
// what of the request it cannot meet.
bool openCameraDevice(fxmedia::VideoSource& video, const std::string& device, const CameraRequest& request,
                      Opened* opened, std::string* error) {
    std::vector<CameraMode> modes;
    std::string listError;
    const bool listed = listV4l2Modes(device, &modes, &listError);
    const CameraChoice choice = chooseCameraMode(modes, request);
    if (!video.openCamera(device, cameraDeviceOptions(choice, request), error)) return false;
    if (!listed) logf("%s: the camera's own mode", listError.c_str());
    for (const std::string& note : choice.notes) logf("%s: %s", device.c_str(), note.c_str());
    const fxmedia::VideoInfo& info = video.info();
    opened->path = device;
    opened->label = "camera '" + device + "'";
    opened->mode = describeCameraMode(info.width, info.height, choice.found ? choice.mode.format : info.codec,
                                      info.framesPerSecond);
    return true;
}

}  // namespace

std::unique_ptr<FrameSource> openClip(const std::string& path, std::string* error) {
    auto video = std::make_unique<fxmedia::VideoSource>();
    if (!video->openFile(path, error)) return nullptr;
    if (video->info().alphaUndecodable)
        logf("'%s' has alpha beside its VP8/VP9 picture, which this FFmpeg cannot decode (no libvpx): it shows opaque",
             path.c_str());
    return std::make_unique<VideoFrameSource>(path, std::move(video));
}

std::unique_ptr<FrameSource> openCamera(const std::string& device, const LiveRequest& request) {
    const CameraRequest mode = request.camera;
    auto open = [device, mode](fxmedia::VideoSource& video, Opened* opened, std::string* error) {
        if (openCameraDevice(video, device, mode, opened, error)) return true;
        *error = "no camera: " + *error;
        return false;
    };
    return std::make_unique<VideoFrameSource>(Opened{device, "camera '" + device + "'", ""}, open,
                                              request.stallSeconds);
}

std::unique_ptr<FrameSource> openStream(const std::string& url, const LiveRequest& request) {
    auto open = [url](fxmedia::VideoSource& video, Opened* opened, std::string* error) {
        if (!video.openStream(url, error)) return false;
        *opened = {url, "stream '" + url + "'", ""};
        return true;
    };
    return std::make_unique<VideoFrameSource>(Opened{url, "stream '" + url + "'", ""}, open, request.stallSeconds);
}

std::unique_ptr<FrameSource> openFirstCameraOf(const std::vector<std::string>& devices, const LiveRequest& request) {
    const CameraRequest mode = request.camera;
    auto open = [devices, mode](fxmedia::VideoSource& video, Opened* opened, std::string* error) {
        for (const std::string& device : devices)
            if (openCameraDevice(video, device, mode, opened, error)) return true;
        *error = "no camera found (/dev/video0 to /dev/video9)";
        return false;
    };
    return std::make_unique<VideoFrameSource>(Opened{"", "the first camera", ""}, open, request.stallSeconds);
}

}  // namespace fxlive
