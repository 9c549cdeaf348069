#include "host/media/FrameFilter.h"

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/frame.h>
}

#include <cstdio>

namespace fxmedia {
namespace {

// bwdif at the frame rate: each frame's two fields give one whole frame.
constexpr const char* kDeinterlace = "bwdif=mode=send_frame:parity=auto:deint=all";

// PQ or HLG to linear light (100 cd/m² as white), BT.2020 to BT.709 primaries,
// Hable's curve into SDR, then BT.709's transfer, as 16-bit RGB.
constexpr const char* kToneMap =
    "zscale=transfer=linear:npl=100,format=gbrpf32le,zscale=primaries=bt709,"
    "tonemap=tonemap=hable:desat=0,zscale=transfer=bt709:matrix=bt709:range=full,format=gbrp16le";

std::string describe(const FilterChoice& choice) {
    std::string chain;
    if (choice.deinterlace) chain = kDeinterlace;
    if (choice.toneMap) chain += (chain.empty() ? "" : ",") + std::string(kToneMap);
    return chain;
}

std::string errorOf(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

}  // namespace

FrameFilter::~FrameFilter() { close(); }

void FrameFilter::close() {
    avfilter_graph_free(&graph);
    source = sink = nullptr;
}

bool FrameFilter::fits(const AVFrame& frame) const {
    return frame.width == width && frame.height == height && frame.format == format;
}

bool FrameFilter::open(const FilterChoice& choice, const AVFrame& first, AVRational timeBase, std::string* error) {
    close();
    graph = avfilter_graph_alloc();
    char arguments[256];
    const AVRational shape = first.sample_aspect_ratio.num > 0 ? first.sample_aspect_ratio : AVRational{1, 1};
    std::snprintf(arguments, sizeof arguments, "video_size=%dx%d:pix_fmt=%d:time_base=%d/%d:pixel_aspect=%d/%d",
                  first.width, first.height, first.format, timeBase.num, timeBase.den, shape.num, shape.den);
    AVFilterInOut* inputs = avfilter_inout_alloc();
    AVFilterInOut* outputs = avfilter_inout_alloc();
    int code = graph && inputs && outputs ? 0 : AVERROR(ENOMEM);
    if (code >= 0)
        code = avfilter_graph_create_filter(&source, avfilter_get_by_name("buffer"), "in", arguments, nullptr, graph);
    if (code >= 0)
        code = avfilter_graph_create_filter(&sink, avfilter_get_by_name("buffersink"), "out", nullptr, nullptr, graph);
    if (code >= 0) {
        // The chain's open ends: its input is fed by the source, its output feeds the sink.
        outputs->name = av_strdup("in");
        outputs->filter_ctx = source;
        inputs->name = av_strdup("out");
        inputs->filter_ctx = sink;
        code = avfilter_graph_parse_ptr(graph, describe(choice).c_str(), &inputs, &outputs, nullptr);
    }
    if (code >= 0) code = avfilter_graph_config(graph, nullptr);
    avfilter_inout_free(&inputs);
    avfilter_inout_free(&outputs);
    if (code < 0) {
        *error = "cannot set up the filters (" + describe(choice) + "): " + errorOf(code);
        close();
        return false;
    }
    width = first.width;
    height = first.height;
    format = first.format;
    return true;
}

int FrameFilter::push(AVFrame* frame) { return av_buffersrc_add_frame(source, frame); }

int FrameFilter::pull(AVFrame* frame) { return av_buffersink_get_frame(sink, frame); }

}  // namespace fxmedia
