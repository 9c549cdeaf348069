#include "tests/media/TestClips.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/display.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>

namespace fxtest {
namespace {

std::string errorText(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

struct Encoder {
    AVCodecContext* context = nullptr;
    AVStream* stream = nullptr;
    ~Encoder() { avcodec_free_context(&context); }
};

struct Writer {
    AVFormatContext* format = nullptr;
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    ~Writer() {
        av_frame_free(&frame);
        av_packet_free(&packet);
        if (format && format->pb) avio_closep(&format->pb);
        avformat_free_context(format);
    }

    // Sends a frame (or null to drain) and writes what comes out.
    int encode(Encoder& encoder, AVFrame* input) {
        int code = avcodec_send_frame(encoder.context, input);
        while (code >= 0) {
            code = avcodec_receive_packet(encoder.context, packet);
            if (code == AVERROR(EAGAIN) || code == AVERROR_EOF) return 0;
            if (code < 0) return code;
            av_packet_rescale_ts(packet, encoder.context->time_base, encoder.stream->time_base);
            packet->stream_index = encoder.stream->index;
            code = av_interleaved_write_frame(format, packet);
        }
        return code;
    }
};

bool openEncoder(Writer& writer, Encoder& encoder, const AVCodec* codec, std::string* error,
                 const std::vector<std::pair<std::string, std::string>>& settings = {}) {
    if (writer.format->oformat->flags & AVFMT_GLOBALHEADER) encoder.context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    AVDictionary* options = nullptr;
    for (const auto& [key, value] : settings) av_dict_set(&options, key.c_str(), value.c_str(), 0);
    int code = avcodec_open2(encoder.context, codec, &options);
    av_dict_free(&options);
    if (code >= 0) code = avcodec_parameters_from_context(encoder.stream->codecpar, encoder.context);
    if (code < 0) *error = std::string("cannot open the encoder ") + codec->name + ": " + errorText(code);
    encoder.stream->time_base = encoder.context->time_base;
    return code >= 0;
}

// An encoder's preferred formats: AVCodec's lists gave way to
// avcodec_get_supported_config in libavcodec 61.13 (FFmpeg 7.1).
AVPixelFormat firstPixelFormat(const AVCodec* codec) {
#if LIBAVCODEC_VERSION_INT >= AV_VERSION_INT(61, 13, 100)
    const void* formats = nullptr;
    int count = 0;
    if (avcodec_get_supported_config(nullptr, codec, AV_CODEC_CONFIG_PIX_FORMAT, 0, &formats, &count) < 0 || !count)
        return AV_PIX_FMT_NONE;
    return static_cast<const AVPixelFormat*>(formats)[0];
#else
    return codec->pix_fmts ? codec->pix_fmts[0] : AV_PIX_FMT_NONE;
#endif
}

AVSampleFormat firstSampleFormat(const AVCodec* codec) {
#if LIBAVCODEC_VERSION_INT >= AV_VERSION_INT(61, 13, 100)
    const void* formats = nullptr;
    int count = 0;
    if (avcodec_get_supported_config(nullptr, codec, AV_CODEC_CONFIG_SAMPLE_FORMAT, 0, &formats, &count) < 0 || !count)
        return AV_SAMPLE_FMT_NONE;
    return static_cast<const AVSampleFormat*>(formats)[0];
#else
    return codec->sample_fmts ? codec->sample_fmts[0] : AV_SAMPLE_FMT_NONE;
#endif
}

// The display matrix of a phone clip: players turn the stored picture upright.
bool addDisplayMatrix(AVStream* stream, const ClipPlan& plan, std::string* error) {
    int32_t matrix[9];
    av_display_rotation_set(matrix, plan.rotation);  // a player turns it this far clockwise
    if (plan.mirrored) av_display_matrix_flip(matrix, 1, 0);
#if LIBAVFORMAT_VERSION_INT >= AV_VERSION_INT(60, 15, 100)
    AVPacketSideData* side = av_packet_side_data_new(&stream->codecpar->coded_side_data,
                                                     &stream->codecpar->nb_coded_side_data, AV_PKT_DATA_DISPLAYMATRIX,
                                                     sizeof matrix, 0);
    uint8_t* data = side ? side->data : nullptr;
#else
    uint8_t* data = av_stream_new_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, sizeof matrix);
#endif
    if (!data) {
        *error = "cannot add a display matrix";
        return false;
    }
    std::memcpy(data, matrix, sizeof matrix);
    return true;
}

// The smallest ASS header the text subtitle encoders take.
const char* const kAssHeader =
    "[Script Info]\nScriptType: v4.00+\nPlayResX: 384\nPlayResY: 288\n\n[V4+ Styles]\n"
    "Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, Bold, Italic, "
    "Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, Alignment, MarginL, "
    "MarginR, MarginV, Encoding\n"
    "Style: Default,Arial,16,&Hffffff,&Hffffff,&H0,&H0,0,0,0,0,100,100,0,0,1,1,0,2,10,10,10,0\n\n[Events]\n"
    "Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n";

bool openSubtitles(Writer& writer, Encoder& subtitles, const ClipPlan& plan, std::string* error) {
    const AVCodec* codec = avcodec_find_encoder_by_name(plan.subtitleCodec.c_str());
    if (!codec) {
        *error = "no encoder " + plan.subtitleCodec;
        return false;
    }
    subtitles.stream = avformat_new_stream(writer.format, nullptr);
    subtitles.context = avcodec_alloc_context3(codec);
    subtitles.context->time_base = AVRational{1, 1000};
    subtitles.context->subtitle_header = reinterpret_cast<uint8_t*>(av_strdup(kAssHeader));
    subtitles.context->subtitle_header_size = int(std::strlen(kAssHeader));
    if (!plan.subtitleLanguage.empty())
        av_dict_set(&subtitles.stream->metadata, "language", plan.subtitleLanguage.c_str(), 0);
    return openEncoder(writer, subtitles, codec, error);
}

// The one line, shown from the first frame to the end.
int writeSubtitle(Writer& writer, Encoder& subtitles, const ClipPlan& plan) {
    const int64_t milliseconds = int64_t(plan.frames) * 1000 / plan.rate;
    std::string dialogue = std::string("0,0,Default,,0,0,0,,") + kSubtitleText;
    AVSubtitleRect rect{};
    rect.type = SUBTITLE_ASS;
    rect.ass = dialogue.data();
    AVSubtitleRect* rects[1] = {&rect};
    AVSubtitle subtitle{};
    subtitle.end_display_time = uint32_t(milliseconds);
    subtitle.num_rects = 1;
    subtitle.rects = rects;
    uint8_t buffer[1024];
    const int size = avcodec_encode_subtitle(subtitles.context, buffer, sizeof buffer, &subtitle);
    if (size < 0) return size;
    writer.packet->data = buffer;
    writer.packet->size = size;
    writer.packet->pts = writer.packet->dts = 0;
    writer.packet->duration = milliseconds;
    writer.packet->stream_index = subtitles.stream->index;
    av_packet_rescale_ts(writer.packet, subtitles.context->time_base, subtitles.stream->time_base);
    return av_interleaved_write_frame(writer.format, writer.packet);  // copies the data, and resets the packet
}

// The colour description and field order the plan names.
void describeColours(AVCodecContext* context, const ClipPlan& plan) {
    if (plan.tagged) context->colorspace = AVColorSpace(plan.yuvMatrix);
    if (plan.primaries) context->color_primaries = AVColorPrimaries(plan.primaries);
    if (plan.transfer) context->color_trc = AVColorTransferCharacteristic(plan.transfer);
    if (plan.interlaced) {
        context->flags |= AV_CODEC_FLAG_INTERLACED_DCT | AV_CODEC_FLAG_INTERLACED_ME;
        context->field_order = AV_FIELD_TT;
    }
}

}  // namespace

const char* const kSubtitleText = "Hello from the test clip";

void clipPixel(const ClipPlan& plan, int index, int x, int y, uint8_t rgba[4]) {
    rgba[0] = uint8_t(x * 255 / std::max(1, plan.width - 1));
    rgba[1] = uint8_t(y * 255 / std::max(1, plan.height - 1));
    rgba[2] = uint8_t((index * 40 + 20) % 256);
    rgba[3] = plan.alpha ? uint8_t(255 - x * 255 / std::max(1, plan.width - 1)) : 255;
    if (plan.solidColour.size() == 3) std::copy_n(plan.solidColour.data(), 3, rgba);
    if (plan.interlaced && index % 2 == 1 && y % 2 == 1)
        for (int c = 0; c < 3; ++c) rgba[c] = uint8_t(255 - rgba[c]);
}

std::vector<uint8_t> clipFrame(const ClipPlan& plan, int index) {
    std::vector<uint8_t> rgba(size_t(plan.width) * plan.height * 4);
    for (int y = 0; y < plan.height; ++y)
        for (int x = 0; x < plan.width; ++x) clipPixel(plan, index, x, y, &rgba[(size_t(y) * plan.width + x) * 4]);
    return rgba;
}

int clipFrameIndex(const ClipPlan& plan, const uint8_t* rgba, int width, int height) {
    if (width != plan.width || height != plan.height) return -1;
    for (int i = 0; i < plan.frames; ++i) {
        const std::vector<uint8_t> expected = clipFrame(plan, i);
        bool same = true;
        for (int y = 0; same && y < plan.height; ++y) {
            const uint8_t* row = rgba + size_t(plan.height - 1 - y) * size_t(plan.width) * 4;
            same = std::equal(row, row + plan.width * 4, expected.data() + size_t(y) * size_t(plan.width) * 4);
        }
        if (same) return i;
    }
    return -1;
}

uint16_t rampLevel(int index) { return uint16_t(std::lround((400 + 1.25 * index) / 1023 * 65535)); }

int rampLevelAt(const ClipPlan& plan, int x) { return x * plan.rampLevels / plan.width; }

std::vector<uint16_t> rampFrame(const ClipPlan& plan) {
    std::vector<uint16_t> rgba(size_t(plan.width) * plan.height * 4);
    for (int y = 0; y < plan.height; ++y)
        for (int x = 0; x < plan.width; ++x) {
            uint16_t* pixel = &rgba[(size_t(y) * plan.width + x) * 4];
            std::fill_n(pixel, 3, rampLevel(rampLevelAt(plan, x)));
            pixel[3] = plan.alpha && y >= plan.height / 2 ? 32768 : 65535;
        }
    return rgba;
}

bool writeClip(const std::string& path, const ClipPlan& plan, std::string* error) {
    av_log_set_level(AV_LOG_ERROR);  // the encoders' statistics are no test output
    Writer writer;
    int code = avformat_alloc_output_context2(&writer.format, nullptr, nullptr, path.c_str());
    if (code < 0 || !writer.packet || !writer.frame) {
        *error = "no container for '" + path + "': " + errorText(code);
        return false;
    }

    const AVCodec* codec = avcodec_find_encoder_by_name(plan.codec.c_str());
    if (!codec) {
        *error = "no encoder " + plan.codec;
        return false;
    }
    Encoder video;
    if (plan.video) {
        video.stream = avformat_new_stream(writer.format, nullptr);
        video.context = avcodec_alloc_context3(codec);
        video.context->width = plan.width;
        video.context->height = plan.height;
        video.context->time_base = AVRational{1, plan.rate};
        video.context->framerate = AVRational{plan.rate, 1};
        video.context->pix_fmt =
            plan.pixelFormat.empty() ? firstPixelFormat(codec) : av_get_pix_fmt(plan.pixelFormat.c_str());
        video.context->gop_size = 4;
        video.context->sample_aspect_ratio = AVRational{plan.pixelWidth, plan.pixelHeight};
        video.stream->sample_aspect_ratio = video.context->sample_aspect_ratio;
        describeColours(video.context, plan);
        if (!openEncoder(writer, video, codec, error, plan.encoderOptions)) return false;
        video.stream->avg_frame_rate = video.context->framerate;
        if ((plan.rotation || plan.mirrored) && !addDisplayMatrix(video.stream, plan, error)) return false;
        if (!plan.videoLanguage.empty())
            av_dict_set(&video.stream->metadata, "language", plan.videoLanguage.c_str(), 0);
        if (!plan.timecode.empty()) av_dict_set(&video.stream->metadata, "timecode", plan.timecode.c_str(), 0);
    }

    Encoder audio;
    if (!plan.audioCodec.empty()) {
        const AVCodec* audioCodec = avcodec_find_encoder_by_name(plan.audioCodec.c_str());
        if (!audioCodec) {
            *error = "no encoder " + plan.audioCodec;
            return false;
        }
        audio.stream = avformat_new_stream(writer.format, nullptr);
        audio.context = avcodec_alloc_context3(audioCodec);
        audio.context->sample_rate = 48000;
        audio.context->sample_fmt = firstSampleFormat(audioCodec);
        av_channel_layout_default(&audio.context->ch_layout, 2);
        audio.context->time_base = AVRational{1, 48000};
        audio.context->bit_rate = 128000;
        if (!plan.audioLanguage.empty())
            av_dict_set(&audio.stream->metadata, "language", plan.audioLanguage.c_str(), 0);
        if (!openEncoder(writer, audio, audioCodec, error)) return false;
    }
    Encoder subtitles;
    if (!plan.subtitleCodec.empty() && !openSubtitles(writer, subtitles, plan, error)) return false;

    if (!(writer.format->oformat->flags & AVFMT_NOFILE) &&
        (code = avio_open(&writer.format->pb, path.c_str(), AVIO_FLAG_WRITE)) < 0) {
        *error = "cannot create '" + path + "': " + errorText(code);
        return false;
    }
    AVDictionary* muxerOptions = nullptr;
    for (const auto& [key, value] : plan.muxerOptions) av_dict_set(&muxerOptions, key.c_str(), value.c_str(), 0);
    code = avformat_write_header(writer.format, &muxerOptions);
    av_dict_free(&muxerOptions);
    if (code < 0) {
        *error = "cannot write the header of '" + path + "': " + errorText(code);
        return false;
    }

    if (subtitles.context && (code = writeSubtitle(writer, subtitles, plan)) < 0) {
        *error = "cannot write the subtitle of '" + path + "': " + errorText(code);
        return false;
    }

    const bool ramp = plan.rampLevels > 0;
    SwsContext* scaler = plan.video
                             ? sws_getContext(plan.width, plan.height, ramp ? AV_PIX_FMT_RGBA64 : AV_PIX_FMT_RGBA,
                                              plan.width, plan.height, video.context->pix_fmt,
                                              SWS_POINT | (ramp ? SWS_ACCURATE_RND : 0), nullptr, nullptr, nullptr)
                             : nullptr;
    if (scaler && plan.yuvMatrix) {
        const int* coefficients = sws_getCoefficients(plan.yuvMatrix);
        sws_setColorspaceDetails(scaler, coefficients, 1, coefficients, 0, 0, 1 << 16, 1 << 16);
    }
    const int samplesPerFrame = audio.context ? (audio.context->frame_size ? audio.context->frame_size : 1024) : 0;
    int64_t samplesWritten = 0;
    for (int i = 0; i < plan.frames && code >= 0; ++i) {
        AVFrame* frame = writer.frame;
        const int64_t timestamp = plan.timestamps.empty() ? i : plan.timestamps[size_t(i)];
        if (plan.video) {
            av_frame_unref(frame);
            frame->width = plan.width;
            frame->height = plan.height;
            frame->format = video.context->pix_fmt;
            code = av_frame_get_buffer(frame, 0);
            if (code < 0) break;
            const std::vector<uint8_t> rgba = ramp ? std::vector<uint8_t>() : clipFrame(plan, i);
            const std::vector<uint16_t> rgba16 = ramp ? rampFrame(plan) : std::vector<uint16_t>();
            const uint8_t* planes[1] = {ramp ? reinterpret_cast<const uint8_t*>(rgba16.data()) : rgba.data()};
            const int strides[1] = {plan.width * (ramp ? 8 : 4)};
            sws_scale(scaler, planes, strides, 0, plan.height, frame->data, frame->linesize);
            frame->pts = timestamp;
            frame->interlaced_frame = plan.interlaced;
            frame->top_field_first = plan.interlaced;
            code = writer.encode(video, frame);
        }

        // Audio up to the end of this frame: a 440 Hz tone.
        const int64_t audioEnd = (timestamp + 1) * 48000 / plan.rate;
        while (audio.context && code >= 0 && samplesWritten < audioEnd) {
            av_frame_unref(frame);
            frame->nb_samples = samplesPerFrame;
            frame->format = audio.context->sample_fmt;
            frame->sample_rate = 48000;
            av_channel_layout_copy(&frame->ch_layout, &audio.context->ch_layout);
            if ((code = av_frame_get_buffer(frame, 0)) < 0) break;
            for (int s = 0; s < samplesPerFrame; ++s) {
                const double value = 0.3 * std::sin(2 * M_PI * 440 * double(samplesWritten + s) / 48000);
                for (int c = 0; c < 2; ++c) {
                    if (frame->format == AV_SAMPLE_FMT_FLTP)
                        reinterpret_cast<float*>(frame->data[c])[s] = float(value);
                    else if (frame->format == AV_SAMPLE_FMT_S16)
                        reinterpret_cast<int16_t*>(frame->data[0])[s * 2 + c] = int16_t(value * 32767);
                }
            }
            frame->pts = samplesWritten;
            samplesWritten += samplesPerFrame;
            code = writer.encode(audio, frame);
        }
    }
    sws_freeContext(scaler);
    if (code >= 0 && video.context) code = writer.encode(video, nullptr);
    if (code >= 0 && audio.context) code = writer.encode(audio, nullptr);
    if (code >= 0) code = av_write_trailer(writer.format);
    if (code < 0) *error = "cannot write '" + path + "': " + errorText(code);
    return code >= 0;
}

std::vector<uint8_t> readFileBytes(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), {});
}

}  // namespace fxtest
