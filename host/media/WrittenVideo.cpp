#include "host/media/WrittenVideo.h"

#include "host/media/VideoSource.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <memory>
#include <vector>

namespace fxmedia {
namespace {

struct InputCloser {
    void operator()(AVFormatContext* input) const { avformat_close_input(&input); }
};
struct DecoderFree {
    void operator()(AVCodecContext* decoder) const { avcodec_free_context(&decoder); }
};
struct FrameFree {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct PacketFree {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};

// The name videoCodecName gives the codecs fxrender writes; FFmpeg's for others.
std::string codecNameOf(const AVCodecParameters& video) {
    if (video.codec_id == AV_CODEC_ID_H264) return "H.264";
    if (video.codec_id == AV_CODEC_ID_PRORES && (video.profile == 4 || video.profile == 5))  // 4444, 4444 XQ
        return "ProRes 4444";
    if (video.codec_id == AV_CODEC_ID_HAP) {
        switch (video.codec_tag) {
        case MKTAG('H', 'a', 'p', '5'):
            return "HAP Alpha";
        case MKTAG('H', 'a', 'p', 'Y'):
            return "HAP Q";
        case MKTAG('H', 'a', 'p', 'M'):
            return "HAP Q Alpha";
        default:
            return "HAP";
        }
    }
    return avcodec_get_name(video.codec_id);
}

// Whether any pixel of `frame` is not opaque, through swscale's RGBA.
bool anyTransparent(const AVFrame& frame) {
    SwsContext* scaler = sws_getContext(frame.width, frame.height, AVPixelFormat(frame.format), frame.width,
                                        frame.height, AV_PIX_FMT_RGBA, SWS_POINT, nullptr, nullptr, nullptr);
    if (!scaler) return false;
    std::vector<uint8_t> rgba(size_t(frame.width) * size_t(frame.height) * 4);
    uint8_t* planes[1] = {rgba.data()};
    const int strides[1] = {frame.width * 4};
    sws_scale(scaler, frame.data, frame.linesize, 0, frame.height, planes, strides);
    sws_freeContext(scaler);
    for (size_t i = 3; i < rgba.size(); i += 4)
        if (rgba[i] < 255) return true;
    return false;
}

// The stream's first frame, decoded; null when none decodes.
std::unique_ptr<AVFrame, FrameFree> firstFrame(AVFormatContext* input, const AVStream& stream) {
    const AVCodec* codec = avcodec_find_decoder(stream.codecpar->codec_id);
    std::unique_ptr<AVCodecContext, DecoderFree> decoder(avcodec_alloc_context3(codec));
    std::unique_ptr<AVFrame, FrameFree> frame(av_frame_alloc());
    std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
    if (!codec || !decoder || !frame || !packet || avcodec_parameters_to_context(decoder.get(), stream.codecpar) < 0 ||
        avcodec_open2(decoder.get(), codec, nullptr) < 0)
        return nullptr;
    bool draining = false;
    while (true) {
        const int received = avcodec_receive_frame(decoder.get(), frame.get());
        if (received >= 0) return frame;
        if (received != AVERROR(EAGAIN) || draining) return nullptr;
        int read = av_read_frame(input, packet.get());
        while (read >= 0 && packet->stream_index != stream.index) {
            av_packet_unref(packet.get());
            read = av_read_frame(input, packet.get());
        }
        draining = read < 0;
        avcodec_send_packet(decoder.get(), draining ? nullptr : packet.get());
        av_packet_unref(packet.get());
    }
}

std::string rateText(int numerator, int denominator) {
    return std::to_string(numerator) + "/" + std::to_string(denominator);
}

}  // namespace

bool readWrittenVideo(const std::string& path, WrittenVideo* found, std::string* error) {
    AVFormatContext* opened = nullptr;
    int code = avformat_open_input(&opened, path.c_str(), nullptr, nullptr);
    if (code < 0) {
        *error = "cannot read back '" + path + "': " + errorText(code);
        return false;
    }
    std::unique_ptr<AVFormatContext, InputCloser> input(opened);
    avformat_find_stream_info(input.get(), nullptr);
    const int index = av_find_best_stream(input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (index < 0) {
        *error = "'" + path + "' reads back with no video";
        return false;
    }
    const AVStream& stream = *input->streams[index];
    WrittenVideo video;
    video.codec = codecNameOf(*stream.codecpar);
    video.width = stream.codecpar->width;
    video.height = stream.codecpar->height;
    const AVRational rate = av_inv_q(av_inv_q(stream.avg_frame_rate));  // reduced
    video.rateNumerator = rate.num;
    video.rateDenominator = rate.den ? rate.den : 1;
    video.frames = stream.nb_frames;
    for (unsigned i = 0; i < input->nb_streams; ++i)
        video.soundStreams += input->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO;
    const auto frame = firstFrame(input.get(), stream);
    if (!frame) {
        *error = "'" + path + "' reads back with no frame that decodes";
        return false;
    }
    const AVPixFmtDescriptor* pixels = av_pix_fmt_desc_get(AVPixelFormat(frame->format));
    video.alpha = pixels && (pixels->flags & AV_PIX_FMT_FLAG_ALPHA);
    video.firstTransparent = video.alpha && anyTransparent(*frame);
    *found = video;
    return true;
}

std::string writtenMismatch(const WrittenVideo& meant, const WrittenVideo& found) {
    std::string differences;
    const auto differ = [&](const std::string& what) { differences += (differences.empty() ? "" : "; ") + what; };
    if (found.codec != meant.codec) differ("codec " + meant.codec + " written, " + found.codec + " read");
    if (found.width != meant.width || found.height != meant.height)
        differ("size " + std::to_string(meant.width) + "x" + std::to_string(meant.height) + " written, " +
               std::to_string(found.width) + "x" + std::to_string(found.height) + " read");
    if (meant.rateKnown &&
        int64_t(found.rateNumerator) * meant.rateDenominator != int64_t(meant.rateNumerator) * found.rateDenominator)
        differ("rate " + rateText(meant.rateNumerator, meant.rateDenominator) + " written, " +
               rateText(found.rateNumerator, found.rateDenominator) + " read");
    if (found.frames != meant.frames)
        differ(std::to_string(meant.frames) + " frames written, " + std::to_string(found.frames) + " read");
    if (meant.alpha && !found.alpha) differ("alpha written, none read");
    if (meant.firstTransparent && !found.firstTransparent)
        differ("the first frame written with transparent parts, read opaque");
    if (found.soundStreams != meant.soundStreams)
        differ(std::to_string(meant.soundStreams) + " sound streams written, " + std::to_string(found.soundStreams) +
               " read");
    return differences;
}

std::string describeWritten(const WrittenVideo& video) {
    std::string line = video.codec + " " + std::to_string(video.width) + "x" + std::to_string(video.height) + " " +
                       rateText(video.rateNumerator, video.rateDenominator) + ", " + std::to_string(video.frames) +
                       " frames, alpha " + (video.alpha ? "yes" : "no");
    if (video.soundStreams)
        line += ", " + std::to_string(video.soundStreams) + " sound stream" + (video.soundStreams > 1 ? "s" : "");
    return line;
}

}  // namespace fxmedia
