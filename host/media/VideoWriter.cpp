#include "host/media/VideoWriter.h"

#include "host/media/HapSections.h"
#include "host/media/Pixels.h"
#include "host/media/VideoSource.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <deque>
#include <thread>
#include <vector>

namespace fxmedia {

const char* videoCodecName(VideoCodec codec) {
    switch (codec) {
    case VideoCodec::H264:
        return "H.264";
    case VideoCodec::HapAlpha:
        return "HAP Alpha";
    case VideoCodec::HapQ:
        return "HAP Q";
    case VideoCodec::HapQAlpha:
        return "HAP Q Alpha";
    case VideoCodec::ProRes4444:
        return "ProRes 4444";
    }
    return "?";
}

bool codecKeepsAlpha(VideoCodec codec) { return codec != VideoCodec::H264 && codec != VideoCodec::HapQ; }

bool isHap(VideoCodec codec) {
    return codec == VideoCodec::HapAlpha || codec == VideoCodec::HapQ || codec == VideoCodec::HapQAlpha;
}

int codecBitsPerChannel(VideoCodec codec) { return codec == VideoCodec::ProRes4444 ? 10 : 8; }

namespace {

// x264's threads for one frame's slices: eight keep a 1080p encode ahead of the render.
constexpr int kSliceThreads = 8;

struct CodecChoice {
    const char* encoder;
    AVPixelFormat pixels;
    const char* option;  // encoder option that selects the variant
    const char* value;
};

CodecChoice choiceFor(VideoCodec codec) {
    switch (codec) {
    case VideoCodec::HapAlpha:
        return {"hap", AV_PIX_FMT_RGBA, "format", "hap_alpha"};
    case VideoCodec::HapQ:
    case VideoCodec::HapQAlpha:  // the colour section; the alpha section is ours (HapSections.h)
        return {"hap", AV_PIX_FMT_RGBA, "format", "hap_q"};
    case VideoCodec::ProRes4444:
        return {"prores_ks", AV_PIX_FMT_YUVA444P10LE, "profile", "4444"};
    case VideoCodec::H264:
        break;
    }
    return {"libx264", AV_PIX_FMT_YUV420P, nullptr, nullptr};
}

// HAP codes blocks of 4x4 pixels and H.264 4:2:0 pairs of them; false, with
// the reason, for a size the codec cannot take.
bool sizeFitsCodec(const VideoWriterSettings& settings, std::string* error) {
    const std::string size = std::to_string(settings.width) + "x" + std::to_string(settings.height);
    if (isHap(settings.codec) && (settings.width % 4 || settings.height % 4)) {
        *error =
            "HAP needs a width and height that are multiples of 4, not " + size + "; choose a --size or ProRes 4444";
        return false;
    }
    if (settings.codec == VideoCodec::HapQAlpha && !hapQAlphaFits(settings.width, settings.height)) {
        *error = "HAP Q Alpha at " + size + " makes frames larger than FFmpeg's HAP decoder reads (16 MiB, about " +
                 "4096x2700); choose a --size or HAP Alpha";
        return false;
    }
    if (settings.codec == VideoCodec::H264 && (settings.width % 2 || settings.height % 2)) {
        *error = "H.264 (4:2:0) needs an even width and height, not " + size + "; choose a --size";
        return false;
    }
    return true;
}

}  // namespace

struct VideoWriter::State {
    VideoWriterSettings settings;
    std::string path;
    AVFormatContext* output = nullptr;
    AVCodecContext* encoder = nullptr;
    AVStream* stream = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    SwsContext* scaler = nullptr;
    std::vector<uint8_t> straight;     // unpremultiplied, top row first
    std::vector<uint16_t> straight16;  // the same at 16 bits a channel
    std::unique_ptr<SideTracks> sideTracks;
    int hapChunks = 1;
    std::deque<std::vector<uint8_t>> alphaSections;  // HAP Q Alpha: of the frames sent, in order
    std::vector<uint8_t> hapFrame;
    WrittenVideo meant;  // frames, first frame's alpha and spacing as they are written
    int64_t lastTimestamp = INT64_MIN;
    bool headerWritten = false;

    ~State() {
        sws_freeContext(scaler);
        av_packet_free(&packet);
        av_frame_free(&frame);
        avcodec_free_context(&encoder);
        if (output && output->pb) avio_closep(&output->pb);
        avformat_free_context(output);
    }

    bool fail(const std::string& what, int code, std::string* error) const {
        *error = what + " '" + path + "': " + errorText(code);
        return false;
    }

    // Sends a frame (null: drain) and writes the packets that come out.
    bool encode(AVFrame* input, std::string* error) {
        int code = avcodec_send_frame(encoder, input);
        while (code >= 0) {
            code = avcodec_receive_packet(encoder, packet);
            if (code == AVERROR(EAGAIN) || code == AVERROR_EOF) return true;
            if (code < 0) break;
            if (settings.codec == VideoCodec::HapQAlpha && !addAlphaSection(error)) return false;
            av_packet_rescale_ts(packet, encoder->time_base, stream->time_base);
            packet->stream_index = stream->index;
            // Sound up to this picture first, so the file stays interleaved.
            const double seconds = double(packet->dts) * av_q2d(stream->time_base);
            if (sideTracks && !sideTracks->writeUntil(output, seconds, error)) return false;
            code = av_interleaved_write_frame(output, packet);
            if (code >= 0) ++meant.frames;
        }
        return fail("cannot encode the video of", code, error);
    }

    // The packet of HAP Q colour made into a HAP Q Alpha frame with the alpha of the same picture.
    bool addAlphaSection(std::string* error) {
        if (alphaSections.empty())
            return fail("the HAP encoder gave more frames than it was sent for", AVERROR_BUG, error);
        const bool made = hapQAlphaFrame(packet->data, size_t(packet->size), alphaSections.front(), &hapFrame, error);
        alphaSections.pop_front();
        if (!made) return false;
        if (hapFrame.size() > size_t(packet->size)) {
            const int code = av_grow_packet(packet, int(hapFrame.size() - size_t(packet->size)));
            if (code < 0) return fail("cannot encode", code, error);
        }
        std::copy(hapFrame.begin(), hapFrame.end(), packet->data);
        av_shrink_packet(packet, int(hapFrame.size()));
        return true;
    }

    // Opening, step by step, each false with the reason in `error`: the container
    // and its video stream, the encoder, the frame and its converter, then the file.

    bool createContainer(std::string* error) {
        const int code = avformat_alloc_output_context2(&output, nullptr, settings.container.c_str(), nullptr);
        if (code < 0) return fail("cannot make a ." + settings.container + " file for", code, error);
        stream = avformat_new_stream(output, nullptr);
        frame = av_frame_alloc();
        packet = av_packet_alloc();
        return (stream && frame && packet) || fail("cannot encode", AVERROR(ENOMEM), error);
    }

    bool openEncoder(const AVCodec* codec, const CodecChoice& choice, std::string* error) {
        encoder = avcodec_alloc_context3(codec);
        if (!encoder) return fail("cannot encode", AVERROR(ENOMEM), error);
        describeVideo(choice);
        AVDictionary* options = nullptr;
        if (choice.option) av_dict_set(&options, choice.option, choice.value, 0);
        if (settings.codec == VideoCodec::H264) {
            av_dict_set_int(&options, "crf", settings.crf, 0);
            limitFramesInFlight(&options);
        }
        if (isHap(settings.codec)) {
            // Every HAP variant here codes 16 bytes a block of colour (the alpha plane 8).
            hapChunks = hapChunkCount(settings.width, settings.height, 16, settings.hapChunks);
            av_dict_set_int(&options, "chunks", hapChunks, 0);
        }
        int code = avcodec_open2(encoder, codec, &options);
        av_dict_free(&options);
        if (code < 0) return fail(std::string("cannot start ") + videoCodecName(settings.codec) + " for", code, error);
        code = avcodec_parameters_from_context(stream->codecpar, encoder);
        if (code < 0) return fail("cannot encode", code, error);
        if (settings.codec == VideoCodec::HapQAlpha) {
            // FFmpeg's decoder reads two textures, colour then alpha, from a file of this tag.
            stream->codecpar->codec_tag = MKTAG('H', 'a', 'p', 'M');
            stream->codecpar->bits_per_coded_sample = 32;
        }
        stream->time_base = encoder->time_base;
        stream->sample_aspect_ratio = encoder->sample_aspect_ratio;  // the container's copy of the pixel shape
        stream->avg_frame_rate = encoder->framerate;
        return true;
    }

    // x264 left to itself runs a frame thread for each core and a half, each
    // with frames of its own, and looks 40 frames ahead: some 1.5 x cores + 45
    // frames at once (1.1 GB of a 1080p render's peak on 15 cores, 3 GB at 4K).
    // Threads that share each frame, as slices, hold no frames of their own;
    // with the encoding on a thread of its own beside the render, they keep up
    // (a 1080p render's peak 495 -> 391 MB, no slower). Look-ahead: 10 frames up
    // to 1080p, 3 above.
    void limitFramesInFlight(AVDictionary** options) {
        const bool aboveHd = int64_t(settings.width) * settings.height > int64_t(1920) * 1088;
        const int cores = int(std::max(1u, std::thread::hardware_concurrency()));
        encoder->thread_count = std::min(cores, kSliceThreads);
        encoder->thread_type = FF_THREAD_SLICE;
        av_dict_set_int(options, "rc-lookahead", aboveHd ? 3 : 10, 0);
    }

    // Size, pixel shape, pixels, times and colours for the encoder.
    void describeVideo(const CodecChoice& choice) {
        encoder->width = settings.width;
        encoder->height = settings.height;
        encoder->sample_aspect_ratio = AVRational{settings.sampleAspectNumerator, settings.sampleAspectDenominator};
        encoder->pix_fmt = choice.pixels;
        encoder->time_base = AVRational{settings.timeBaseNumerator, settings.timeBaseDenominator};
        encoder->framerate = AVRational{settings.rateNumerator, settings.rateDenominator};
        encoder->thread_count = 0;  // as many as the machine has, for encoders that can split a frame
        if (choice.pixels != AV_PIX_FMT_RGBA) {
            encoder->colorspace = AVCOL_SPC_BT709;
            encoder->color_primaries = AVCOL_PRI_BT709;
            encoder->color_trc = AVCOL_TRC_BT709;
            encoder->color_range = AVCOL_RANGE_MPEG;
        }
        if (output->oformat->flags & AVFMT_GLOBALHEADER) encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    }

    // The frame each picture is converted into, and the converter.
    bool prepareFrame(const CodecChoice& choice, std::string* error) {
        // Some encoders take the colour description from each frame rather than the context.
        frame->colorspace = encoder->colorspace;
        frame->color_primaries = encoder->color_primaries;
        frame->color_trc = encoder->color_trc;
        frame->color_range = encoder->color_range;
        frame->format = encoder->pix_fmt;
        frame->width = settings.width;
        frame->height = settings.height;
        const int code = av_frame_get_buffer(frame, 0);
        if (code < 0) return fail("cannot encode", code, error);
        const AVPixelFormat given = settings.sixteenBits ? AV_PIX_FMT_RGBA64 : AV_PIX_FMT_RGBA;
        scaler = sws_getContext(settings.width, settings.height, given, settings.width, settings.height,
                                encoder->pix_fmt, SWS_POINT, nullptr, nullptr, nullptr);
        if (!scaler) return fail("cannot convert pixels for", AVERROR(EINVAL), error);
        if (choice.pixels != AV_PIX_FMT_RGBA)
            sws_setColorspaceDetails(scaler, sws_getCoefficients(SWS_CS_DEFAULT), 1, sws_getCoefficients(SWS_CS_ITU709),
                                     0, 0, 1 << 16, 1 << 16);
        return true;
    }

    bool openFile(const std::string& filePath, std::string* error) {
        int code = avio_open(&output->pb, filePath.c_str(), AVIO_FLAG_WRITE);
        if (code < 0) return fail("cannot create", code, error);
        code = avformat_write_header(output, nullptr);
        if (code < 0) return fail("cannot write", code, error);
        headerWritten = true;
        return true;
    }

    bool openSideTracks(const AudioSource& source, std::string* error) {
        auto tracks = std::make_unique<SideTracks>();
        if (!tracks->open(source, output, stream, settings.rateNumerator, settings.rateDenominator, error))
            return false;
        sideTracks = std::move(tracks);
        return true;
    }

    int audioStreams() const { return sideTracks ? sideTracks->audioStreams() : 0; }

    // Premultiplied, bottom row first → the encoder's pixels in `frame`.
    template <typename Channel>
    void convert(const Channel* rgba, std::vector<Channel>* straightBuffer) {
        const int width = settings.width, height = settings.height;
        const size_t row = size_t(width) * 4;
        const Channel* source = rgba + row * size_t(height - 1);  // top row, read upwards
        int stride = -int(row * sizeof(Channel));
        if (codecKeepsAlpha(settings.codec)) {
            // Alpha-keeping codecs store straight colour.
            straightBuffer->resize(row * size_t(height));
            unpremultiplyAndFlip(rgba, width, height, straightBuffer->data());
            source = straightBuffer->data();
            stride = int(row * sizeof(Channel));
        }
        // Without alpha, premultiplied colour is the picture over black.
        const uint8_t* planes[1] = {reinterpret_cast<const uint8_t*>(source)};
        const int strides[1] = {stride};
        sws_scale(scaler, planes, strides, 0, height, frame->data, frame->linesize);
    }

    // What the file is to hold: the codec, size and nominal rate, whether the
    // frames come one frame's time apart, and whether the first has transparency.
    template <typename Channel>
    void noteWritten(const Channel* rgba, int64_t timestamp) {
        const int64_t perFrame = int64_t(settings.timeBaseDenominator) * settings.rateDenominator;
        const int64_t frameUnits = int64_t(settings.timeBaseNumerator) * settings.rateNumerator;
        if (lastTimestamp == INT64_MIN) {
            const AVRational rate = av_inv_q(av_inv_q(AVRational{settings.rateNumerator, settings.rateDenominator}));
            meant.codec = videoCodecName(settings.codec);
            meant.width = settings.width;
            meant.height = settings.height;
            meant.rateNumerator = rate.num;
            meant.rateDenominator = rate.den;
            meant.rateKnown = frameUnits > 0 && perFrame % frameUnits == 0;
            meant.alpha = codecKeepsAlpha(settings.codec);
            constexpr Channel opaque = sizeof(Channel) == 1 ? 255 : 65535 - 128;  // what reads back as 255
            for (size_t i = 3; meant.alpha && i < size_t(settings.width) * size_t(settings.height) * 4; i += 4)
                if (rgba[i] < opaque) meant.firstTransparent = true;
        } else if (meant.rateKnown && timestamp - lastTimestamp != perFrame / frameUnits) {
            meant.rateKnown = false;
        }
    }

    template <typename Channel>
    bool write(const Channel* rgba, std::vector<Channel>* straightBuffer, int64_t timestamp, std::string* error) {
        if ((sizeof(Channel) == 2) != settings.sixteenBits) {
            *error = "frames of " + std::to_string(8 * sizeof(Channel)) + " bits a channel for a writer of others";
            return false;
        }
        int code = av_frame_make_writable(frame);
        if (code < 0) return fail("cannot encode", code, error);
        convert(rgba, straightBuffer);
        if (settings.codec == VideoCodec::HapQAlpha) {
            const std::vector<uint8_t> blocks =
                encodeAlphaBlocks(frame->data[0], frame->linesize[0], settings.width, settings.height);
            alphaSections.push_back(hapAlphaSection(blocks, hapChunks));
        }
        noteWritten(rgba, timestamp);
        // Encoders and containers want strictly increasing times.
        lastTimestamp = timestamp > lastTimestamp ? timestamp : lastTimestamp + 1;
        frame->pts = lastTimestamp;
        return encode(frame, error);
    }
};

VideoWriter::VideoWriter() = default;
VideoWriter::~VideoWriter() = default;

int VideoWriter::audioStreamCount() const { return state ? state->audioStreams() : 0; }

std::vector<std::string> VideoWriter::notes() const {
    return state && state->sideTracks ? state->sideTracks->notes() : std::vector<std::string>{};
}

bool VideoWriter::open(const std::string& path, const VideoWriterSettings& settings, const AudioSource* audio,
                       std::string* error) {
    state.reset();
    auto s = std::make_unique<State>();
    s->settings = settings;
    s->path = settings.name.empty() ? path : settings.name;
    const CodecChoice choice = choiceFor(settings.codec);
    if (!sizeFitsCodec(settings, error)) return false;
    const AVCodec* codec = avcodec_find_encoder_by_name(choice.encoder);
    if (!codec) {
        *error = std::string("this FFmpeg has no ") + choice.encoder + " encoder for " + videoCodecName(settings.codec);
        return false;
    }
    const bool opened = s->createContainer(error) && s->openEncoder(codec, choice, error) &&
                        s->prepareFrame(choice, error) && (!audio || s->openSideTracks(*audio, error)) &&
                        s->openFile(path, error);
    if (!opened) return false;
    state = std::move(s);
    return true;
}

bool VideoWriter::write(const uint8_t* rgba, int64_t timestamp, std::string* error) {
    return state->write(rgba, &state->straight, timestamp, error);
}

bool VideoWriter::write(const uint16_t* rgba, int64_t timestamp, std::string* error) {
    return state->write(rgba, &state->straight16, timestamp, error);
}

bool VideoWriter::finish(double soundUntil, std::string* error) {
    State& s = *state;
    bool ok = s.encode(nullptr, error);
    if (ok && s.sideTracks) ok = s.sideTracks->finish(s.output, soundUntil, error);
    if (ok) {
        const int code = av_write_trailer(s.output);
        if (code < 0) ok = s.fail("cannot complete", code, error);
    }
    const int closed = avio_closep(&s.output->pb);
    if (ok && closed < 0) ok = s.fail("cannot write", closed, error);
    written = s.meant;
    written.soundStreams = s.audioStreams();
    state.reset();
    return ok;
}

void VideoWriter::abandon() { state.reset(); }

}  // namespace fxmedia
