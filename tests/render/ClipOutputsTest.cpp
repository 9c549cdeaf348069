// What fxrender writes beside and around a clip's picture, end to end: sound
// copied or encoded, subtitles, timecode and languages carried or named, the
// picture's shape kept inside a --size of another, options that do nothing
// named, and --quiet. Inputs are made here through FFmpeg's libraries; outputs
// are read back through them.
#include "host/common/ImageFile.h"
#include "host/media/VideoSource.h"
#include "host/render/ClipOutput.h"
#include "tests/media/TestClips.h"
#include "tests/render/ClipFolder.h"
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

namespace fs = std::filesystem;
using fxtest::runTool;
using fxtest::ToolRun;

namespace {

// One stream of a file as FFmpeg reads it.
struct StreamRead {
    AVMediaType type = AVMEDIA_TYPE_UNKNOWN;
    std::string codec;
    std::string language;
};

// A file's streams, its timecode (wherever it is tagged) and its sound decoded.
struct FileRead {
    bool opened = false;
    std::vector<StreamRead> streams;
    std::string timecode;
    double videoSeconds = 0;
    int64_t soundSamples = 0;  // of the first sound stream, a channel
    int soundRate = 0;
    double soundPeak = 0;  // the largest sample, 1 = full scale
};

double samplePeak(const AVFrame* frame) {
    double peak = 0;
    const int channels = frame->ch_layout.nb_channels;
    const bool planar = av_sample_fmt_is_planar(AVSampleFormat(frame->format));
    for (int c = 0; c < (planar ? channels : 1); ++c)
        for (int i = 0; i < frame->nb_samples * (planar ? 1 : channels); ++i) {
            if (frame->format == AV_SAMPLE_FMT_FLTP || frame->format == AV_SAMPLE_FMT_FLT)
                peak = std::max(peak, double(std::fabs(reinterpret_cast<const float*>(frame->extended_data[c])[i])));
            if (frame->format == AV_SAMPLE_FMT_S16 || frame->format == AV_SAMPLE_FMT_S16P)
                peak = std::max(peak, std::abs(reinterpret_cast<const int16_t*>(frame->extended_data[c])[i]) / 32768.0);
        }
    return peak;
}

const char* tagOf(const AVDictionary* metadata, const char* key) {
    const AVDictionaryEntry* entry = av_dict_get(metadata, key, nullptr, 0);
    return entry ? entry->value : "";
}

FileRead readFile(const std::string& path) {
    FileRead read;
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) return read;
    avformat_find_stream_info(format, nullptr);
    read.opened = true;
    read.timecode = tagOf(format->metadata, "timecode");
    int sound = -1;
    AVCodecContext* decoder = nullptr;
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        const AVStream* stream = format->streams[i];
        read.streams.push_back({stream->codecpar->codec_type, avcodec_get_name(stream->codecpar->codec_id),
                                tagOf(stream->metadata, "language")});
        if (read.timecode.empty()) read.timecode = tagOf(stream->metadata, "timecode");
        if (stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && stream->duration > 0)
            read.videoSeconds = double(stream->duration) * av_q2d(stream->time_base);
        if (stream->codecpar->codec_type != AVMEDIA_TYPE_AUDIO || sound >= 0) continue;
        sound = int(i);
        const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
        decoder = avcodec_alloc_context3(codec);
        avcodec_parameters_to_context(decoder, stream->codecpar);
        avcodec_open2(decoder, codec, nullptr);
        read.soundRate = decoder->sample_rate;
    }
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    auto receive = [&] {
        while (avcodec_receive_frame(decoder, frame) >= 0) {
            read.soundSamples += frame->nb_samples;
            read.soundPeak = std::max(read.soundPeak, samplePeak(frame));
        }
    };
    while (av_read_frame(format, packet) >= 0) {
        if (packet->stream_index == sound && avcodec_send_packet(decoder, packet) >= 0) receive();
        av_packet_unref(packet);
    }
    if (decoder && avcodec_send_packet(decoder, nullptr) >= 0) receive();
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&decoder);
    avformat_close_input(&format);
    return read;
}

std::vector<StreamRead> streamsOf(const FileRead& read, AVMediaType type) {
    std::vector<StreamRead> found;
    for (const StreamRead& stream : read.streams)
        if (stream.type == type) found.push_back(stream);
    return found;
}

size_t count(const std::string& text, const std::string& part) {
    size_t found = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++found;
    return found;
}

class ClipOutputs : public fxtest::ClipFolder {
protected:
    ClipOutputs() : ClipFolder("outputs") {}
};

fxtest::ClipPlan clip(int frames, const char* audioCodec = "") {
    fxtest::ClipPlan plan;
    plan.pixelFormat = "rgba";
    plan.frames = frames;
    plan.audioCodec = audioCodec;
    return plan;
}

// Sound the container takes is copied; sound it cannot take is encoded (AAC
// into .mp4, PCM into .mov) with one note that names the codec and container;
// --audio encode and none do as they say. The sound plays as long as the picture.
TEST_F(ClipOutputs, SoundIsCopiedEncodedOrLeftOutAsTheContainerAndAudioSay) {
    const struct {
        const char* input;
        const char* codec;
        const char* output;
        const char* options;
        const char* written;  // the output's sound codec; "" for none
        const char* note;     // "" for none
    } cases[] = {
        {"vorbis.mkv", "libvorbis", "out.mov", "", "pcm_s16le",
         "the sound (vorbis) cannot be copied into QuickTime (.mov): it is encoded as PCM"},
        {"opus.mkv", "libopus", "out.mov", "", "pcm_s16le", "the sound (opus) cannot be copied into QuickTime (.mov)"},
        {"flac.mkv", "flac", "out.mp4", "", "aac",
         "the sound (flac) cannot be copied into MP4 (.mp4): it is encoded as AAC"},
        {"pcm.mov", "pcm_s16le", "out.mp4", "", "aac", "the sound (pcm_s16le) cannot be copied into MP4 (.mp4)"},
        {"aac.mp4", "aac", "out.mov", "", "aac", ""},
        {"aac.mp4", "aac", "out.mov", "--audio encode", "pcm_s16le", ""},
        {"opus.mkv", "libopus", "out.mp4", "--audio encode", "aac", ""},
        {"aac.mp4", "aac", "out.mp4", "--audio none", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.input) + " -> " + c.output + " " + c.options);
        const fxtest::ClipPlan plan = clip(25, c.codec);
        const std::string input = fs::exists(path(c.input)) ? path(c.input) : make(c.input, plan);
        fs::remove(path(c.output));
        const ToolRun run = runTool("--warmup 0 " + std::string(c.options) + " " + input + " " + path(c.output));
        ASSERT_EQ(run.status, 0) << run.output;
        EXPECT_EQ(count(run.output, "note:"), *c.note ? 1u : 0u) << run.output;
        if (*c.note) {
            EXPECT_NE(run.output.find(c.note), std::string::npos) << run.output;
        }
        const FileRead out = readFile(path(c.output));
        const std::vector<StreamRead> sound = streamsOf(out, AVMEDIA_TYPE_AUDIO);
        if (!*c.written) {
            EXPECT_TRUE(sound.empty());
            EXPECT_EQ(run.output.find("sound stream"), std::string::npos) << run.output;
            continue;
        }
        ASSERT_EQ(sound.size(), 1u);
        EXPECT_EQ(sound[0].codec, c.written);
        EXPECT_NE(run.output.find(", 1 sound stream, in "), std::string::npos) << run.output;
        // The 440 Hz tone at 0.3 of full scale, a second of it.
        EXPECT_NEAR(out.soundPeak, 0.3, 0.05);
        ASSERT_GT(out.soundRate, 0);
        EXPECT_NEAR(double(out.soundSamples) / out.soundRate, 1.0, 0.1);
    }
}

// Subtitles, timecode and languages go along where the container takes them,
// the timecode moved on to the first frame written; what cannot is named in one
// line.
TEST_F(ClipOutputs, SubtitlesTimecodeAndLanguagesGoAlongOrAreNamed) {
    fxtest::ClipPlan plan = clip(50, "aac");
    plan.audioLanguage = "fra";
    plan.videoLanguage = "eng";
    plan.subtitleCodec = "mov_text";
    plan.subtitleLanguage = "deu";
    plan.timecode = "10:00:00:00";
    const std::string input = make("tagged.mp4", plan);
    const FileRead source = readFile(input);
    ASSERT_EQ(source.timecode, "10:00:00:00") << "the test clip";
    ASSERT_EQ(streamsOf(source, AVMEDIA_TYPE_SUBTITLE).size(), 1u) << "the test clip";

    for (const char* name : {"out.mov", "out.mp4"}) {
        SCOPED_TRACE(name);
        const ToolRun run = runTool("--warmup 0 --start 1s " + input + " " + path(name));
        ASSERT_EQ(run.status, 0) << run.output;
        const bool quickTime = std::string(name) == "out.mov";
        EXPECT_EQ(count(run.output, "note:"), quickTime ? 1u : 0u) << run.output;
        if (quickTime) {
            EXPECT_NE(run.output.find("the subtitles (mov_text, deu) go into QuickTime (.mov) without their language"),
                      std::string::npos)
                << run.output;
        }
        const FileRead out = readFile(path(name));
        ASSERT_TRUE(out.opened);
        EXPECT_EQ(out.timecode, "10:00:01:00");
        const std::vector<StreamRead> video = streamsOf(out, AVMEDIA_TYPE_VIDEO);
        ASSERT_FALSE(video.empty());
        EXPECT_EQ(video[0].language, "eng");
        const std::vector<StreamRead> sound = streamsOf(out, AVMEDIA_TYPE_AUDIO);
        ASSERT_EQ(sound.size(), 1u);
        EXPECT_EQ(sound[0].language, "fra");
        const std::vector<StreamRead> subtitles = streamsOf(out, AVMEDIA_TYPE_SUBTITLE);
        ASSERT_EQ(subtitles.size(), 1u);
        EXPECT_EQ(subtitles[0].codec, "mov_text");
        if (!quickTime) {
            EXPECT_EQ(subtitles[0].language, "deu");
        }
    }

    // SubRip does not go into .mp4; a PNG sequence holds none of it.
    fxtest::ClipPlan subrip = clip(5);
    subrip.subtitleCodec = "subrip";
    subrip.subtitleLanguage = "deu";
    ToolRun run = runTool("--warmup 0 " + make("subrip.mkv", subrip) + " " + path("subrip.mp4"));
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(count(run.output, "note:"), 1u) << run.output;
    EXPECT_NE(run.output.find("the subtitles (subrip, deu) cannot go into MP4 (.mp4): they are left out"),
              std::string::npos)
        << run.output;
    run = runTool("--warmup 0 " + input + " " + path("seq-%d.png"));
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(count(run.output, "note:"), 1u) << run.output;
    EXPECT_NE(run.output.find("the clip's sound (aac, fra), subtitles (mov_text, deu) and timecode (10:00:00:00) "
                              "are left out"),
              std::string::npos)
        << run.output;
}

// The alpha of a decoded frame's row and column, top row first.
uint8_t alphaAt(const fxmedia::VideoFrame& frame, int x, int y) {
    return frame.rgba[(size_t(y) * size_t(frame.width) + size_t(x)) * 4 + 3];
}

// A --size of another shape keeps the picture's: 64x48 (4:3) inside 96x96 is
// 96x72 with 12 rows of border above and below, transparent where the format
// keeps alpha and black where it does not; --stretch fills the size.
TEST_F(ClipOutputs, ASizeOfAnotherShapeKeepsThePicturesShape) {
    const std::string input = make("in.mov", clip(2));
    const struct {
        const char* output;
        const char* options;
        bool bordered;
        bool alpha;
    } cases[] = {
        {"out.mov", "", true, true},
        {"out.mp4", "", true, false},
        {"stretched.mov", "--stretch", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output);
        const ToolRun run = runTool("--warmup 0 --set Mix=0 --size 96x96 " + std::string(c.options) + " " + input +
                                    " " + path(c.output));
        ASSERT_EQ(run.status, 0) << run.output;
        fxmedia::VideoSource source;
        std::string error;
        ASSERT_TRUE(source.openFile(path(c.output), &error)) << error;
        fxmedia::VideoFrame frame;
        ASSERT_TRUE(source.read(&frame, &error)) << error;
        ASSERT_EQ(frame.width, 96);
        ASSERT_EQ(frame.height, 96);
        for (const int y : {0, 11, 95}) {
            const uint8_t* pixel = &frame.rgba[(size_t(y) * 96 + 48) * 4];
            if (!c.bordered) {
                EXPECT_EQ(alphaAt(frame, 48, y), 255) << "row " << y;
            } else if (c.alpha) {
                EXPECT_EQ(alphaAt(frame, 48, y), 0) << "row " << y;
            } else {
                EXPECT_LE(pixel[0] + pixel[1] + pixel[2], 12) << "row " << y << " is black";
            }
        }
        // The picture itself: its green ramps from top to bottom over 72 rows.
        EXPECT_EQ(alphaAt(frame, 48, 12), 255);
        EXPECT_EQ(alphaAt(frame, 48, 83), 255);
        EXPECT_NEAR(frame.rgba[(size_t(c.bordered ? 12 : 0) * 96 + 48) * 4 + 1], 0, 12);
    }

    // A square picture inside 160x120: 120x120 with 20 transparent columns each side.
    const ToolRun picture = runTool("--warmup 0 --size 160x120 " SAMPLE_PICTURE " " + path("out.png"));
    ASSERT_EQ(picture.status, 0) << picture.output;
    fxhost::Image image;
    std::string error;
    ASSERT_TRUE(fxhost::loadImage(path("out.png"), &image, &error)) << error;
    ASSERT_EQ(image.width, 160);
    ASSERT_EQ(image.height, 120);
    for (const int x : {0, 19, 140, 159}) EXPECT_EQ(image.rgba[(60 * 160 + size_t(x)) * 4 + 3], 0) << "column " << x;
    EXPECT_GT(image.rgba[(60 * 160 + 20) * 4 + 3], 0);
}

// An option that does nothing for this input or output gets one warning line;
// the render goes on. --quiet prints nothing when all is well.
// A file that does not hold what was written (here a HAP Q file where HAP Q
// Alpha was meant: its alpha silently gone) fails the check and is removed; one
// that does is described as it reads back.
TEST_F(ClipOutputs, AFileThatDoesNotReadBackAsWrittenIsAnErrorAndRemoved) {
    fxtest::ClipPlan plan = clip(3);
    plan.codec = "hap";
    plan.pixelFormat = "";
    plan.encoderOptions = {{"format", "hap_q"}};
    const std::string file = make("out.mov", plan);
    fxmedia::WrittenVideo meant;
    meant.codec = "HAP Q";
    meant.width = 64;
    meant.height = 48;
    meant.rateNumerator = 25;
    meant.frames = 3;
    std::string description, error;
    ASSERT_TRUE(fxhost::checkWrittenClip(file, meant, &description, &error)) << error;
    EXPECT_EQ(description, "HAP Q 64x48 25/1, 3 frames, alpha no");

    meant.codec = "HAP Q Alpha";
    meant.alpha = meant.firstTransparent = true;
    EXPECT_FALSE(fxhost::checkWrittenClip(file, meant, &description, &error));
    EXPECT_NE(error.find("'" + file +
                         "' does not read back as written (codec HAP Q Alpha written, HAP Q read; "
                         "alpha written, none read"),
              std::string::npos)
        << error;
    EXPECT_FALSE(fs::exists(file));
    EXPECT_FALSE(fxhost::checkWrittenClip(file, meant, &description, &error)) << "gone: nothing to read";
}

TEST_F(ClipOutputs, OptionsThatDoNothingAreNamedAndQuietIsQuiet) {
    const std::string input = make("in.mov", clip(2, "pcm_s16le"));
    const std::string picture = SAMPLE_PICTURE;
    const struct {
        std::string arguments;
        const char* warning;
    } cases[] = {
        {"--start 1s " + picture + " " + path("out.png"),
         "--start applies to clips; '" SAMPLE_PICTURE "' is a picture"},
        {"--frames 2 --keep-partial " + picture + " " + path("out.png"), "--frames applies to clips"},
        {"--crf 20 " + input + " " + path("out.mov"), "--crf sets the H.264 quality; HAP Alpha has none"},
        {"--crf 20 --codec prores " + input + " " + path("out.mov"), "ProRes 4444 has none"},
        {"--crf 20 " + input + " " + path("seq-%d.png"), "a PNG sequence is lossless"},
        {"--chunks 4 --codec prores " + input + " " + path("out.mov"), "--chunks splits HAP frames; ProRes 4444"},
        {"--chunks 4 " + input + " " + path("out.mp4"), "H.264 has none"},
        {"--audio none " + input + " " + path("seq-%d.png"), "a PNG sequence holds no sound"},
        {"--fps 30 " + input + " " + path("out.mov"), "--fps paces a picture's warm-up"},
        {"--stretch " + input + " " + path("out.mov"), "--stretch works with --size"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        const ToolRun run = runTool("--warmup 0 --quiet " + c.arguments);
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_EQ(run.output.rfind("fxrender: warning: ", 0), 0u) << run.output;
        EXPECT_NE(run.output.find(c.warning), std::string::npos) << run.output;
        const size_t lines = size_t(std::count(run.output.begin(), run.output.end(), '\n'));
        EXPECT_EQ(lines, std::string(c.arguments).find("--keep-partial") != std::string::npos ? 2u : 1u) << run.output;
    }
    for (const std::string& arguments :
         {input + " " + path("quiet.mov"), input + " " + path("quiet-%d.png"), picture + " " + path("quiet.png")}) {
        const ToolRun quiet = runTool("--warmup 0 --quiet " + arguments);
        EXPECT_EQ(quiet.status, 0) << quiet.output;
        EXPECT_EQ(quiet.output, "") << arguments;
    }
}

}  // namespace
