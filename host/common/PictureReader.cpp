#include "host/common/PictureReader.h"

#include "host/common/ColourProfile.h"
#include "host/common/JpegDecoder.h"
#include "host/common/PictureTags.h"
#include "host/media/Orientation.h"
#include "host/media/Pixels.h"
#include "host/media/VideoSource.h"

#include <stb/stb_image_resize.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>

namespace fxhost {
namespace {

enum class Kind { None, Png, Jpeg, Webp, Tiff, Bmp, Gif };

Kind kindOf(const uint8_t* start, size_t size) {
    static const uint8_t png[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    const auto startsWith = [&](const void* text, size_t length, size_t at = 0) {
        return size >= at + length && std::memcmp(start + at, text, length) == 0;
    };
    if (startsWith(png, sizeof png)) return Kind::Png;
    if (size >= 3 && start[0] == 0xFF && start[1] == 0xD8 && start[2] == 0xFF) return Kind::Jpeg;
    if (startsWith("RIFF", 4) && startsWith("WEBP", 4, 8)) return Kind::Webp;
    if (startsWith("II*\0", 4) || startsWith("MM\0*", 4)) return Kind::Tiff;
    if (startsWith("BM", 2) && size >= 14) return Kind::Bmp;
    if (startsWith("GIF87a", 6) || startsWith("GIF89a", 6)) return Kind::Gif;
    return Kind::None;
}

bool readBytes(const std::string& path, std::vector<uint8_t>* bytes, std::string* error) {
    std::ifstream file(path, std::ios::binary);
    if (file) bytes->assign(std::istreambuf_iterator<char>(file), {});
    if (file.bad() || !file.is_open()) {
        *error = "cannot read image '" + path + "': " + std::strerror(errno ? errno : EIO);
        return false;
    }
    return true;
}

// WebP, TIFF, BMP and GIF: FFmpeg's decoders give the first frame.
bool decodeThroughFfmpeg(const std::string& path, PictureDepth depth, StraightPicture* out, std::string* error) {
    fxmedia::VideoSource source;
    if (!source.openFile(path, error)) return false;
    const fxmedia::VideoInfo& info = source.info();
    if (info.width > kMaxPictureSide || info.height > kMaxPictureSide ||
        int64_t(info.width) * info.height > kMaxPicturePixels) {
        *error = "image '" + path + "' is " + std::to_string(info.width) + "x" + std::to_string(info.height) +
                 "; pictures of at most " + std::to_string(kMaxPictureSide) + " pixels on a side are read";
        return false;
    }
    source.setSixteenBits(depth == PictureDepth::AsStored && info.bitsPerChannel > 8);
    fxmedia::VideoFrame frame;
    if (!source.read(&frame, error)) {
        if (error->empty()) *error = "cannot read image '" + path + "': it holds no picture";
        return false;
    }
    out->width = frame.width;
    out->height = frame.height;
    out->rgba = std::move(frame.rgba);
    out->rgba16 = std::move(frame.rgba16);
    return true;
}

// A PNG as loadImage reads it, straight and top row first again.
void straighten(const Image* image, StraightPicture* out) {
    out->width = image->width;
    out->height = image->height;
    if (image->sixteenBits()) {
        out->rgba16.resize(image->rgba16.size());
        fxmedia::unpremultiplyAndFlip(image->rgba16.data(), image->width, image->height, out->rgba16.data());
    } else {
        out->rgba.resize(image->rgba.size());
        fxmedia::unpremultiplyAndFlip(image->rgba.data(), image->width, image->height, out->rgba.data());
    }
}

template <typename Channel>
void turn(std::vector<Channel>* rgba, int width, int height, fxmedia::Orientation orientation) {
    std::vector<Channel> upright;
    fxmedia::orientPixels(rgba->data(), width, height, orientation, &upright);
    rgba->swap(upright);
}

void turnUpright(StraightPicture* picture, int exifOrientation) {
    const fxmedia::Orientation orientation = orientationFromExif(exifOrientation);
    if (orientation.clockwiseQuarterTurns == 0 && !orientation.mirrored) return;
    if (picture->sixteenBits())
        turn(&picture->rgba16, picture->width, picture->height, orientation);
    else
        turn(&picture->rgba, picture->width, picture->height, orientation);
    if (orientation.clockwiseQuarterTurns % 2 == 1) std::swap(picture->width, picture->height);
}

// Resampled (alpha-weighted, area-averaging) so that its longer side fits `maxSide`.
bool fitInside(StraightPicture* picture, int maxSide, std::string* error) {
    const int longer = std::max(picture->width, picture->height);
    if (maxSide <= 0 || longer <= maxSide) return true;
    const int width = std::max(1, int(std::lround(double(picture->width) * maxSide / longer)));
    const int height = std::max(1, int(std::lround(double(picture->height) * maxSide / longer)));
    StraightPicture fitted{width, height, {}, {}};
    const size_t channels = size_t(width) * size_t(height) * 4;
    int ok = 0;
    if (picture->sixteenBits()) {
        fitted.rgba16.resize(channels);
        ok = stbir_resize_uint16_generic(picture->rgba16.data(), picture->width, picture->height, 0,
                                         fitted.rgba16.data(), width, height, 0, 4, 3, 0, STBIR_EDGE_CLAMP,
                                         STBIR_FILTER_DEFAULT, STBIR_COLORSPACE_LINEAR, nullptr);
    } else {
        fitted.rgba.resize(channels);
        ok = stbir_resize_uint8_generic(picture->rgba.data(), picture->width, picture->height, 0, fitted.rgba.data(),
                                        width, height, 0, 4, 3, 0, STBIR_EDGE_CLAMP, STBIR_FILTER_DEFAULT,
                                        STBIR_COLORSPACE_LINEAR, nullptr);
    }
    if (!ok) {
        *error = "cannot scale a " + std::to_string(picture->width) + "x" + std::to_string(picture->height) +
                 " picture down to " + std::to_string(width) + "x" + std::to_string(height);
        return false;
    }
    *picture = std::move(fitted);
    return true;
}

void toImage(const StraightPicture& picture, Image* out) {
    out->width = picture.width;
    out->height = picture.height;
    out->rgba.clear();
    out->rgba16.clear();
    if (picture.sixteenBits()) {
        out->rgba16.resize(picture.rgba16.size());
        fxmedia::premultiplyAndFlip(picture.rgba16.data(), picture.width, picture.height, out->rgba16.data());
    } else {
        out->rgba.resize(picture.rgba.size());
        fxmedia::premultiplyAndFlip(picture.rgba.data(), picture.width, picture.height, out->rgba.data());
    }
}

// The file's pixels, straight and top row first, and its tags; a PNG is read
// into `image` instead, as loadImage reads it.
bool decode(const std::string& path, PictureDepth depth, const PictureFit& fit, Image* image, StraightPicture* picture,
            PictureTags* tags, std::string* error) {
    std::vector<uint8_t> bytes;
    if (!readBytes(path, &bytes, error)) return false;
    std::string reason;
    switch (kindOf(bytes.data(), bytes.size())) {
    case Kind::Png:
        findPngTags(bytes.data(), bytes.size(), tags);
        return loadImage(path, image, error, depth);
    case Kind::Jpeg:
        if (decodeJpeg(bytes.data(), bytes.size(), {fit.minWidth, fit.minHeight, fit.maxSide}, picture, tags, &reason))
            return true;
        *error = "cannot read image '" + path + "': " + reason;
        return false;
    case Kind::Webp:
        findWebpTags(bytes.data(), bytes.size(), tags);
        return decodeThroughFfmpeg(path, depth, picture, error);
    case Kind::Tiff:
        tags->exif.assign({'E', 'x', 'i', 'f', 0, 0});  // a TIFF file is itself the structure EXIF uses
        tags->exif.insert(tags->exif.end(), bytes.begin(), bytes.end());
        return decodeThroughFfmpeg(path, depth, picture, error);
    case Kind::Bmp:
    case Kind::Gif:
        return decodeThroughFfmpeg(path, depth, picture, error);
    case Kind::None:
        break;
    }
    *error = "cannot read image '" + path + "': it is not a PNG, JPEG, WebP, TIFF, BMP or GIF picture";
    return false;
}

}  // namespace

bool isPicture(const std::string& path) {
    uint8_t start[16] = {};
    std::ifstream file(path, std::ios::binary);
    file.read(reinterpret_cast<char*>(start), sizeof start);
    return kindOf(start, size_t(file.gcount())) != Kind::None;
}

bool readPicture(const std::string& path, Image* out, std::string* error, PictureDepth depth, const PictureFit& fit,
                 PictureNotes* notes) {
    Image image;
    StraightPicture picture;
    PictureTags tags;
    if (!decode(path, depth, fit, &image, &picture, &tags, error)) return false;
    const bool png = image.width > 0;
    PictureNotes done;
    done.storedWidth = png ? image.width : picture.width;
    done.storedHeight = png ? image.height : picture.height;
    done.orientation = exifOrientation(tags.exif);
    const int longer = std::max(done.storedWidth, done.storedHeight);
    const bool unchanged = done.orientation == 1 && tags.icc.empty() && (fit.maxSide <= 0 || longer <= fit.maxSide);
    if (png && unchanged) {
        *out = std::move(image);  // exactly as it is stored
    } else {
        if (png) straighten(&image, &picture);
        image = Image{};
        done.profileApplied = convertToSrgb(tags.icc, &picture);
        turnUpright(&picture, done.orientation);
        if (!fitInside(&picture, fit.maxSide, error)) return false;
        toImage(picture, out);
    }
    if (notes) *notes = done;
    return true;
}

}  // namespace fxhost
