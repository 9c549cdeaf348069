#include "host/media/Png16.h"

#include "host/media/VideoSource.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace fxmedia {
namespace {

struct PngEncoder {
    AVCodecContext* context = nullptr;
    AVFrame* frame = av_frame_alloc();
    AVPacket* packet = av_packet_alloc();
    ~PngEncoder() {
        av_packet_free(&packet);
        av_frame_free(&frame);
        avcodec_free_context(&context);
    }
};

bool failed(const char* what, int code, std::string* error) {
    *error = std::string("cannot encode a 16-bit PNG (") + what + "): " + errorText(code);
    return false;
}

}  // namespace

bool encodePng16(const uint16_t* straightTopFirst, int width, int height, std::vector<uint8_t>* png,
                 std::string* error) {
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_PNG);
    if (!codec) {
        *error = "this FFmpeg has no PNG encoder for 16-bit pictures";
        return false;
    }
    PngEncoder encoder;
    encoder.context = avcodec_alloc_context3(codec);
    if (!encoder.context || !encoder.frame || !encoder.packet) return failed("memory", AVERROR(ENOMEM), error);
    AVCodecContext* context = encoder.context;
    context->width = width;
    context->height = height;
    context->pix_fmt = AV_PIX_FMT_RGBA64BE;  // PNG's own byte order
    context->time_base = AVRational{1, 1};
    int code = avcodec_open2(context, codec, nullptr);
    if (code < 0) return failed("start", code, error);

    AVFrame* frame = encoder.frame;
    frame->format = context->pix_fmt;
    frame->width = width;
    frame->height = height;
    code = av_frame_get_buffer(frame, 0);
    if (code < 0) return failed("memory", code, error);
    const size_t rowChannels = size_t(width) * 4;
    for (int y = 0; y < height; ++y) {
        const uint16_t* from = straightTopFirst + size_t(y) * rowChannels;
        uint8_t* to = frame->data[0] + ptrdiff_t(y) * frame->linesize[0];
        for (size_t i = 0; i < rowChannels; ++i) {
            to[2 * i] = uint8_t(from[i] >> 8);
            to[2 * i + 1] = uint8_t(from[i] & 0xFF);
        }
    }
    frame->pts = 0;
    code = avcodec_send_frame(context, frame);
    if (code >= 0) code = avcodec_send_frame(context, nullptr);
    if (code >= 0) code = avcodec_receive_packet(context, encoder.packet);
    if (code < 0) return failed("encode", code, error);
    png->assign(encoder.packet->data, encoder.packet->data + encoder.packet->size);
    return true;
}

}  // namespace fxmedia
