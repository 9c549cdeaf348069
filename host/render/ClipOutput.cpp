#include "host/render/ClipOutput.h"

#include "host/common/OutputFile.h"
#include "host/render/SequenceFrames.h"

#include <filesystem>

namespace fxhost {
namespace {

class VideoFileOutput : public ClipOutput {
public:
    bool open(const std::string& path, const OutputFormat& format, const ClipOutputSettings& settings,
              std::string* error) {
        if (!file.open(path, error)) return false;
        finalPath = path;
        fxmedia::VideoWriterSettings video = settings.video;
        video.container = format.container;
        video.codec = format.codec;
        video.name = path;
        const bool opened = writer.open(file.writePath(), video, settings.audio, error);
        if (!opened) file.discard();
        return opened;
    }
    ~VideoFileOutput() override { discard(); }

    bool write(const uint8_t* rgba, int64_t timestamp, std::string* error) override {
        return writer.write(rgba, timestamp, error);
    }
    bool write(const uint16_t* rgba, int64_t timestamp, std::string* error) override {
        return writer.write(rgba, timestamp, error);
    }
    bool finish(double soundUntil, std::string* error) override {
        if (!writer.finish(soundUntil, error)) {
            file.discard();
            return false;
        }
        return file.commit(error) && checkWritten(error);
    }
    std::string written() const override { return description; }
    void discard() override {
        writer.abandon();
        file.discard();
    }
    int audioStreamCount() const override { return writer.audioStreamCount(); }
    std::vector<std::string> notes() const override { return writer.notes(); }

private:
    // Where the file is one (not a device or a pipe written in place).
    bool checkWritten(std::string* error) {
        std::error_code ignored;
        return !std::filesystem::is_regular_file(finalPath, ignored) ||
               checkWrittenClip(finalPath, writer.meant(), &description, error);
    }

    std::string finalPath, description;
    OutputFile file;
    fxmedia::VideoWriter writer;
};

class SequenceOutput : public ClipOutput {
public:
    explicit SequenceOutput(const ClipOutputSettings& settings)
        : width(settings.video.width), height(settings.video.height) {}
    bool open(const std::string& pattern, std::string* error) { return frames.open(pattern, error); }

    bool write(const uint8_t* rgba, int64_t, std::string* error) override {
        picture.rgba16.clear();
        picture.rgba.assign(rgba, rgba + channelCount());
        return writeNext(error);
    }
    bool write(const uint16_t* rgba, int64_t, std::string* error) override {
        picture.rgba.clear();
        picture.rgba16.assign(rgba, rgba + channelCount());
        return writeNext(error);
    }
    bool finish(double, std::string* error) override { return frames.commit(error); }
    void discard() override { frames.discard(); }
    int64_t staleFramesRemoved() const override { return frames.staleRemoved(); }

private:
    size_t channelCount() const { return size_t(width) * size_t(height) * 4; }

    bool writeNext(std::string* error) {
        picture.width = width;
        picture.height = height;
        return frames.write(picture, error);
    }

    int width, height;
    Image picture;
    SequenceFrames frames;
};

}  // namespace

bool checkWrittenClip(const std::string& path, const fxmedia::WrittenVideo& meant, std::string* description,
                      std::string* error) {
    fxmedia::WrittenVideo found;
    std::string mismatch;
    if (!fxmedia::readWrittenVideo(path, &found, error)) {
        mismatch = *error;
    } else {
        mismatch = fxmedia::writtenMismatch(meant, found);
        if (!mismatch.empty())
            *error = "'" + path + "' does not read back as written (" + mismatch + "); it is removed";
    }
    if (mismatch.empty()) {
        *description = fxmedia::describeWritten(found);
        return true;
    }
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    return false;
}

std::unique_ptr<ClipOutput> openClipOutput(const std::string& path, const OutputFormat& format,
                                           const ClipOutputSettings& settings, std::string* error) {
    if (format.kind == OutputKind::Sequence) {
        auto sequence = std::make_unique<SequenceOutput>(settings);
        if (!sequence->open(path, error)) return nullptr;
        return sequence;
    }
    auto output = std::make_unique<VideoFileOutput>();
    if (!output->open(path, format, settings, error)) return nullptr;
    return output;
}

}  // namespace fxhost
