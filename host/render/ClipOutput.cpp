#include "host/render/ClipOutput.h"

#include "host/common/ImageFile.h"
#include "host/common/OutputFile.h"
#include "host/render/PictureFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace fxhost {
namespace {

class VideoFileOutput : public ClipOutput {
public:
    bool open(const std::string& path, const OutputFormat& format, const ClipOutputSettings& settings,
              std::string* error) {
        if (!file.open(path, error)) return false;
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
        return file.commit(error);
    }
    void discard() override {
        writer.abandon();
        file.discard();
    }
    int audioStreamCount() const override { return writer.audioStreamCount(); }

private:
    OutputFile file;
    fxmedia::VideoWriter writer;
};

class SequenceOutput : public ClipOutput {
public:
    SequenceOutput(const std::string& namePattern, const ClipOutputSettings& settings)
        : pattern(namePattern), width(settings.video.width), height(settings.video.height) {}
    ~SequenceOutput() override {
        if (!finished) discard();
    }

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
    bool finish(double, std::string*) override {
        finished = true;
        return true;
    }
    void discard() override {
        for (const std::string& path : written) unlink(path.c_str());
        written.clear();
    }

private:
    size_t channelCount() const { return size_t(width) * size_t(height) * 4; }

    // The picture as the next file, numbered from 1, complete when it appears.
    bool writeNext(std::string* error) {
        const std::string path = sequenceFileName(pattern, count + 1);
        picture.width = width;
        picture.height = height;
        // Only files this render creates or replaces are removed again: never a
        // device, a FIFO or a link that happens to have the name.
        struct stat before {};
        const bool removable = lstat(path.c_str(), &before) != 0 || S_ISREG(before.st_mode);
        if (!writePicturePng(path, picture, error)) return false;
        if (removable) written.push_back(path);
        ++count;
        return true;
    }

    std::string pattern;
    int width, height;
    Image picture;
    std::vector<std::string> written;
    int64_t count = 0;
    bool finished = false;
};

}  // namespace

std::unique_ptr<ClipOutput> openClipOutput(const std::string& path, const OutputFormat& format,
                                           const ClipOutputSettings& settings, std::string* error) {
    if (format.kind == OutputKind::Sequence) return std::make_unique<SequenceOutput>(path, settings);
    auto output = std::make_unique<VideoFileOutput>();
    if (!output->open(path, format, settings, error)) return nullptr;
    return output;
}

}  // namespace fxhost
