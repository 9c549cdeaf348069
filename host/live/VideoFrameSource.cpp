// Clips and cameras: fxmedia decodes on a reader thread, which converts each frame
// to the host's layout and keeps only the newest for the GL thread to take.
#include "host/live/FrameSource.h"
#include "host/live/LogLines.h"
#include "host/media/Pixels.h"
#include "host/media/VideoSource.h"

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>

namespace fxlive {
namespace {

using Clock = std::chrono::steady_clock;

class VideoFrameSource : public FrameSource {
public:
    VideoFrameSource(std::string from, bool isCameraSource, std::unique_ptr<fxmedia::VideoSource> opened)
        : file(std::move(from)), camera(isCameraSource), video(std::move(opened)), openedFile(fileState()) {
        reader = std::thread([this] { readFrames(); });
    }

    ~VideoFrameSource() override {
        {
            std::lock_guard<std::mutex> lock(mutex);
            stopping = true;
        }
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

    std::string label() const override { return (camera ? "camera '" : "clip '") + file + "'"; }
    const std::string& path() const override { return file; }
    bool isCamera() const override { return camera; }
    // A failure is news too: the window keeps polling until it has seen it.
    bool moving() const override {
        std::lock_guard<std::mutex> lock(mutex);
        return !paused;
    }
    bool canPause() const override { return !camera; }
    bool setPaused(bool pause) override {
        if (camera) return false;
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
    int width() const override { return video->info().width; }
    int height() const override { return video->info().height; }

private:
    // A clip file's size and time of change, to tell at each loop whether it is still
    // the file that was opened. The demuxer alone cannot: after a clip is cut short or
    // replaced, a rewind can land in data it still holds and play that part forever.
    struct FileState {
        std::uintmax_t size = 0;
        std::filesystem::file_time_type changed{};
        bool operator==(const FileState&) const = default;
    };

    FileState fileState() const {
        if (camera) return {};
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
                wake.wait(lock);
                continue;
            }
            const Clock::time_point when = start + pausedFor + offset;
            if (Clock::now() >= when) return true;
            wake.wait_until(lock, when);
        }
    }

    void readFrames() {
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
                if (!camera && error.empty() && !(fileState() == openedFile)) error = "the file changed or went away";
                if (camera || !error.empty() || !video->rewind(&error) || !video->read(&decoded, &error)) {
                    std::lock_guard<std::mutex> lock(mutex);
                    failure = !error.empty() ? error : (camera ? "the camera '" : "the clip '") + file + "' ended";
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
            if (!camera && !waitForClipTime(start, decoded.seconds)) return;
            std::lock_guard<std::mutex> lock(mutex);
            std::swap(newest, converted);
            fresh = true;
        }
    }

    const std::string file;
    const bool camera;
    std::unique_ptr<fxmedia::VideoSource> video;  // used by the reader thread only, after start
    const FileState openedFile;                   // the clip file as it was when opened

    mutable std::mutex mutex;  // guards what follows
    std::condition_variable wake;
    bool stopping = false;
    bool paused = false;
    Clock::time_point pausedAt;
    Clock::duration pausedFor{};  // paused time so far, which the clip's clock leaves out
    fxhost::Image newest;
    bool fresh = false;
    std::string failure;

    std::thread reader;  // last: starts after everything above exists
};

}  // namespace

std::unique_ptr<FrameSource> openClip(const std::string& path, std::string* error) {
    auto video = std::make_unique<fxmedia::VideoSource>();
    if (!video->openFile(path, error)) return nullptr;
    if (video->info().alphaUndecodable)
        logf("'%s' has alpha beside its VP8/VP9 picture, which this FFmpeg cannot decode (no libvpx): it shows opaque",
             path.c_str());
    return std::make_unique<VideoFrameSource>(path, false, std::move(video));
}

std::unique_ptr<FrameSource> openCamera(const std::string& device, std::string* error) {
    auto video = std::make_unique<fxmedia::VideoSource>();
    if (!video->openCamera(device, error)) return nullptr;
    return std::make_unique<VideoFrameSource>(device, true, std::move(video));
}

}  // namespace fxlive
