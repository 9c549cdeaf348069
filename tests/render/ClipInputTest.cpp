// fxrender on clips as users bring them, end to end: damaged files, untagged and
// HDR colour, interlaced frames. The inputs are written by the tests through
// FFmpeg's libraries and the outputs are read back through them.
#include "host/common/ImageFile.h"
#include "host/media/VideoSource.h"
#include "tests/media/TestClips.h"
#include "tests/render/ToolRun.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using fxtest::runTool;
using fxtest::ToolRun;

namespace {

// Whole Frame keeps the person analyser out of the way of the frame counts.
const std::string kSteadyLook = "--warmup 0 --set \"Person=Whole Frame\" ";

// The frames FFmpeg's libraries decode from the file's best video stream,
// skipping packets that fail as FFmpeg's own tools skip them; -1 when it cannot
// be opened.
int decodableFrames(const std::string& path) {
    av_log_set_level(AV_LOG_QUIET);  // the damage is expected
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) return -1;
    avformat_find_stream_info(format, nullptr);
    const AVCodec* codec = nullptr;
    const int index = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    AVCodecContext* decoder = index >= 0 ? avcodec_alloc_context3(codec) : nullptr;
    int frames = -1;
    if (decoder && avcodec_parameters_to_context(decoder, format->streams[index]->codecpar) >= 0 &&
        avcodec_open2(decoder, codec, nullptr) >= 0) {
        frames = 0;
        AVPacket* packet = av_packet_alloc();
        AVFrame* frame = av_frame_alloc();
        auto drain = [&] {
            while (avcodec_receive_frame(decoder, frame) >= 0) ++frames;
        };
        while (av_read_frame(format, packet) >= 0) {
            if (packet->stream_index == index) avcodec_send_packet(decoder, packet);
            av_packet_unref(packet);
            drain();
        }
        avcodec_send_packet(decoder, nullptr);
        drain();
        av_frame_free(&frame);
        av_packet_free(&packet);
    }
    avcodec_free_context(&decoder);
    avformat_close_input(&format);
    return frames;
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> found;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        found.push_back(text.substr(start, end - start));
    return found;
}

class ClipInput : public testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("fxrender-input-" + std::to_string(getpid()));
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    std::string path(const std::string& name) const { return (dir / name).string(); }
    std::string make(const std::string& name, const fxtest::ClipPlan& plan) {
        std::string error;
        EXPECT_TRUE(fxtest::writeClip(path(name), plan, &error)) << error;
        return path(name);
    }
    // A copy of the first `keep` (a fraction) of `from`'s bytes, with `noise`
    // random bytes written over it at each of `at` (fractions of its length).
    std::string damaged(const std::string& from, const std::string& name, double keep, std::vector<double> at = {},
                        size_t noise = 0) {
        std::vector<uint8_t> bytes = fxtest::readFileBytes(from);
        bytes.resize(size_t(double(bytes.size()) * keep));
        std::mt19937 random(7);
        for (const double where : at)
            for (size_t i = size_t(where * double(bytes.size())), n = 0; n < noise && i < bytes.size(); ++i, ++n)
                bytes[i] = uint8_t(random());
        std::ofstream(path(name), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return path(name);
    }

    fs::path dir;
};

// A download cut short, or bytes spoilt mid-file: what decodes is rendered, and
// one line says how many frames were lost and where.
TEST_F(ClipInput, DamagedClipsRenderWhatDecodes) {
    fxtest::ClipPlan plan;
    plan.codec = "libx264";
    plan.pixelFormat = "yuv420p";
    plan.frames = 200;
    plan.muxerOptions = {{"movflags", "+faststart"}};  // the index first, as a download has it
    const std::string whole = make("whole.mp4", plan);
    const std::string inputs[] = {
        damaged(whole, "cut.mp4", 0.5),
        damaged(whole, "spoilt.mp4", 1.0, {0.3, 0.6}, 3000),
    };
    for (const std::string& input : inputs) {
        SCOPED_TRACE(input);
        const int decodable = decodableFrames(input);
        ASSERT_GT(decodable, 0);
        ASSERT_LT(decodable, 200);
        const ToolRun run = runTool(kSteadyLook + input + " " + path("out.mov"));
        ASSERT_EQ(run.status, 0) << run.output;
        EXPECT_EQ(decodableFrames(path("out.mov")), decodable) << run.output;
        const std::string lost = std::to_string(200 - decodable) + " frames did not decode and were skipped (at ";
        const std::vector<std::string> said = lines(run.output);
        EXPECT_EQ(std::count_if(said.begin(), said.end(),
                                [&](const std::string& line) { return line.find(lost) != std::string::npos; }),
                  1)
            << run.output;
        fs::remove(path("out.mov"));
    }
}

// Only a clip of which not one frame decodes is an error, in one line.
TEST_F(ClipInput, AClipOfWhichNoFrameDecodesFails) {
    fxtest::ClipPlan plan;
    plan.codec = "libx264";
    plan.pixelFormat = "yuv420p";
    plan.frames = 20;
    plan.muxerOptions = {{"movflags", "+faststart"}};
    const std::string whole = make("whole.mp4", plan);
    // The index stays whole; every byte of the pictures after it is noise.
    std::vector<uint8_t> bytes = fxtest::readFileBytes(whole);
    const auto mdat = std::search(bytes.begin(), bytes.end(), std::begin("mdat"), std::end("mdat") - 1);
    ASSERT_NE(mdat, bytes.end());
    std::mt19937 random(3);
    for (auto byte = mdat + 4; byte != bytes.end(); ++byte) *byte = uint8_t(random());
    std::ofstream(path("noise.mp4"), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    ASSERT_EQ(decodableFrames(path("noise.mp4")), 0);
    const ToolRun run = runTool(kSteadyLook + path("noise.mp4") + " " + path("out.mov"));
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find("no frame of '" + path("noise.mp4") + "' can be decoded"), std::string::npos)
        << run.output;
    EXPECT_EQ(lines(run.output).size(), 1u) << run.output;
    EXPECT_FALSE(fs::exists(path("out.mov")));
}

}  // namespace

namespace {

// The mean difference, over every channel but alpha, of the picture at `path`
// (a PNG, or a clip's first frame as FFmpeg reads it) from the plan's first frame.
double differenceFromFirstFrame(const std::string& path, const fxtest::ClipPlan& plan) {
    std::vector<uint8_t> rgba;  // straight, top row first
    fxhost::Image image;
    std::string error;
    if (fxhost::looksLikePicture(path)) {
        if (!fxhost::loadImage(path, &image, &error)) return 1000;
        rgba.resize(image.rgba.size());
        for (int y = 0; y < image.height; ++y)  // opaque: premultiplied is straight
            std::copy_n(&image.rgba[size_t(image.height - 1 - y) * size_t(image.width) * 4], size_t(image.width) * 4,
                        &rgba[size_t(y) * size_t(image.width) * 4]);
    } else {
        fxmedia::VideoSource source;
        fxmedia::VideoFrame frame;
        if (!source.openFile(path, &error) || !source.read(&frame, &error)) return 1000;
        rgba = frame.rgba;
    }
    const std::vector<uint8_t> expected = fxtest::clipFrame(plan, 0);
    if (rgba.size() != expected.size()) return 1000;
    double sum = 0;
    for (size_t i = 0; i < rgba.size(); ++i)
        if (i % 4 != 3) sum += std::abs(int(rgba[i]) - int(expected[i]));
    return sum / double(rgba.size() / 4 * 3);
}

// A clip that does not say which matrix its YUV uses is read as players read it
// (BT.709 from HD sizes on, BT.601 below); one that says is read as it says.
TEST_F(ClipInput, ColoursAreReadAsTheClipMeansThem) {
    const struct {
        const char* name;
        int width, height;
        int matrix;
        bool tagged;
        const char* output;
    } cases[] = {
        {"untagged HD", 1280, 720, AVCOL_SPC_BT709, false, "seq-%d.png"},
        {"untagged HD into H.264", 1280, 720, AVCOL_SPC_BT709, false, "out.mp4"},
        {"untagged SD", 640, 480, AVCOL_SPC_SMPTE170M, false, "seq-%d.png"},
        {"tagged BT.601 at HD", 1280, 720, AVCOL_SPC_SMPTE170M, true, "seq-%d.png"},
        {"tagged BT.709 at SD", 640, 480, AVCOL_SPC_BT709, true, "seq-%d.png"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fxtest::ClipPlan plan;
        plan.codec = "libx264";
        plan.pixelFormat = "yuv444p";  // no chroma shared between pixels: only the matrix can differ
        plan.encoderOptions = {{"qp", "0"}};
        plan.width = c.width;
        plan.height = c.height;
        plan.frames = 1;
        plan.yuvMatrix = c.matrix;
        plan.tagged = c.tagged;
        const std::string input = make("in.mkv", plan);
        const std::string output = path(c.output);
        const ToolRun run = runTool("--warmup 0 --quiet --set Mix=0 " + input + " " + output);
        ASSERT_EQ(run.status, 0) << run.output;
        const std::string first = std::string(c.output) == "seq-%d.png" ? path("seq-1.png") : output;
        EXPECT_LT(differenceFromFirstFrame(first, plan), std::string(c.output) == "out.mp4" ? 2.5 : 1.0);
        fs::remove(first);
    }
}

}  // namespace

namespace {

// A frame as straight RGBA, top row first.
struct Picture {
    int width = 0, height = 0;
    std::vector<uint8_t> rgba;
    int at(int x, int y, int channel) const {
        return rgba[(size_t(y) * size_t(width) + size_t(x)) * 4 + size_t(channel)];
    }
};

// Frame `index` of a clip (or a PNG) as FFmpeg reads it, its fields as stored.
Picture frameOf(const std::string& path, int index = 0) {
    Picture picture;
    fxmedia::VideoSource source;
    fxmedia::VideoFrame frame;
    std::string error;
    if (!source.openFile(path, &error)) return picture;
    source.setDeinterlace(false);
    for (int i = 0; i <= index; ++i)
        if (!source.read(&frame, &error)) return picture;
    picture.width = frame.width;
    picture.height = frame.height;
    picture.rgba = frame.rgba;
    return picture;
}

// How far, on average, a row's red is from the row below it: combing shows as
// a large figure, a whole frame of the clip's smooth picture as a small one.
double combing(const Picture& picture) {
    double sum = 0;
    for (int y = 0; y + 1 < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x) sum += std::abs(picture.at(x, y, 0) - picture.at(x, y + 1, 0));
    return picture.height > 1 ? sum / double((picture.height - 1) * picture.width) : 1000;
}

// Interlaced clips (H.264 in MP4, MPEG-2 in a transport stream) come out as
// whole frames at their frame rate, with one line saying so; --no-deinterlace
// keeps the fields as they were.
TEST_F(ClipInput, InterlacedFieldsAreMadeIntoWholeFrames) {
    const struct {
        const char* name;
        const char* codec;
    } inputs[] = {{"in.mp4", "libx264"}, {"in.ts", "mpeg2video"}};
    for (const auto& i : inputs) {
        SCOPED_TRACE(i.name);
        fxtest::ClipPlan plan;
        plan.codec = i.codec;
        plan.pixelFormat = "yuv420p";
        plan.frames = 4;
        plan.interlaced = true;
        plan.encoderOptions = {{"qscale", "1"}, {"qmin", "1"}, {"qp", "0"}};
        const std::string input = make(i.name, plan);
        ASSERT_GT(combing(frameOf(input, 1)), 60) << "the input's second frame has no combing to remove";

        const ToolRun run = runTool(kSteadyLook + "--set Mix=0 " + input + " " + path("out-%d.png"));
        ASSERT_EQ(run.status, 0) << run.output;
        EXPECT_NE(run.output.find("is interlaced: its fields were made into whole frames (bwdif, 25 fps)"),
                  std::string::npos)
            << run.output;
        EXPECT_TRUE(fs::exists(path("out-4.png")));
        EXPECT_LT(combing(frameOf(path("out-2.png"))), 20);

        const ToolRun kept = runTool(kSteadyLook + "--set Mix=0 --no-deinterlace " + input + " " + path("kept-%d.png"));
        ASSERT_EQ(kept.status, 0) << kept.output;
        EXPECT_EQ(kept.output.find("interlaced"), std::string::npos) << kept.output;
        EXPECT_GT(combing(frameOf(path("kept-2.png"))), 60);
    }
}

}  // namespace

namespace {

// HDR clips (10-bit HEVC, PQ or HLG) come out tone-mapped to SDR BT.709, with
// one line saying so: not their code values shown as if they were SDR (as the
// same clip tagged SDR comes out), and still in order from dark to bright.
TEST_F(ClipInput, HdrIsToneMappedToSdr) {
    const struct {
        const char* name;
        int transfer;
        const char* note;
    } cases[] = {
        {"pq.mkv", AVCOL_TRC_SMPTE2084, "is HDR (PQ): it was tone-mapped to SDR BT.709"},
        {"hlg.mkv", AVCOL_TRC_ARIB_STD_B67, "is HDR (HLG): it was tone-mapped to SDR BT.709"},
        {"sdr.mkv", AVCOL_TRC_BT709, nullptr},
    };
    std::vector<Picture> outputs;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fxtest::ClipPlan plan;
        plan.codec = "libx265";
        plan.pixelFormat = "yuv420p10le";
        plan.encoderOptions = {{"x265-params", "lossless=1:log-level=error"}};
        plan.frames = 2;
        plan.yuvMatrix = AVCOL_SPC_BT2020_NCL;
        plan.tagged = true;
        plan.primaries = AVCOL_PRI_BT2020;
        plan.transfer = c.transfer;
        const std::string input = make(c.name, plan);
        const std::string output = path(std::string(c.name) + "-%d.png");
        const ToolRun run = runTool(kSteadyLook + "--set Mix=0 " + input + " " + output);
        ASSERT_EQ(run.status, 0) << run.output;
        EXPECT_EQ(run.output.find("HDR") != std::string::npos, c.note != nullptr) << run.output;
        if (c.note) {
            EXPECT_NE(run.output.find(c.note), std::string::npos) << run.output;
        }
        outputs.push_back(frameOf(path(std::string(c.name) + "-1.png")));
        const Picture& out = outputs.back();
        ASSERT_EQ(out.width, plan.width);
        const int row = plan.height / 2;
        EXPECT_LT(out.at(0, row, 0), 8) << "black is no longer black";
        for (int x = 1; x < out.width; ++x) EXPECT_GE(out.at(x, row, 0) + 1, out.at(x - 1, row, 0)) << x;
        EXPECT_GT(out.at(out.width - 1, row, 0), out.at(0, row, 0) + 100) << "the ramp is gone";
    }
    const auto difference = [](const Picture& a, const Picture& b) {
        double sum = 0;
        for (size_t i = 0; i < a.rgba.size(); ++i) sum += std::abs(int(a.rgba[i]) - int(b.rgba[i]));
        return sum / double(a.rgba.size());
    };
    EXPECT_GT(difference(outputs[0], outputs[2]), 10) << "PQ came out as its code values";
    EXPECT_GT(difference(outputs[1], outputs[2]), 5) << "HLG came out as its code values";
}

}  // namespace
