// Pictures as users bring them, through fxrender end to end: every EXIF
// orientation in JPEG, PNG and WebP, ICC profiles, stills of every kind, and
// pictures larger than any output. The pictures are written by FFmpeg's
// libraries (the tests' clip maker, one frame) and tagged by the tests.
#include "host/common/ImageFile.h"
#include "tests/media/TestClips.h"
#include "tests/render/ToolRun.h"

#include <gtest/gtest.h>
#include <lcms2.h>
#include <zlib.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using fxtest::runTool;
using fxtest::ToolRun;

namespace {

using Bytes = std::vector<uint8_t>;

void putBig32(Bytes* bytes, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) bytes->push_back(uint8_t(value >> shift));
}

void putLittle32(Bytes* bytes, uint32_t value) {
    for (int shift = 0; shift <= 24; shift += 8) bytes->push_back(uint8_t(value >> shift));
}

// A TIFF structure (little-endian) whose first directory holds only an orientation.
Bytes exifWithOrientation(int orientation) {
    Bytes tiff = {'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0};  // header, first directory at 8, one entry
    const uint8_t entry[12] = {0x12, 0x01, 3, 0, 1, 0, 0, 0, uint8_t(orientation), 0, 0, 0};  // 0x0112, SHORT, 1
    tiff.insert(tiff.end(), entry, entry + 12);
    putLittle32(&tiff, 0);  // no next directory
    return tiff;
}

// JPEG: a segment (APP1, APP2) right after the start of image.
Bytes jpegWithSegment(const Bytes& jpeg, uint8_t marker, const Bytes& payload) {
    Bytes segment = {0xFF, marker, uint8_t((payload.size() + 2) >> 8), uint8_t(payload.size() + 2)};
    segment.insert(segment.end(), payload.begin(), payload.end());
    Bytes out = jpeg;
    out.insert(out.begin() + 2, segment.begin(), segment.end());
    return out;
}

// PNG: a chunk right after IHDR (8 + 25 bytes in).
Bytes pngWithChunk(const Bytes& png, const char* type, const Bytes& data) {
    Bytes chunk;
    putBig32(&chunk, uint32_t(data.size()));
    chunk.insert(chunk.end(), type, type + 4);
    chunk.insert(chunk.end(), data.begin(), data.end());
    putBig32(&chunk, uint32_t(crc32(0, chunk.data() + 4, uInt(chunk.size() - 4))));
    Bytes out = png;
    out.insert(out.begin() + 33, chunk.begin(), chunk.end());
    return out;
}

// WebP: a simple file made extended (a VP8X chunk first) with a chunk after its picture.
Bytes webpWithChunk(const Bytes& webp, int width, int height, const char* name, uint8_t flag, const Bytes& data) {
    Bytes body = {'W', 'E', 'B', 'P', 'V', 'P', '8', 'X'};
    putLittle32(&body, 10);
    const uint32_t w = uint32_t(width - 1), h = uint32_t(height - 1);
    const uint8_t vp8x[10] = {
        flag, 0, 0, 0, uint8_t(w), uint8_t(w >> 8), uint8_t(w >> 16), uint8_t(h), uint8_t(h >> 8), uint8_t(h >> 16)};
    body.insert(body.end(), vp8x, vp8x + 10);
    body.insert(body.end(), webp.begin() + 12, webp.end());  // the picture's chunk
    body.insert(body.end(), name, name + 4);
    putLittle32(&body, uint32_t(data.size()));
    body.insert(body.end(), data.begin(), data.end());
    if (data.size() % 2) body.push_back(0);
    Bytes out = {'R', 'I', 'F', 'F'};
    putLittle32(&out, uint32_t(body.size()));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// The upright picture (straight RGBA, top row first) a viewer shows of `stored`
// with EXIF orientation `orientation`, from the tag's own definition: where the
// stored 0th row and 0th column are shown.
std::vector<uint8_t> shownUpright(const std::vector<uint8_t>& stored, int width, int height, int orientation,
                                  int* shownWidth, int* shownHeight) {
    const bool sideways = orientation >= 5;
    *shownWidth = sideways ? height : width;
    *shownHeight = sideways ? width : height;
    std::vector<uint8_t> shown(stored.size());
    for (int y = 0; y < *shownHeight; ++y)
        for (int x = 0; x < *shownWidth; ++x) {
            int column = x, row = y;  // in `stored`
            switch (orientation) {
            case 2:
                column = width - 1 - x;
                break;  // 0th row top, 0th column right
            case 3:
                column = width - 1 - x, row = height - 1 - y;
                break;  // bottom, right
            case 4:
                row = height - 1 - y;
                break;  // bottom, left
            case 5:
                column = y, row = x;
                break;  // left, top
            case 6:
                column = y, row = height - 1 - x;
                break;  // right, top
            case 7:
                column = width - 1 - y, row = height - 1 - x;
                break;  // right, bottom
            case 8:
                column = width - 1 - y, row = x;
                break;  // left, bottom
            default:
                break;
            }
            std::memcpy(&shown[(size_t(y) * size_t(*shownWidth) + size_t(x)) * 4],
                        &stored[(size_t(row) * size_t(width) + size_t(column)) * 4], 4);
        }
    return shown;
}

// An output PNG as straight RGBA, top row first (opaque: premultiplied is straight).
std::vector<uint8_t> readOutput(const std::string& path, int* width, int* height) {
    fxhost::Image image;
    std::string error;
    if (!fxhost::loadImage(path, &image, &error)) return {};
    *width = image.width;
    *height = image.height;
    std::vector<uint8_t> rgba(image.rgba.size());
    const size_t row = size_t(image.width) * 4;
    for (int y = 0; y < image.height; ++y)
        std::memcpy(&rgba[size_t(y) * row], &image.rgba[size_t(image.height - 1 - y) * row], row);
    return rgba;
}

double meanDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    if (a.size() != b.size() || a.empty()) return 1000;
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i)
        if (i % 4 != 3) sum += std::abs(int(a[i]) - int(b[i]));
    return sum / double(a.size() / 4 * 3);
}

class PictureInput : public testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("fxrender-picture-" + std::to_string(getpid()));
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    std::string path(const std::string& name) const { return (dir / name).string(); }
    // One picture of the plan, written by FFmpeg's encoder.
    Bytes picture(const std::string& name, const fxtest::ClipPlan& plan) {
        std::string error;
        EXPECT_TRUE(fxtest::writeClip(path(name), plan, &error)) << error;
        return fxtest::readFileBytes(path(name));
    }
    std::string write(const std::string& name, const Bytes& bytes) {
        std::ofstream(path(name), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return path(name);
    }

    fs::path dir;
};

fxtest::ClipPlan still(const char* codec, const char* pixelFormat = "",
                       std::vector<std::pair<std::string, std::string>> options = {}) {
    fxtest::ClipPlan plan;
    plan.codec = codec;
    plan.pixelFormat = pixelFormat;
    plan.width = 48;
    plan.height = 32;
    plan.frames = 1;
    plan.encoderOptions = std::move(options);
    return plan;
}

// Phones store pictures as the sensor saw them and say how to turn them: each
// of the eight orientations comes out as a viewer shows it, in every format
// that carries one.
TEST_F(PictureInput, EveryExifOrientationComesUpright) {
    const fxtest::ClipPlan plan = still("png", "rgba");
    const std::vector<uint8_t> stored = fxtest::clipFrame(plan, 0);
    const Bytes png = picture("plain.png", plan);
    const Bytes jpeg = picture("plain.jpg", still("mjpeg", "yuvj444p", {{"qscale", "1"}, {"qmin", "1"}}));
    const Bytes webp = picture("plain.webp", still("libwebp", "", {{"lossless", "1"}}));
    for (int orientation = 1; orientation <= 8; ++orientation) {
        const Bytes tiff = exifWithOrientation(orientation);
        Bytes exif = {'E', 'x', 'i', 'f', 0, 0};
        exif.insert(exif.end(), tiff.begin(), tiff.end());
        const struct {
            std::string name;
            Bytes bytes;
            double tolerance;
        } inputs[] = {
            {"in.jpg", jpegWithSegment(jpeg, 0xE1, exif), 3.0},
            {"in.png", pngWithChunk(png, "eXIf", tiff), 0.0},
            {"in.webp", webpWithChunk(webp, plan.width, plan.height, "EXIF", 0x08, tiff), 0.0},
        };
        int width = 0, height = 0;
        const std::vector<uint8_t> expected =
            shownUpright(stored, plan.width, plan.height, orientation, &width, &height);
        for (const auto& input : inputs) {
            SCOPED_TRACE(input.name + ", orientation " + std::to_string(orientation));
            const ToolRun run =
                runTool("--warmup 0 --set Mix=0 " + write(input.name, input.bytes) + " " + path("out.png"));
            ASSERT_EQ(run.status, 0) << run.output;
            int outWidth = 0, outHeight = 0;
            const std::vector<uint8_t> out = readOutput(path("out.png"), &outWidth, &outHeight);
            EXPECT_EQ(outWidth, width);
            EXPECT_EQ(outHeight, height);
            EXPECT_LE(meanDifference(out, expected), input.tolerance + 0.5);
        }
    }
}

// An ICC profile for Adobe RGB (1998), made by lcms2: its primaries, D65 white
// and a gamma of 563/256.
Bytes adobeRgbProfile() {
    const cmsCIExyY white = {0.3127, 0.3290, 1.0};
    const cmsCIExyYTRIPLE primaries = {{0.64, 0.33, 1.0}, {0.21, 0.71, 1.0}, {0.15, 0.06, 1.0}};
    cmsToneCurve* gamma = cmsBuildGamma(nullptr, 563.0 / 256.0);
    cmsToneCurve* curves[3] = {gamma, gamma, gamma};
    cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsFreeToneCurve(gamma);
    cmsMLU* description = cmsMLUalloc(nullptr, 1);
    cmsMLUsetASCII(description, "en", "US", "Adobe RGB (1998)");
    cmsWriteTag(profile, cmsSigProfileDescriptionTag, description);
    cmsMLUfree(description);
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(profile, nullptr, &size);
    Bytes bytes(size);
    cmsSaveProfileToMem(profile, bytes.data(), &size);
    cmsCloseProfile(profile);
    return bytes;
}

// The colours of a picture with an Adobe RGB profile come out as sRGB: sRGB's
// pure green, which Adobe RGB stores as about (144, 255, 60), is pure green again.
TEST_F(PictureInput, IccProfilesAreAppliedIntoSrgb) {
    fxtest::ClipPlan plan = still("png", "rgb24");
    plan.solidColour = {144, 255, 60};
    const Bytes png = picture("plain.png", plan);
    fxtest::ClipPlan jpegPlan = still("mjpeg", "yuvj444p", {{"qscale", "1"}, {"qmin", "1"}});
    jpegPlan.solidColour = plan.solidColour;
    const Bytes jpeg = picture("plain.jpg", jpegPlan);
    const Bytes profile = adobeRgbProfile();

    Bytes iccp = {'A', 'd', 'o', 'b', 'e', ' ', 'R', 'G', 'B', 0, 0};  // name, method 0, then zlib
    uLongf packedSize = compressBound(uLong(profile.size()));
    Bytes packed(packedSize);
    ASSERT_EQ(compress(packed.data(), &packedSize, profile.data(), uLong(profile.size())), Z_OK);
    iccp.insert(iccp.end(), packed.begin(), packed.begin() + long(packedSize));
    Bytes app2 = {'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0, 1, 1};  // part 1 of 1
    app2.insert(app2.end(), profile.begin(), profile.end());

    const struct {
        std::string name;
        Bytes bytes;
        int red, green, blue;  // what it shows, within a few levels
    } cases[] = {
        {"tagged.png", pngWithChunk(png, "iCCP", iccp), 0, 255, 0},
        {"tagged.jpg", jpegWithSegment(jpeg, 0xE2, app2), 0, 255, 0},
        {"untagged.png", png, 144, 255, 60},  // no profile: sRGB as stored
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ToolRun run = runTool("--warmup 0 --set Mix=0 " + write(c.name, c.bytes) + " " + path("out.png"));
        ASSERT_EQ(run.status, 0) << run.output;
        int width = 0, height = 0;
        const std::vector<uint8_t> out = readOutput(path("out.png"), &width, &height);
        ASSERT_FALSE(out.empty());
        const size_t middle = (size_t(height / 2) * size_t(width) + size_t(width / 2)) * 4;
        EXPECT_NEAR(out[middle], c.red, 6);
        EXPECT_NEAR(out[middle + 1], c.green, 6);
        EXPECT_NEAR(out[middle + 2], c.blue, 6);
        // And the PNG says so: an sRGB chunk before its pixels.
        const Bytes written = fxtest::readFileBytes(path("out.png"));
        const char srgb[] = "sRGB", pixels[] = "IDAT";
        const auto tag = std::search(written.begin(), written.end(), srgb, srgb + 4);
        EXPECT_LT(tag, std::search(written.begin(), written.end(), pixels, pixels + 4));
    }
}

// WebP, TIFF, BMP and GIF stills are pictures: written to a PNG as they show.
TEST_F(PictureInput, StillsOfEveryKindRenderAsPictures) {
    const struct {
        const char* name;
        fxtest::ClipPlan plan;
        double tolerance;
    } cases[] = {
        {"in.webp", still("libwebp", "", {{"lossless", "1"}}), 0.5},
        {"in.tiff", still("tiff", "rgb24"), 0.5},
        {"in.bmp", still("bmp", "bgr24"), 0.5},
        {"in.gif", still("gif", "rgb8"), 20},  // 3, 3 and 2 bits of a smooth picture
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        picture(c.name, c.plan);
        const ToolRun run = runTool("--warmup 0 --set Mix=0 " + path(c.name) + " " + path("out.png"));
        ASSERT_EQ(run.status, 0) << run.output;
        int width = 0, height = 0;
        const std::vector<uint8_t> out = readOutput(path("out.png"), &width, &height);
        EXPECT_EQ(width, c.plan.width);
        EXPECT_EQ(height, c.plan.height);
        EXPECT_LE(meanDifference(out, fxtest::clipFrame(c.plan, 0)), c.tolerance);
    }
}

// A JPEG far larger than any output is decoded at a smaller DCT scale, so even
// one beyond the sides that are read whole comes in, scaled down to fit.
TEST_F(PictureInput, ALargeJpegIsDecodedScaledDown) {
    fxtest::ClipPlan plan = still("mjpeg", "yuvj420p");
    plan.width = 40000;  // beyond the 16384 read whole; a quarter is 10000
    plan.height = 16;
    picture("wide.jpg", plan);
    const ToolRun run = runTool("--warmup 0 --set Mix=0 " + path("wide.jpg") + " " + path("out.png"));
    ASSERT_EQ(run.status, 0) << run.output;
    int width = 0, height = 0;
    const std::vector<uint8_t> out = readOutput(path("out.png"), &width, &height);
    EXPECT_EQ(width, 8192);
    EXPECT_EQ(height, 3);
    // Still the clip maker's picture: red rises from left to right.
    ASSERT_FALSE(out.empty());
    EXPECT_LT(out[0], 20);
    EXPECT_GT(out[size_t(width - 1) * 4], 235);
}

}  // namespace
