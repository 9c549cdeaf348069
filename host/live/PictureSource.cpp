#include "host/live/FrameSource.h"

#include "host/common/OptionValues.h"
#include "host/common/PictureReader.h"

namespace fxlive {
namespace {

class PictureSource : public FrameSource {
public:
    PictureSource(std::string from, fxhost::Image loaded) : file(std::move(from)), picture(std::move(loaded)) {}

    Status poll(fxhost::Image* frame, std::string*) override {
        if (delivered) return Status::unchanged;
        delivered = true;
        *frame = picture;
        return Status::newFrame;
    }
    std::string label() const override { return "picture '" + file + "'"; }
    std::string path() const override { return file; }
    bool moving() const override { return !delivered; }
    int width() const override { return picture.width; }
    int height() const override { return picture.height; }

private:
    std::string file;
    fxhost::Image picture;
    bool delivered = false;
};

}  // namespace

std::unique_ptr<FrameSource> openPicture(const std::string& path, std::string* error) {
    fxhost::Image picture;
    // A picture larger than any output comes scaled down to fit.
    if (!fxhost::readPicture(path, &picture, error, fxhost::PictureDepth::EightBits, {fxhost::kMaxOutputSide, 0, 0}))
        return nullptr;
    return std::make_unique<PictureSource>(path, std::move(picture));
}

}  // namespace fxlive
