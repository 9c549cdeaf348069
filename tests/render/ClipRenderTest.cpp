// fxrender on clips, end to end: the tool loads the real plugin, plays small clips
// that the tests write through it, and the outputs are read back through FFmpeg.
#include "host/common/ImageFile.h"
#include "host/media/VideoSource.h"
#include "host/render/ClipRender.h"
#include "tests/fx/Eventually.h"
#include "tests/media/TestClips.h"
#include "tests/render/ClipFolder.h"
#include "tests/render/ToolRun.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

namespace fs = std::filesystem;
using fxtest::runTool;
using fxtest::ToolRun;

namespace {

// Whole Frame keeps the person analyser out, so every frame depends only on its
// input; Transparent bright areas give the output alpha to keep.
const std::string kSteadyLook = "--warmup 0 --set \"Person=Whole Frame\" --set \"Bright Area=Transparent\" ";

fxtest::ClipPlan clip(int frames, const char* audioCodec = "") {
    fxtest::ClipPlan plan;
    plan.codec = "png";
    plan.pixelFormat = "rgba";
    plan.frames = frames;
    plan.audioCodec = audioCodec;
    return plan;
}

struct Decoded {
    fxmedia::VideoInfo info;
    std::vector<fxmedia::VideoFrame> frames;
    std::string error;
};

Decoded decode(const std::string& path) {
    Decoded decoded;
    fxmedia::VideoSource source;
    if (!source.openFile(path, &decoded.error)) return decoded;
    decoded.info = source.info();
    fxmedia::VideoFrame frame;
    while (source.read(&frame, &decoded.error)) decoded.frames.push_back(frame);
    return decoded;
}

// The PNG sequence as straight RGBA, top row first, like decoded frames.
std::vector<uint8_t> straightPicture(const std::string& path) {
    fxhost::Image image;
    std::string error;
    if (!fxhost::loadImage(path, &image, &error)) return {};
    std::vector<uint8_t> rgba(image.rgba.size());
    const size_t row = size_t(image.width) * 4;
    for (int y = 0; y < image.height; ++y) {
        const uint8_t* from = &image.rgba[size_t(image.height - 1 - y) * row];
        uint8_t* to = &rgba[size_t(y) * row];
        for (size_t x = 0; x < row; x += 4) {
            const uint8_t alpha = from[x + 3];
            for (int c = 0; c < 3; ++c)
                to[x + c] = alpha ? uint8_t(std::min(255, (from[x + c] * 255 + alpha / 2) / alpha)) : 0;
            to[x + 3] = alpha;
        }
    }
    return rgba;
}

// Mean absolute difference of one channel (0..3), or of colour weighted by alpha
// (channel -1: what the picture looks like over black).
double meanDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int channel) {
    if (a.size() != b.size() || a.empty()) return 1000;
    double sum = 0;
    for (size_t i = 0; i < a.size(); i += 4) {
        if (channel >= 0) {
            sum += std::abs(int(a[i + size_t(channel)]) - int(b[i + size_t(channel)]));
        } else {
            for (size_t c = 0; c < 3; ++c) sum += std::abs(a[i + c] * a[i + 3] - b[i + c] * b[i + 3]) / 255.0 / 3;
        }
    }
    return sum / double(a.size() / 4);
}

// Every packet's bytes of the streams of one type, in file order; `tag`, if
// given, the last such stream's codec tag.
std::vector<std::vector<uint8_t>> streamPackets(const std::string& path, AVMediaType type, uint32_t* tag = nullptr) {
    std::vector<std::vector<uint8_t>> packets;
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) return packets;
    avformat_find_stream_info(format, nullptr);
    for (unsigned i = 0; i < format->nb_streams; ++i)
        if (tag && format->streams[i]->codecpar->codec_type == type) *tag = format->streams[i]->codecpar->codec_tag;
    AVPacket* packet = av_packet_alloc();
    while (av_read_frame(format, packet) >= 0) {
        if (format->streams[packet->stream_index]->codecpar->codec_type == type)
            packets.emplace_back(packet->data, packet->data + packet->size);
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avformat_close_input(&format);
    return packets;
}

std::vector<std::vector<uint8_t>> audioPackets(const std::string& path) {
    return streamPackets(path, AVMEDIA_TYPE_AUDIO);
}

// The texture formats (the low half of each texture section's type) of a HAP
// frame and the chunks each is split into.
std::vector<std::pair<int, int>> hapTextures(const std::vector<uint8_t>& frame) {
    std::vector<std::pair<int, int>> textures;
    const auto size = [&](size_t at) {
        return size_t(frame[at]) | size_t(frame[at + 1]) << 8 | size_t(frame[at + 2]) << 16;
    };
    const auto texture = [&](size_t at) {
        const bool longHeader = size(at) == 0;
        const int type = frame[at + 3];
        // Chunked: the decode instructions, then the compressor table with a byte for each chunk.
        const int chunks = (type & 0xF0) == 0xC0 ? int(size(at + (longHeader ? 8 : 4) + 4)) : 1;
        textures.push_back({type & 0x0F, chunks});
        return at + (longHeader ? 8 : 4) +
               (longHeader ? size_t(frame[at + 4]) | size_t(frame[at + 5]) << 8 | size_t(frame[at + 6]) << 16 |
                                 size_t(frame[at + 7]) << 24
                           : size(at));
    };
    if (frame.size() < 8) return textures;
    if ((frame[3] & 0x0F) != 0x0D) {
        texture(0);
        return textures;
    }
    const size_t second = texture(4);  // two textures: colour, then alpha, with headers of 4 bytes
    if (second + 8 <= frame.size()) texture(second);
    return textures;
}

// When a file's first picture and each sound packet start, in seconds of its timeline.
struct StreamTimes {
    double firstVideo = NAN;
    std::vector<double> audio;
};

StreamTimes streamTimes(const std::string& path) {
    StreamTimes times;
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) return times;
    avformat_find_stream_info(format, nullptr);
    AVPacket* packet = av_packet_alloc();
    while (av_read_frame(format, packet) >= 0) {
        const AVStream* stream = format->streams[packet->stream_index];
        if (packet->pts != AV_NOPTS_VALUE) {
            const double seconds = double(packet->pts) * av_q2d(stream->time_base);
            if (stream->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) times.audio.push_back(seconds);
            if (stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !(times.firstVideo <= seconds))
                times.firstVideo = seconds;
        }
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avformat_close_input(&format);
    return times;
}

// The samples of 16-bit PCM sound, interleaved, in file order.
std::vector<int16_t> audioSamples(const std::string& path) {
    std::vector<int16_t> samples;
    for (const auto& packet : audioPackets(path)) {
        const size_t at = samples.size();
        samples.resize(at + packet.size() / 2);
        std::memcpy(samples.data() + at, packet.data(), packet.size() / 2 * 2);
    }
    return samples;
}

class ClipRender : public fxtest::ClipFolder {
protected:
    ClipRender() : ClipFolder("clip") {}
};

TEST_F(ClipRender, EveryFormatKeepsFramesRateTimesAndAlpha) {
    const fxtest::ClipPlan plan = clip(8);
    const std::string input = make("in.mov", plan);
    // The lossless reference: the PNG sequence.
    ToolRun sequence = runTool(kSteadyLook + input + " " + path("seq-%02d.png"));
    ASSERT_EQ(sequence.status, 0) << sequence.output;
    std::vector<std::vector<uint8_t>> reference;
    for (int i = 1; i <= plan.frames; ++i) {
        reference.push_back(
            straightPicture(path("seq-" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ".png")));
        ASSERT_EQ(reference.back().size(), size_t(plan.width) * plan.height * 4) << "frame " << i;
    }
    EXPECT_FALSE(fs::exists(path("seq-09.png")));
    size_t transparent = 0;
    for (size_t i = 3; i < reference[0].size(); i += 4) transparent += reference[0][i] < 128;
    ASSERT_GT(transparent, 0u) << "the look leaves transparent parts";

    // The first frame is what fxrender makes of the same picture.
    fxhost::Image firstFrame{plan.width, plan.height, std::vector<uint8_t>(reference[0].size())};
    const std::vector<uint8_t> straight = fxtest::clipFrame(plan, 0);
    for (int y = 0; y < plan.height; ++y)
        std::copy_n(&straight[size_t(plan.height - 1 - y) * plan.width * 4], plan.width * 4,
                    &firstFrame.rgba[size_t(y) * plan.width * 4]);  // opaque: no premultiplying needed
    std::string error;
    ASSERT_TRUE(fxhost::writePng(path("first.png"), firstFrame, &error)) << error;
    ToolRun picture = runTool(kSteadyLook + path("first.png") + " " + path("picture.png"));
    ASSERT_EQ(picture.status, 0) << picture.output;
    EXPECT_EQ(straightPicture(path("picture.png")), reference[0]) << "the clip's first frame differs from the picture";

    const struct {
        const char* name;
        const char* codec;
        bool alpha;
        double alphaError, colourError;  // mean per pixel
        const char* summary;             // what the file reads back as
    } outputs[] = {
        {"hap.mov", "", true, 2, 6, "HAP Alpha 64x48 25/1, 8 frames, alpha yes"},
        {"hapq.mov", "--codec hapq", false, 0, 6, "HAP Q 64x48 25/1, 8 frames, alpha no"},
        {"hapqa.mov", "--codec hapqa --chunks 3", true, 2, 6, "HAP Q Alpha 64x48 25/1, 8 frames, alpha yes"},
        {"prores.mov", "--codec prores", true, 1, 2, "ProRes 4444 64x48 25/1, 8 frames, alpha yes"},
        {"h264.mp4", "", false, 0, 6, "H.264 64x48 25/1, 8 frames, alpha no"},
        {"lossless.mp4", "--crf 0", false, 0, 6, "H.264 64x48 25/1, 8 frames, alpha no"},
    };
    for (const auto& o : outputs) {
        SCOPED_TRACE(o.name);
        ToolRun run = runTool(kSteadyLook + o.codec + " " + input + " " + path(o.name));
        ASSERT_EQ(run.status, 0) << run.output;
        EXPECT_EQ(run.output.find("holds no alpha") != std::string::npos, !o.alpha)
            << "notes dropped alpha: " << run.output;
        EXPECT_NE(run.output.find(path(o.name) + ": " + o.summary + ", in "), std::string::npos) << run.output;
        const Decoded out = decode(path(o.name));
        ASSERT_EQ(out.error, "");
        EXPECT_EQ(out.info.hasAlpha, o.alpha);
        EXPECT_DOUBLE_EQ(out.info.framesPerSecond, plan.rate);
        EXPECT_NEAR(out.info.durationSeconds, double(plan.frames) / plan.rate, 1e-3);
        ASSERT_EQ(out.frames.size(), size_t(plan.frames));
        for (int i = 0; i < plan.frames; ++i) {
            const fxmedia::VideoFrame& frame = out.frames[size_t(i)];
            EXPECT_NEAR(frame.seconds, double(i) / plan.rate, 1e-3) << "frame " << i;
            if (o.alpha) {
                EXPECT_LE(meanDifference(frame.rgba, reference[size_t(i)], 3), o.alphaError) << "frame " << i;
            }
            EXPECT_LE(meanDifference(frame.rgba, reference[size_t(i)], -1), o.colourError) << "frame " << i;
        }
    }
}

// Each HAP variant under its own tag, its frames in the chunks asked for (as many
// as hold whole blocks alike: 64x48 is 192 blocks) or, by default, one for a frame
// this small; HAP Q Alpha's frames hold the colour texture, then the alpha one.
TEST_F(ClipRender, HapFramesAreTaggedAndChunked) {
    const std::string input = make("in.mov", clip(2));
    const struct {
        const char* options;
        uint32_t tag;
        std::vector<std::pair<int, int>> textures;  // format, chunks
    } cases[] = {
        {"--codec hap --chunks 5", MKTAG('H', 'a', 'p', '5'), {{0xE, 4}}},
        {"--codec hapq", MKTAG('H', 'a', 'p', 'Y'), {{0xF, 1}}},
        {"--codec hapqa --chunks 3", MKTAG('H', 'a', 'p', 'M'), {{0xF, 3}, {0x1, 3}}},
        {"--codec hapqa --chunks 64", MKTAG('H', 'a', 'p', 'M'), {{0xF, 64}, {0x1, 64}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        ToolRun run = runTool(kSteadyLook + c.options + " " + input + " " + path("out.mov"));
        ASSERT_EQ(run.status, 0) << run.output;
        uint32_t tag = 0;
        const auto packets = streamPackets(path("out.mov"), AVMEDIA_TYPE_VIDEO, &tag);
        EXPECT_EQ(tag, c.tag);
        ASSERT_EQ(packets.size(), 2u);
        for (const auto& packet : packets) EXPECT_EQ(hapTextures(packet), c.textures);
    }
}

// A clip's own alpha reaches the plugin and, passed through ("Mix" 0), comes back
// out in every format that keeps alpha.
// An anamorphic clip (pixels twice as wide as high): a clip output keeps the
// pixel shape in its metadata; a PNG sequence, which cannot, gets square pixels
// and one note.
TEST_F(ClipRender, PixelShapeIsKept) {
    fxtest::ClipPlan plan = clip(3);
    plan.width = 32;
    plan.height = 24;
    plan.pixelWidth = 2;
    const std::string input = make("wide.mov", plan);
    ToolRun run = runTool(kSteadyLook + input + " " + path("out.mov"));
    ASSERT_EQ(run.status, 0) << run.output;
    fxmedia::VideoSource source;
    std::string error;
    ASSERT_TRUE(source.openFile(path("out.mov"), &error)) << error;
    EXPECT_EQ(source.info().width, 32);
    fxmedia::VideoSource original;
    ASSERT_TRUE(original.openFile(input, &error)) << error;
    EXPECT_EQ(original.info().sampleAspectNumerator, 2) << "the test clip";
    EXPECT_EQ(source.info().sampleAspectNumerator, 2);
    EXPECT_EQ(source.info().sampleAspectDenominator, 1);

    run = runTool(kSteadyLook + input + " " + path("seq-%d.png"));
    ASSERT_EQ(run.status, 0) << run.output;
    const std::string note = "resampled to square pixels (64x24)";
    EXPECT_NE(run.output.find(note), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find(note), run.output.rfind(note)) << "once";
    fxhost::Image frame;
    ASSERT_TRUE(fxhost::loadImage(path("seq-1.png"), &frame, &error)) << error;
    EXPECT_EQ(frame.width, 64);
    EXPECT_EQ(frame.height, 24);
}

// VP9 in WebM carries its alpha beside the picture, as browsers and editors
// export transparent clips: it reaches the output.
TEST_F(ClipRender, WebmAlphaComesThrough) {
    fxtest::ClipPlan plan = clip(3);
    plan.codec = "libvpx-vp9";
    plan.pixelFormat = "yuva420p";
    plan.alpha = true;
    const std::string input = make("alpha.webm", plan);
    ToolRun run = runTool("--warmup 0 --set Mix=0 " + input + " " + path("seq-%d.png"));
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output.find("alpha"), std::string::npos) << "no warning: " << run.output;
    for (int i = 1; i <= plan.frames; ++i) {
        const std::vector<uint8_t> frame = straightPicture(path("seq-" + std::to_string(i) + ".png"));
        EXPECT_LE(meanDifference(frame, fxtest::clipFrame(plan, i - 1), 3), 3.0) << "alpha of frame " << i;
    }
}

TEST_F(ClipRender, InputAlphaComesThrough) {
    fxtest::ClipPlan plan = clip(3);
    plan.alpha = true;
    const std::string input = make("alpha.mov", plan);
    const struct {
        const char* name;
        const char* codec;
        double alphaError, colourError;  // mean per pixel
    } outputs[] = {
        {"seq-%d.png", "", 0, 0.5},  // premultiplied on the way: colour rounds where alpha is low
        {"hap.mov", "", 2, 6},
        {"hapqa.mov", "--codec hapqa", 2, 6},
        {"prores.mov", "--codec prores", 1, 2},
    };
    for (const auto& o : outputs) {
        SCOPED_TRACE(o.name);
        ToolRun run = runTool("--warmup 0 --set Mix=0 " + std::string(o.codec) + " " + input + " " + path(o.name));
        ASSERT_EQ(run.status, 0) << run.output;
        std::vector<std::vector<uint8_t>> frames;
        if (std::string(o.name).find('%') != std::string::npos) {
            for (int i = 1; i <= plan.frames; ++i)
                frames.push_back(straightPicture(path("seq-" + std::to_string(i) + ".png")));
        } else {
            const Decoded out = decode(path(o.name));
            EXPECT_TRUE(out.info.hasAlpha);
            for (const fxmedia::VideoFrame& frame : out.frames) frames.push_back(frame.rgba);
        }
        ASSERT_EQ(frames.size(), size_t(plan.frames));
        for (int i = 0; i < plan.frames; ++i) {
            const std::vector<uint8_t> expected = fxtest::clipFrame(plan, i);
            EXPECT_LE(meanDifference(frames[size_t(i)], expected, 3), o.alphaError) << "frame " << i;
            EXPECT_LE(meanDifference(frames[size_t(i)], expected, -1), o.colourError) << "frame " << i;
        }
    }
}

TEST_F(ClipRender, SoundIsCopiedBitForBit) {
    const struct {
        const char* input;
        const char* audio;
        const char* output;
    } cases[] = {
        {"pcm.mov", "pcm_s16le", "out.mov"},
        {"aac.mp4", "aac", "out.mp4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        const std::string input = make(c.input, clip(6, c.audio));
        ToolRun run = runTool("--warmup 0 " + input + " " + path(c.output));
        ASSERT_EQ(run.status, 0) << run.output;
        EXPECT_NE(run.output.find("1 sound stream"), std::string::npos) << run.output;
        const auto original = audioPackets(input);
        ASSERT_FALSE(original.empty());
        EXPECT_EQ(audioPackets(path(c.output)), original);
    }
}

TEST_F(ClipRender, RendersThePartAsked) {
    // Mix 0 passes the input through unchanged: each output frame shows which input frame it was.
    const fxtest::ClipPlan plan = clip(20, "pcm_s16le");
    const std::string input = make("in.mov", plan);
    const struct {
        const char* options;
        int first, count;
    } cases[] = {
        {"--start 200ms --duration 400ms", 5, 10}, {"--frames 3", 0, 3},
        {"--start 0.2 --frames 4", 5, 4},          {"--start 0.6", 15, 5},
        {"--warmup 300ms --frames 2", 0, 2},  // the warm-up shows the first frame, unwritten
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        fs::remove(path("out.mov"));
        ToolRun run = runTool("--warmup 0 --set Mix=0 " + std::string(c.options) + " " + input + " " + path("out.mov"));
        ASSERT_EQ(run.status, 0) << run.output;
        const Decoded out = decode(path("out.mov"));
        ASSERT_EQ(out.frames.size(), size_t(c.count)) << out.error;
        for (int i = 0; i < c.count; ++i) {
            EXPECT_NEAR(out.frames[size_t(i)].seconds, double(i) / plan.rate, 1e-3) << "starts at zero";
            EXPECT_LE(meanDifference(out.frames[size_t(i)].rgba, fxtest::clipFrame(plan, c.first + i), -1), 4)
                << "frame " << i << " is input frame " << c.first + i;
        }
        // The sound of that part only: 48000 stereo 16-bit samples a second; whole
        // packets are copied, so a part packet may stand out at either end.
        size_t bytes = 0;
        for (const auto& packet : audioPackets(path("out.mov"))) bytes += packet.size();
        const double seconds = double(bytes) / (48000 * 4);
        EXPECT_NEAR(seconds, double(c.count) / plan.rate, 2 * 1024.0 / 48000 + 1e-3);
    }
}

// A clip whose picture starts later than its sound (as MPEG-TS and camera files
// start, or sound that runs ahead): the output starts with the picture, and the
// sound that played with that picture plays with it still.
TEST_F(ClipRender, SoundStaysWithThePictureWhateverTheirStarts) {
    const struct {
        const char* input;
        int64_t firstFrame;  // in frames of 1/25 s
    } cases[] = {
        {"late.mkv", 37},  // the picture 1.48 s after the sound
        {"late.mov", 2},   // 80 ms, as an ordinary phone file
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        fxtest::ClipPlan plan = clip(10, "pcm_s16le");
        for (int i = 0; i < plan.frames; ++i) plan.timestamps.push_back(c.firstFrame + i);
        const std::string input = make(c.input, plan);
        fs::remove(path("out.mov"));
        ToolRun run = runTool(kSteadyLook + input + " " + path("out.mov"));
        ASSERT_EQ(run.status, 0) << run.output;
        const double pictureStart = double(c.firstFrame) / plan.rate;
        const StreamTimes in = streamTimes(input), out = streamTimes(path("out.mov"));
        ASSERT_NEAR(in.firstVideo, pictureStart, 1e-3);
        ASSERT_FALSE(out.audio.empty());
        // 48000 stereo 16-bit samples a second, copied in whole packets.
        const double packetSeconds = 1024.0 / 48000;
        const double soundStart = out.audio.front() - out.firstVideo;
        EXPECT_NEAR(soundStart, 0.0, packetSeconds + 1e-3) << "the sound starts with the picture";
        // The first sound sample of the output is the input's at the same time
        // against the picture: a 440 Hz tone whose phase tells the time.
        const std::vector<int16_t> inSamples = audioSamples(input), outSamples = audioSamples(path("out.mov"));
        const size_t at = size_t(std::llround((soundStart + pictureStart - in.audio.front()) * 48000)) * 2;
        ASSERT_GT(inSamples.size(), at + 2000);
        ASSERT_GT(outSamples.size(), 2000u);
        size_t differing = 0;
        for (size_t i = 0; i < 2000; ++i) differing += inSamples[at + i] != outSamples[i];
        EXPECT_EQ(differing, 0u) << "the sound at the picture's start";
    }
}

TEST_F(ClipRender, VariableFrameTimesAreKept) {
    fxtest::ClipPlan plan = clip(5);
    plan.timestamps = {0, 1, 3, 7, 8};
    const std::string input = make("variable.mkv", plan);
    for (const char* output : {"out.mov", "out.mp4"}) {
        SCOPED_TRACE(output);
        ToolRun run = runTool("--warmup 0 " + input + " " + path(output));
        ASSERT_EQ(run.status, 0) << run.output;
        const Decoded out = decode(path(output));
        ASSERT_EQ(out.frames.size(), plan.timestamps.size()) << out.error;
        for (size_t i = 0; i < plan.timestamps.size(); ++i)
            EXPECT_NEAR(out.frames[i].seconds, double(plan.timestamps[i]) / plan.rate, 1e-3) << "frame " << i;
    }
}

// However fast the machine, frames reach the plugin no faster than the clip plays.
// Exact frames, the default: the person analysis of each frame is part of it,
// so two renders of one clip are the same file, byte for byte, as fast as the
// machine goes (the clip lasts 2 s; no pacing holds it to that).
TEST_F(ClipRender, TwoExactRendersOfAClipAreTheSame) {
    fxtest::ClipPlan plan = clip(50);
    plan.width = 96;
    plan.height = 64;
    const std::string input = make("moving.mkv", plan);
    for (const char* output : {"out.mov", "seq-%02d.png"}) {
        SCOPED_TRACE(output);
        std::vector<std::vector<uint8_t>> renders;
        for (const char* run : {"a-", "b-"}) {
            const std::string name = path(std::string(run) + output);
            ToolRun rendered = runTool("--set \"Bright Area=Transparent\" " + input + " " + name);
            ASSERT_EQ(rendered.status, 0) << rendered.output;
            std::vector<uint8_t> bytes;
            if (std::string(output).find('%') == std::string::npos) {
                bytes = fxtest::readFileBytes(name);
            } else {
                for (int i = 1; i <= plan.frames; ++i) {
                    char file[32];
                    std::snprintf(file, sizeof file, "%sseq-%02d.png", run, i);
                    const std::vector<uint8_t> frame = fxtest::readFileBytes(path(file));
                    ASSERT_FALSE(frame.empty()) << file;
                    bytes.insert(bytes.end(), frame.begin(), frame.end());
                }
            }
            ASSERT_FALSE(bytes.empty());
            renders.push_back(std::move(bytes));
        }
        EXPECT_TRUE(renders[0] == renders[1]);
    }
}

// Decoding and encoding on threads of their own, overlapped with the drawing,
// give the bytes that the render one frame at a time gives: the frames in their
// order, each drawn with its own analysis. (Not H.264: x264 here writes other
// bytes for the same frames from one serial render to the next.)
TEST_F(ClipRender, ThePipelinedRenderWritesWhatTheSerialRenderWrites) {
    fxtest::ClipPlan plan = clip(30);
    plan.width = 96;
    plan.height = 64;
    const std::string input = make("moving.mkv", plan);
    const struct {
        const char* output;
        const char* codec;
        fxhost::Settings settings;
    } cases[] = {{"hap.mov", "", {{"Bright Area", "Transparent"}}},
                 {"prores.mov", "prores", {{"Bright Area", "Transparent"}}}};
    for (const auto& test : cases) {
        SCOPED_TRACE(test.output);
        fxhost::OutputFormat format;
        std::string error;
        ASSERT_TRUE(fxhost::chooseOutputFormat(test.output, test.codec, &format, &error)) << error;
        std::vector<std::vector<uint8_t>> renders;
        for (const bool serial : {true, false}) {
            fxhost::ClipRender how;
            how.serial = serial;
            fxhost::ClipSummary summary;
            const std::string name = path(std::string(serial ? "serial-" : "pipelined-") + test.output);
            ASSERT_TRUE(fxhost::renderClip({PRODUCT_PLUGIN, test.settings, input, name, format}, how, &summary, &error))
                << error;
            EXPECT_EQ(summary.frames, plan.frames);
            renders.push_back(fxtest::readFileBytes(name));
            ASSERT_FALSE(renders.back().empty());
        }
        EXPECT_TRUE(renders[0] == renders[1]);
    }
}

TEST_F(ClipRender, LiveFramesAreHandedOverNoFasterThanTheClipPlays) {
    fxtest::ClipPlan plan = clip(12);
    plan.width = 16;
    plan.height = 16;
    plan.timestamps = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 20};  // the last frame half a second after the one before
    const std::string input = make("tiny.mkv", plan);
    fxhost::OutputFormat format;
    std::string error;
    ASSERT_TRUE(fxhost::chooseOutputFormat("out.mov", "", &format, &error)) << error;
    fxhost::ClipRender how;
    how.live = true;
    fxhost::ClipSummary summary;
    ASSERT_TRUE(fxhost::renderClip({PRODUCT_PLUGIN, {{"Person", "Whole Frame"}}, input, path("out.mov"), format}, how,
                                   &summary, &error))
        << error;
    EXPECT_EQ(summary.frames, plan.frames);
    EXPECT_GE(summary.playSeconds, 20.0 / plan.rate);
}

TEST_F(ClipRender, ALargeClipIsScaledDownToTheSizeAsked) {
    fxtest::ClipPlan plan = clip(2);
    plan.width = 9000;
    plan.height = 8;
    const std::string input = make("wide.mkv", plan);
    ToolRun run = runTool("--warmup 0 --size 64x16 " + input + " " + path("out.mov"));
    ASSERT_EQ(run.status, 0) << run.output;
    const Decoded out = decode(path("out.mov"));
    EXPECT_EQ(out.info.width, 64);
    EXPECT_EQ(out.info.height, 16);
    EXPECT_EQ(out.frames.size(), 2u);
}

TEST_F(ClipRender, BadInputGetsOneLineAndLeavesNoOutput) {
    const std::string good = make("good.mov", clip(3, "pcm_s16le"));
    std::ofstream(path("empty.mov")).close();
    std::ofstream(path("text.mov")) << "words, not a clip\n";
    const std::vector<uint8_t> bytes = fxtest::readFileBytes(make("whole.mp4", clip(3)));
    std::ofstream(path("cut.mp4"), std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), 600);
    fxtest::ClipPlan silent = clip(3, "pcm_s16le");
    silent.video = false;
    make("sound.mkv", silent);
    make("none.mkv", clip(0));
    fxtest::ClipPlan odd = clip(2);
    odd.width = 30;
    make("odd.mov", odd);
    fxtest::ClipPlan wide = clip(1);
    wide.width = 9000;
    wide.height = 4;
    make("wide.mkv", wide);
    const std::vector<std::string> inputs = files();

    const struct {
        std::string arguments;
        std::string message;
    } cases[] = {
        {path("missing.mov") + " " + path("out.mov"), "No such file"},
        {path("empty.mov") + " " + path("out.mov"), "is empty"},
        {path("text.mov") + " " + path("out.mov"), "text.mov"},
        {path("cut.mp4") + " " + path("out.mov"), "cut.mp4"},
        {path("sound.mkv") + " " + path("out.mov"), "has no video"},
        {path("none.mkv") + " " + path("out.mov"), "before its first frame"},
        {good + " " + path("no-such-folder/out.mov"), "cannot create '" + path("no-such-folder/out.mov") + "'"},
        {good + " " + path("out.gif"), ".mp4 (H.264)"},
        {good + " " + path("out.png"), "is a clip"},
        {path("odd.mov") + " " + path("out.mov"), "multiples of 4"},
        {"--size 63x48 " + good + " " + path("out.mp4"), "even width"},
        {path("wide.mkv") + " " + path("out.mov"), "8192"},
        {"--analysis " + path("a") + " " + good, "clips"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        ToolRun run = runTool("--warmup 0 " + c.arguments);
        EXPECT_NE(run.status, 0);
        EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
        EXPECT_EQ(std::count(run.output.begin(), run.output.end(), '\n'), 1) << run.output;
        EXPECT_EQ(files(), inputs) << "left a file behind";
    }
}

// What a terminal shows of the output: a '\r' goes back to the start of the line,
// where what follows overwrites it; blanks at the ends of lines are dropped.
std::vector<std::string> terminalLines(const std::string& output) {
    std::vector<std::string> lines(1);
    size_t column = 0;
    for (const char c : output) {
        if (c == '\r') {
            column = 0;
        } else if (c == '\n') {
            lines.emplace_back();
            column = 0;
        } else {
            std::string& line = lines.back();
            if (column < line.size())
                line[column] = c;
            else
                line += c;
            ++column;
        }
    }
    for (std::string& line : lines) line.erase(line.find_last_not_of(' ') + 1);
    if (lines.back().empty()) lines.pop_back();
    return lines;
}

// On a terminal the progress line is up while frames are written; a failure
// among them is reported on a line of its own, with the progress line gone.
TEST_F(ClipRender, AFailureAfterFramesIsNotWrittenOntoTheProgressLine) {
    const std::string input = make("in.mov", clip(5));
    fs::create_directory(path("seq-3.png"));  // the third frame cannot be written
    const ToolRun run = fxtest::runToolOnTerminal("--warmup 0 " + input + " " + path("seq-%d.png"));
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find("\rframe 1/5"), std::string::npos) << "no progress line was drawn: " << run.output;
    const std::vector<std::string> lines = terminalLines(run.output);
    ASSERT_EQ(lines.size(), 1u) << run.output;
    EXPECT_EQ(lines[0].rfind("fxrender: ", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find("seq-3.png"), std::string::npos) << lines[0];
    EXPECT_FALSE(fs::exists(path("seq-1.png"))) << "the frames written before were left behind";
}

// Starts fxrender on a clip that plays for seconds, interrupts it as Ctrl-C does
// once frames have reached its temporary output file, and reports its exit
// status and output.
struct Interrupted {
    int status = -1;
    std::string output;
};

// The size of the render's temporary file in `dir`, or 0.
uintmax_t partialFileSize(const fs::path& dir) {
    std::error_code failure;
    for (auto& entry : fs::directory_iterator(dir, failure))
        if (entry.path().extension() == ".partial") return fs::file_size(entry.path(), failure);
    return 0;
}

// Whether `signal` has left `child`'s pending set (it was delivered: its handler
// runs, and blocks the same signal until it has set the stop), or the child has
// ended. From /proc/<pid>/status, which nothing signals.
bool delivered(pid_t child, int signal) {
    std::ifstream status("/proc/" + std::to_string(child) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("State:", 0) == 0 && line.find('Z') != std::string::npos) return true;
        if (line.rfind("ShdPnd:", 0) == 0) return !((std::stoull(line.substr(7), nullptr, 16) >> (signal - 1)) & 1);
    }
    return true;  // gone
}

// Runs fxrender and, once `started` says it has written some frames, sends it
// `signals`, each once the one before has been delivered: a later one arrives
// while the render is stopping. SIGKILL is never delivered to a handler: the
// process is gone.
Interrupted interrupt(const std::string& arguments, const std::string& logPath, const std::function<bool()>& started,
                      std::initializer_list<int> signals = {SIGINT}) {
    Interrupted result;
    const pid_t child = fork();
    if (child == 0) {
        const std::string command = std::string("exec ") + FXRENDER + " " + arguments + " >" + logPath + " 2>&1";
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    // A slow (sanitised, loaded) machine gets a minute to get there.
    EXPECT_TRUE(fxtest::eventually(started, std::chrono::seconds(60)));
    for (int signal : signals) {
        kill(child, signal);
        if (signal != SIGKILL) {
            EXPECT_TRUE(fxtest::eventually([&] { return delivered(child, signal); }));
        }
    }
    int status = 0;
    waitpid(child, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::ifstream log(logPath);
    result.output.assign(std::istreambuf_iterator<char>(log), {});
    return result;
}

// Frames are written once the file holds more than its header and one 32 KiB
// write buffer. The file is another process's, and only its size says how far it got.
std::function<bool()> framesInFile(const fs::path& dir) {
    return [dir] { return partialFileSize(dir) >= 40000; };
}

TEST_F(ClipRender, CtrlCStopsCleanly) {
    // 250 frames at 25 fps: ten seconds of play, stopped when a few are written.
    fxtest::ClipPlan plan = clip(250);
    plan.width = 128;
    plan.height = 96;
    const std::string input = make("long.mkv", plan);
    const std::string log = (fs::temp_directory_path() / ("fxrender-log-" + std::to_string(getpid()))).string();

    Interrupted removed = interrupt("--warmup 0 " + input + " " + path("out.mov"), log, framesInFile(dir));
    EXPECT_EQ(removed.status, 130) << removed.output;
    EXPECT_NE(removed.output.find("nothing is written"), std::string::npos) << removed.output;
    EXPECT_EQ(files(), std::vector<std::string>{"long.mkv"}) << "the partial output is gone";

    // However the stop comes: a second Ctrl-C at once, a closed terminal, a polite kill.
    for (auto signals : {std::initializer_list<int>{SIGINT, SIGINT}, std::initializer_list<int>{SIGHUP},
                         std::initializer_list<int>{SIGTERM, SIGINT, SIGHUP}}) {
        Interrupted stopped = interrupt("--warmup 0 " + input + " " + path("out.mov"), log, framesInFile(dir), signals);
        EXPECT_EQ(stopped.status, 130) << stopped.output;
        EXPECT_NE(stopped.output.find("nothing is written"), std::string::npos) << stopped.output;
        EXPECT_EQ(files(), std::vector<std::string>{"long.mkv"}) << "the partial output is gone";
    }

    Interrupted kept = interrupt("--warmup 0 --keep-partial " + input + " " + path("out.mov"), log, framesInFile(dir),
                                 {SIGINT, SIGINT});
    EXPECT_EQ(kept.status, 130) << kept.output;
    EXPECT_NE(kept.output.find("kept"), std::string::npos) << kept.output;
    const Decoded out = decode(path("out.mov"));
    EXPECT_EQ(out.error, "");
    EXPECT_GT(out.frames.size(), 0u);
    EXPECT_LT(out.frames.size(), size_t(plan.frames));
    EXPECT_EQ(files(), (std::vector<std::string>{"long.mkv", "out.mov"}));
    fs::remove(log);
}

// Frames a render has written so far into its temporary folder in `dir` (the
// earlier sequence's frames are not counted).
size_t framesInTemporaryFolder(const fs::path& dir) {
    std::error_code failure;
    size_t count = 0;
    for (auto& entry : fs::directory_iterator(dir, failure))
        if (entry.is_directory() && entry.path().filename().string().find("partial") != std::string::npos)
            for (auto& frame : fs::directory_iterator(entry.path(), failure))
                count += frame.path().extension() == ".png";
    return count;
}

// A PNG sequence rendered again into the same pattern: a render that fails, is
// stopped or is killed leaves the earlier frames byte for byte; one that
// completes leaves exactly its own frames, the earlier ones past its end removed.
TEST_F(ClipRender, ASequenceIsReplacedWholeOrNotAtAll) {
    const std::string pattern = path("seq-%02d.png");
    auto frameName = [](int number) {
        return std::string(number < 10 ? "seq-0" : "seq-") + std::to_string(number) + ".png";
    };
    const std::string earlier = make("earlier.mkv", clip(10));
    ASSERT_EQ(runTool("--warmup 0 --set Mix=0 " + earlier + " " + pattern).status, 0);
    std::vector<std::vector<uint8_t>> before;
    for (int number = 1; number <= 10; ++number) before.push_back(fxtest::readFileBytes(path(frameName(number))));
    auto earlierFramesKept = [&] {
        for (int number = 1; number <= 10; ++number)
            if (fxtest::readFileBytes(path(frameName(number))) != before[size_t(number - 1)]) return false;
        return !fs::exists(path(frameName(11)));
    };
    auto visibleFiles = [&] {
        std::vector<std::string> names;
        for (const std::string& name : files())
            if (name[0] != '.') names.push_back(name);
        return names;
    };

    // Larger frames than the earlier ones: a frame of the new render shows at once.
    fxtest::ClipPlan longPlan = clip(250);
    longPlan.width = 128;
    longPlan.height = 96;
    const std::string longer = make("longer.mkv", longPlan);
    const std::vector<std::string> sources = visibleFiles();
    const std::string log = (fs::temp_directory_path() / ("fxrender-log-" + std::to_string(getpid()))).string();
    const auto someFrames = [&] { return framesInTemporaryFolder(dir) >= 3; };
    for (auto signals : {std::initializer_list<int>{SIGINT}, std::initializer_list<int>{SIGKILL}}) {
        const bool killed = *signals.begin() == SIGKILL;
        SCOPED_TRACE(killed ? "killed" : "stopped");
        const Interrupted stopped = interrupt("--warmup 0 " + longer + " " + pattern, log, someFrames, signals);
        EXPECT_EQ(stopped.status, killed ? -1 : 130) << stopped.output;
        EXPECT_TRUE(earlierFramesKept());
        EXPECT_EQ(visibleFiles(), sources);
        if (!killed) {
            EXPECT_EQ(files(), sources) << "the temporary folder is gone";
        }
        // A killed render's hidden folder stays, as a killed download's part file does.
        for (const std::string& name : files())
            if (name[0] == '.') fs::remove_all(path(name));
    }
    fs::remove(log);

    // Frame 12 cannot be put in place: the render fails, and the earlier frames stay.
    fs::create_directory(path(frameName(12)));
    const ToolRun failed = runTool("--warmup 0 " + make("fifteen.mkv", clip(15)) + " " + pattern);
    EXPECT_EQ(failed.status, 1) << failed.output;
    EXPECT_NE(failed.output.find(frameName(12)), std::string::npos) << failed.output;
    EXPECT_TRUE(earlierFramesKept());
    fs::remove(path(frameName(12)));

    // A shorter render: its three frames, and the seven after them gone.
    fxtest::ClipPlan shortPlan = clip(3);
    shortPlan.width = 32;
    shortPlan.height = 24;
    const ToolRun shorter = runTool("--warmup 0 --set Mix=0 " + make("short.mkv", shortPlan) + " " + pattern);
    ASSERT_EQ(shorter.status, 0) << shorter.output;
    EXPECT_NE(shorter.output.find("7 later frames of an earlier render removed"), std::string::npos) << shorter.output;
    for (int number = 1; number <= 3; ++number) {
        fxhost::Image frame;
        std::string error;
        ASSERT_TRUE(fxhost::loadImage(path(frameName(number)), &frame, &error)) << error;
        EXPECT_EQ(fxtest::clipFrameIndex(shortPlan, frame.rgba.data(), frame.width, frame.height), number - 1);
    }
    std::vector<std::string> expected = {frameName(1), frameName(2), frameName(3)};
    for (const char* name : {"earlier.mkv", "fifteen.mkv", "longer.mkv", "short.mkv"}) expected.push_back(name);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(files(), expected);
}

}  // namespace
