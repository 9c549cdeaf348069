#include "host/media/VideoSource.h"

#include "host/media/FrameFilter.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavdevice/avdevice.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libavutil/version.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <set>
#include <thread>
#include <utility>

namespace fxmedia {

std::string errorText(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

void silenceLibraryLog() { av_log_set_level(AV_LOG_QUIET); }

namespace {

// A decoded frame's duration in its stream's time base: AVFrame.duration from
// libavutil 57.30 (after FFmpeg 5.1), which replaced pkt_duration (gone in 7.0).
int64_t durationOf(const AVFrame& frame) {
#if LIBAVUTIL_VERSION_INT >= AV_VERSION_INT(57, 30, 100)
    return frame.duration;
#else
    return frame.pkt_duration;
#endif
}

// The display matrix a stream carries (phones record upright video sideways
// with one), or null.
const int32_t* displayMatrixOf(const AVStream& stream) {
#if LIBAVFORMAT_VERSION_INT >= AV_VERSION_INT(60, 15, 100)
    // AVStream's side data moved into its codec parameters (FFmpeg 6.1).
    const AVPacketSideData* side = av_packet_side_data_get(
        stream.codecpar->coded_side_data, stream.codecpar->nb_coded_side_data, AV_PKT_DATA_DISPLAYMATRIX);
    return side && side->size >= 9 * sizeof(int32_t) ? reinterpret_cast<const int32_t*>(side->data) : nullptr;
#else
    size_t size = 0;
    const uint8_t* data = av_stream_get_side_data(&stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
    return data && size >= 9 * sizeof(int32_t) ? reinterpret_cast<const int32_t*>(data) : nullptr;
#endif
}

// The matrix a frame's YUV was made with. One that does not say (what plain
// FFmpeg and x264 write) is read as players read it: BT.709 from HD sizes on,
// BT.601 below.
int yuvMatrixOf(const AVFrame& frame) {
    if (frame.colorspace != AVCOL_SPC_UNSPECIFIED && frame.colorspace != AVCOL_SPC_RESERVED) return frame.colorspace;
    return frame.width >= 1280 || frame.height > 576 ? SWS_CS_ITU709 : SWS_CS_ITU601;
}

}  // namespace

// What FFmpeg's interrupt callback asks between its retries: whether to give up,
// because cancel() was called or the call in progress has taken too long.
struct VideoSource::Watch {
    using Clock = std::chrono::steady_clock;
    std::atomic<bool> cancelled{false};
    double patience = 0;                                    // seconds a call may take; 0 = no limit
    Clock::time_point deadline = Clock::time_point::max();  // of the call in progress (the reading thread's)
    mutable std::atomic<uint64_t> checks{0};                // times asked, for tests

    // Before each open, read or seek: the call's time starts.
    void arm() {
        const auto limit = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(patience));
        deadline = patience > 0 ? Clock::now() + limit : Clock::time_point::max();
    }
    bool interrupted() const {
        checks.fetch_add(1, std::memory_order_relaxed);
        return cancelled.load() || Clock::now() >= deadline;
    }
    static int callback(void* watch) { return static_cast<const Watch*>(watch)->interrupted() ? 1 : 0; }

    // Why a call that FFmpeg cut short (AVERROR_EXIT) ended.
    std::string reason(const std::string& name) const {
        if (cancelled.load()) return "'" + name + "' was closed";
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%g", patience);
        return "'" + name + "' gave nothing for " + seconds + " s (stalled)";
    }
};

struct VideoSource::State {
    std::string name;  // as messages call the source
    const Watch* watch = nullptr;
    AVFormatContext* format = nullptr;
    AVCodecContext* decoder = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* decoded = nullptr;
    AVFrame* filtered = nullptr;     // out of the filters
    const AVFrame* shown = nullptr;  // the one of the two being converted
    FilterChoice filtering;          // what the frames go through on their way
    FrameFilter filter;              // made at the first frame that needs it
    bool filterFlushed = false;      // the decoder has ended and the filters have been told
    SwsContext* scaler = nullptr;
    int streamIndex = -1;
    AVRational timeBase{0, 1};
    int64_t startTimestamp = AV_NOPTS_VALUE;  // the clip's zero
    int64_t nextTimestamp = AV_NOPTS_VALUE;   // guess for a frame without one
    int64_t frameDuration = 0;                // one frame at the nominal rate, in timeBase
    Orientation orientation;                  // from the stream's display matrix
    std::vector<uint8_t> stored;              // a turned picture before it is turned upright
    std::vector<uint16_t> stored16;           // the same at 16 bits a channel
    int64_t dropBefore = AV_NOPTS_VALUE;      // after a seek: frames shown before this are skipped
    int64_t seekPosition = 0;                 // where the last seek went
    bool landingChecked = true;               // the first frame after the last seek has been looked at
    double seekBackoff = 1.0;                 // seconds further back for the next try
    bool draining = false;                    // the demuxer has ended; the decoder gives what it holds
    int frameWidth = 0, frameHeight = 0;      // asked for by setFrameSize; 0 = the clip's
    bool sixteenBits = false;                 // frames go to VideoFrame::rgba16
    LostFrames lost;                          // frames skipped since the clip was opened (see describeLoss)
    std::set<int64_t> pending;                // times of the packets sent that have given no frame yet
    std::set<int64_t> lostTimes;              // of the packets that gave no frame after damage
    int64_t readUntil = AV_NOPTS_VALUE;       // the end of the latest packet read
    int64_t framesGiven = 0;

    ~State() {
        sws_freeContext(scaler);
        av_frame_free(&filtered);
        av_frame_free(&decoded);
        av_packet_free(&packet);
        avcodec_free_context(&decoder);
        avformat_close_input(&format);
    }

    // Opening, step by step, each false with the reason in `error`: the input and
    // its streams, the video stream, its decoder, and what the clip is.

    bool openInput(const std::string& url, const AVInputFormat* inputFormat, AVDictionary** options, Watch& timer,
                   std::string* error) {
        format = avformat_alloc_context();
        if (!format) return fail("cannot open", AVERROR(ENOMEM), error);
        format->interrupt_callback = {Watch::callback, &timer};
        // A device read by its demuxer itself (v4l2) would block in the driver, where
        // no callback is asked: non-blocking, it says EAGAIN and read() retries.
        if (inputFormat && (inputFormat->flags & AVFMT_NOFILE)) format->flags |= AVFMT_FLAG_NONBLOCK;
        timer.arm();
        int code = avformat_open_input(&format, url.c_str(), inputFormat, options);
        if (code == AVERROR_EOF) {
            *error = "'" + name + "' ends before its first frame";
            return false;
        }
        if (code < 0) return fail("cannot open", code, error);
        timer.arm();
        code = avformat_find_stream_info(format, nullptr);
        return code >= 0 || fail("cannot read", code, error);
    }

    // The best video stream and a decoder for it; only it is read, so the demuxer
    // may skip the others.
    bool findVideoStream(const AVCodec** codec, std::string* error) {
        streamIndex = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, codec, 0);
        if (streamIndex == AVERROR_STREAM_NOT_FOUND) {
            *error = "'" + name + "' has no video stream";
            return false;
        }
        if (streamIndex < 0 || !*codec) {
            const AVStream* video = streamIndex >= 0 ? format->streams[streamIndex] : nullptr;
            *error = "'" + name + "' has video that cannot be decoded" +
                     (video ? std::string(" (") + avcodec_get_name(video->codecpar->codec_id) + ")" : "");
            return false;
        }
        for (unsigned i = 0; i < format->nb_streams; ++i)
            if (int(i) != streamIndex) format->streams[i]->discard = AVDISCARD_ALL;
        return true;
    }

    AVStream& videoStream() const { return *format->streams[streamIndex]; }

    struct Alpha {
        bool separate = false;     // VP8 or VP9 with alpha beside the picture
        bool undecodable = false;  // and no decoder here that reads it
    };

    // VP8 and VP9 carry alpha beside the picture (WebM's alpha_mode), which only
    // libvpx's decoders read; FFmpeg's own would show the clip opaque.
    Alpha chooseAlphaDecoder(const AVCodec** codec) const {
        const AVStream& stream = videoStream();
        const AVDictionaryEntry* alphaMode = av_dict_get(stream.metadata, "alpha_mode", nullptr, 0);
        const AVCodecID codecId = stream.codecpar->codec_id;
        Alpha alpha;
        alpha.separate = alphaMode && std::string(alphaMode->value) == "1" &&
                         (codecId == AV_CODEC_ID_VP8 || codecId == AV_CODEC_ID_VP9);
        if (!alpha.separate) return alpha;
        if (const AVCodec* withAlpha =
                avcodec_find_decoder_by_name(codecId == AV_CODEC_ID_VP9 ? "libvpx-vp9" : "libvpx"))
            *codec = withAlpha;
        else
            alpha.undecodable = true;
        return alpha;
    }

    // The decoder (one that reads the alpha, where the stream has it beside the picture).
    bool openDecoder(const AVCodec** codec, Alpha* alpha, std::string* error) {
        *alpha = chooseAlphaDecoder(codec);
        decoder = avcodec_alloc_context3(*codec);
        packet = av_packet_alloc();
        decoded = av_frame_alloc();
        filtered = av_frame_alloc();
        if (!decoder || !packet || !decoded || !filtered) return fail("cannot decode", AVERROR(ENOMEM), error);
        const AVStream& stream = videoStream();
        int code = avcodec_parameters_to_context(decoder, stream.codecpar);
        if (code >= 0) {
            decoder->pkt_timebase = stream.time_base;
            code = avcodec_open2(decoder, *codec, nullptr);
        }
        return code >= 0 || fail("cannot decode the video of", code, error);
    }

    // What the clip is; false for video of no size.
    bool describe(const AVCodec& codec, Alpha alpha, VideoInfo* info, std::string* error) {
        AVStream& stream = videoStream();
        int width = stream.codecpar->width, height = stream.codecpar->height;
        if (width <= 0 || height <= 0) {
            *error = "'" + name + "' has video of no size";
            return false;
        }
        // Frames come out upright, as players show them.
        orientation = orientationOf(displayMatrixOf(stream));
        if (orientation.clockwiseQuarterTurns % 2 == 1) std::swap(width, height);
        info->width = width;
        info->height = height;
        info->orientation = orientation;
        describePixelShape(stream, info);
        info->codec = codec.name;
        for (unsigned i = 0; i < format->nb_streams; ++i)
            info->audioStreams += format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO;
        describeTiming(stream, info);
        describePixels(stream, alpha, info);
        describeFilters(stream, info);
        info->seekable = format->pb && (format->pb->seekable & AVIO_SEEKABLE_NORMAL);
        return true;
    }

    // A pixel's width to its height, upright.
    void describePixelShape(AVStream& stream, VideoInfo* info) const {
        const AVRational pixelShape = av_guess_sample_aspect_ratio(format, &stream, nullptr);
        if (pixelShape.num <= 0 || pixelShape.den <= 0) return;
        const bool sideways = orientation.clockwiseQuarterTurns % 2 == 1;
        info->sampleAspectNumerator = sideways ? pixelShape.den : pixelShape.num;
        info->sampleAspectDenominator = sideways ? pixelShape.num : pixelShape.den;
    }

    // Rate, time base, duration, frame count and the clip's zero.
    void describeTiming(AVStream& stream, VideoInfo* info) {
        const AVRational rate = av_guess_frame_rate(format, &stream, nullptr);
        const bool rateKnown = rate.num > 0 && rate.den > 0;
        if (rateKnown) {
            info->rateNumerator = rate.num;
            info->rateDenominator = rate.den;
            info->framesPerSecond = av_q2d(rate);
        }
        info->timeBaseNumerator = stream.time_base.num;
        info->timeBaseDenominator = stream.time_base.den;
        if (stream.duration > 0 && stream.duration != AV_NOPTS_VALUE)
            info->durationSeconds = double(stream.duration) * av_q2d(stream.time_base);
        else if (format->duration > 0)
            info->durationSeconds = double(format->duration) / AV_TIME_BASE;
        info->frameCount = stream.nb_frames > 0 ? stream.nb_frames
                                                : int64_t(std::llround(info->durationSeconds * info->framesPerSecond));
        timeBase = stream.time_base;
        if (stream.start_time != AV_NOPTS_VALUE) {
            // The clip's zero on the file's timeline, which its sound shares.
            startTimestamp = stream.start_time;
            info->startSeconds = double(stream.start_time) * av_q2d(stream.time_base);
        }
        if (rateKnown) frameDuration = av_rescale_q(1, av_inv_q(rate), stream.time_base);
    }

    // Interlaced fields are made into whole frames, HDR into SDR, unless asked otherwise.
    void describeFilters(const AVStream& stream, VideoInfo* info) {
        const AVFieldOrder fields = stream.codecpar->field_order;
        info->interlaced =
            fields == AV_FIELD_TT || fields == AV_FIELD_BB || fields == AV_FIELD_TB || fields == AV_FIELD_BT;
        const AVColorTransferCharacteristic transfer = stream.codecpar->color_trc;
        info->hdr = transfer == AVCOL_TRC_SMPTE2084 ? "PQ" : transfer == AVCOL_TRC_ARIB_STD_B67 ? "HLG" : "";
        filtering.deinterlace = info->interlaced;
        filtering.toneMap = !info->hdr.empty();
    }

    // Alpha and depth of the stored pixels.
    static void describePixels(const AVStream& stream, Alpha alpha, VideoInfo* info) {
        const AVPixFmtDescriptor* pixels = av_pix_fmt_desc_get(AVPixelFormat(stream.codecpar->format));
        info->hasAlpha = (pixels && (pixels->flags & AV_PIX_FMT_FLAG_ALPHA)) || (alpha.separate && !alpha.undecodable);
        info->alphaUndecodable = alpha.undecodable;
        int deepest = 0;
        for (int c = 0; pixels && c < pixels->nb_components; ++c) deepest = std::max(deepest, pixels->comp[c].depth);
        info->bitsPerChannel = deepest > 0 ? deepest : 8;
    }

    // Seeks to the key frame at or before `position` and starts decoding afresh.
    int seekTo(int64_t position, int64_t zero) {
        int code = av_seek_frame(format, streamIndex, position, AVSEEK_FLAG_BACKWARD);
        // Some demuxers only seek by byte or from the very start.
        if (code < 0) code = avformat_seek_file(format, streamIndex, INT64_MIN, position, position, 0);
        if (code < 0 && position > zero) code = avformat_seek_file(format, streamIndex, INT64_MIN, zero, zero, 0);
        if (code < 0) return code;
        restartDecoding();
        seekPosition = position;
        return code;
    }

    // After a seek: nothing the decoder holds belongs to the new place.
    void restartDecoding() {
        avcodec_flush_buffers(decoder);
        draining = false;
        pending.clear();  // what is missing before the new place is no loss
        filter.close();   // nor do the frames the filters hold belong to it
        filterFlushed = false;
        readUntil = AV_NOPTS_VALUE;
        nextTimestamp = AV_NOPTS_VALUE;
    }

    // After a seek, the first frame shows where it landed (the end of the file:
    // INT64_MAX). Demuxers that seek by bytes (MPEG-TS, MPEG-PS) can land past
    // the frame asked for: then it seeks again further back, a second more each
    // time, and at last to the file's first byte. True when it sought again (the
    // frame is dropped).
    bool landedPast(int64_t timestamp) {
        if (landingChecked) return false;
        if (dropBefore == AV_NOPTS_VALUE || timestamp <= dropBefore) {
            landingChecked = true;
            return false;
        }
        const int64_t zero = startTimestamp != AV_NOPTS_VALUE ? startTimestamp : 0;
        if (seekPosition > zero) {
            const int64_t back = int64_t(std::llround(seekBackoff / av_q2d(timeBase)));
            seekBackoff *= 2;
            if (seekTo(std::max(zero, seekPosition - back), zero) >= 0) return true;
        }
        landingChecked = true;  // from the first byte on, whatever comes is right
        if (av_seek_frame(format, -1, 0, AVSEEK_FLAG_BYTE) < 0) return false;
        restartDecoding();
        return true;
    }

    // Reads the next packet and hands it to the decoder. A packet that does not
    // decode is skipped, and a file that stops being readable ends there, as
    // FFmpeg's own tools go on; false on any other failure.
    bool feed(const Watch& timer, std::string* error) {
        int code = av_read_frame(format, packet);
        if (code == AVERROR(EAGAIN)) {  // a non-blocking device with no frame ready yet
            if (timer.interrupted()) return fail("cannot read", AVERROR_EXIT, error);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            return true;
        }
        const bool file = format->pb && (format->pb->seekable & AVIO_SEEKABLE_NORMAL);
        if (code < 0 && code != AVERROR_EOF && file && damaged(code)) code = AVERROR_EOF;
        if (code == AVERROR_EOF) {
            draining = true;
            avcodec_send_packet(decoder, nullptr);
            return true;
        }
        if (code < 0) return fail("cannot read", code, error);
        if (packet->stream_index != streamIndex) {
            av_packet_unref(packet);
            return true;
        }
        code = avcodec_send_packet(decoder, packet);
        const bool sent = code >= 0 || code == AVERROR(EAGAIN) || damaged(code);
        if (sent) noteSent(packet->pts, code >= 0);
        av_packet_unref(packet);
        return sent || fail("cannot decode the video of", code, error);
    }

    // Notes a failure that damage explains (the frames missing are counted where
    // the clip goes on); false for one that it does not (cancelled, out of memory).
    bool damaged(int code) {
        if (code == AVERROR_EXIT || code == AVERROR(ENOMEM)) return false;
        if (lost.firstReason.empty()) lost.firstReason = errorText(code);
        return true;
    }

    double secondsOf(int64_t timestamp) const {
        return double(timestamp - (startTimestamp != AV_NOPTS_VALUE ? startTimestamp : 0)) * av_q2d(timeBase);
    }

    // A packet handed to the decoder, or one that failed there (lost at once).
    void noteSent(int64_t pts, bool accepted) {
        if (pts == AV_NOPTS_VALUE) return;
        const int64_t duration = std::max<int64_t>(1, packet->duration > 0 ? packet->duration : frameDuration);
        readUntil = std::max(readUntil == AV_NOPTS_VALUE ? pts + duration : readUntil, pts + duration);
        (accepted ? pending : lostTimes).insert(pts);
    }

    // Frames come out in presentation order: once damage has been seen, a packet
    // earlier than the frame just decoded (its packet's time) that gave no frame
    // of its own is lost.
    void countLoss(int64_t timestamp) {
        lostTimes.erase(timestamp);  // a packet that failed may still give its frame
        const auto given = pending.upper_bound(timestamp);
        if (!lost.firstReason.empty())
            for (auto p = pending.begin(); p != given; ++p)
                if (*p != timestamp) lostTimes.insert(*p);
        pending.erase(pending.begin(), given);
    }

    // At the end: what was sent and gave nothing, and, after damage, the frames
    // the stream's length says were still to come.
    void countLossAtEnd() {
        countLoss(INT64_MAX);
        const AVStream& stream = videoStream();
        if (lost.firstReason.empty() || readUntil == AV_NOPTS_VALUE || frameDuration <= 0 || stream.duration <= 0 ||
            stream.duration == AV_NOPTS_VALUE)
            return;
        const int64_t end = (stream.start_time != AV_NOPTS_VALUE ? stream.start_time : 0) + stream.duration;
        for (int64_t missing = readUntil; missing + frameDuration / 2 < end; missing += frameDuration)
            lostTimes.insert(missing);
        readUntil = std::max(readUntil, end);
    }

    // The lost frames' times as stretches of frames one after the other.
    void describeLoss() {
        const int64_t step = std::max<int64_t>(1, frameDuration);
        lost.frames = int64_t(lostTimes.size());
        lost.stretches.clear();
        int64_t previous = AV_NOPTS_VALUE;
        for (const int64_t time : lostTimes) {
            if (previous == AV_NOPTS_VALUE || time - previous > step + step / 2)
                lost.stretches.push_back({secondsOf(time), secondsOf(time), 0});
            lost.stretches.back().toSeconds = secondsOf(time + step);
            ++lost.stretches.back().frames;
            previous = time;
        }
    }

    // The decoded frame, converted into `frame` at `width` x `height`.
    bool give(AVFrame* picture, int64_t timestamp, int width, int height, VideoFrame* frame, std::string* error) {
        ++framesGiven;
        shown = picture;
        const bool converted = convert(width, height, frame, error);
        frame->timestamp = timestamp;
        frame->seconds = double(timestamp - startTimestamp) * av_q2d(timeBase);
        av_frame_unref(picture);
        return converted;
    }

    // The decoded frame into the filters, made for it when it is the first (or
    // of another size than the ones before).
    bool filterFrame(int64_t timestamp, std::string* error) {
        if (filter.isOpen() && !filter.fits(*decoded)) filter.close();
        if (!filter.isOpen() && !filter.open(filtering, *decoded, timeBase, error)) return false;
        decoded->pts = timestamp;
        const int code = filter.push(decoded);
        av_frame_unref(decoded);
        return code >= 0 || fail("cannot filter the video of", code, error);
    }

    // The end of the clip: false, with the error left empty unless not one frame decoded.
    bool end(std::string* error) {
        countLossAtEnd();
        if (framesGiven == 0 && !lost.firstReason.empty())
            *error = "no frame of '" + name + "' can be decoded: " + lost.firstReason;
        return false;
    }

    bool fail(const std::string& what, int code, std::string* error) const {
        if (code == AVERROR_EXIT && watch) {
            *error = watch->reason(name);
            return false;
        }
        *error = what + " '" + name + "': " + errorText(code);
        return false;
    }

    int64_t timestampOf(const AVFrame& frame) {
        int64_t timestamp = frame.best_effort_timestamp;
        if (timestamp == AV_NOPTS_VALUE) timestamp = nextTimestamp != AV_NOPTS_VALUE ? nextTimestamp : 0;
        if (startTimestamp == AV_NOPTS_VALUE) startTimestamp = timestamp;
        const int64_t duration = durationOf(frame) > 0 ? durationOf(frame) : frameDuration;
        nextTimestamp = timestamp + (duration > 0 ? duration : 1);
        return timestamp;
    }

    // Scales and converts the decoded picture into `out` at the clip's size,
    // upright (`width` x `height` are the upright picture's).
    bool convert(int width, int height, VideoFrame* out, std::string* error) {
        if (orientation.clockwiseQuarterTurns % 2 == 1) std::swap(width, height);
        const bool converted = sixteenBits ? convertUpright(width, height, &stored16, &out->rgba16, error)
                                           : convertUpright(width, height, &stored, &out->rgba, error);
        if (!converted) return false;
        if (sixteenBits)
            out->rgba.clear();
        else
            out->rgba16.clear();
        const bool sideways = orientation.clockwiseQuarterTurns % 2 == 1;
        out->width = sideways ? height : width;
        out->height = sideways ? width : height;
        return true;
    }

    // `width` x `height` as stored, through `turning` when the picture is to be turned.
    template <typename Channel>
    bool convertUpright(int width, int height, std::vector<Channel>* turning, std::vector<Channel>* rgba,
                        std::string* error) {
        const bool turned = orientation.clockwiseQuarterTurns != 0 || orientation.mirrored;
        if (!convertStored(width, height, turned ? turning : rgba, error)) return false;
        if (turned) orientPixels(turning->data(), width, height, orientation, rgba);
        return true;
    }

    // The picture shown (decoded, or out of the filters) as it is stored, scaled to `width` x `height`: RGBA8, or
    // RGBA at 16 bits a channel in the machine's byte order.
    template <typename Channel>
    bool convertStored(int width, int height, std::vector<Channel>* rgba, std::string* error) {
        const AVFrame& picture = *shown;
        const auto sourceFormat = AVPixelFormat(picture.format);
        const AVPixelFormat target = sizeof(Channel) == 2 ? AV_PIX_FMT_RGBA64 : AV_PIX_FMT_RGBA;
        // Area averaging when shrinking: no aliasing from a large clip.
        const int resampling = width < picture.width || height < picture.height ? SWS_AREA : SWS_BICUBIC;
        scaler = sws_getCachedContext(scaler, picture.width, picture.height, sourceFormat, width, height, target,
                                      resampling, nullptr, nullptr, nullptr);
        if (!scaler) {
            *error = "cannot convert the pixels of '" + name + "' (" +
                     (av_get_pix_fmt_name(sourceFormat) ? av_get_pix_fmt_name(sourceFormat) : "unknown format") + ")";
            return false;
        }
        // YUV sources say which matrix and range they use; RGB sources ignore this.
        const bool fullRange = picture.color_range == AVCOL_RANGE_JPEG;
        sws_setColorspaceDetails(scaler, sws_getCoefficients(yuvMatrixOf(picture)), fullRange,
                                 sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
        rgba->resize(size_t(width) * size_t(height) * 4);
        uint8_t* planes[4] = {reinterpret_cast<uint8_t*>(rgba->data()), nullptr, nullptr, nullptr};
        int strides[4] = {width * 4 * int(sizeof(Channel)), 0, 0, 0};
        sws_scale(scaler, picture.data, picture.linesize, 0, picture.height, planes, strides);
        return true;
    }
};

VideoSource::VideoSource() : watch(std::make_unique<Watch>()) {}
VideoSource::~VideoSource() = default;

void VideoSource::cancel() { watch->cancelled = true; }

void VideoSource::setPatience(double seconds) { watch->patience = std::max(0.0, seconds); }

uint64_t VideoSource::giveUpChecks() const { return watch->checks.load(std::memory_order_relaxed); }

bool VideoSource::isOpen() const { return state != nullptr; }

void VideoSource::close() {
    state.reset();
    videoInfo = VideoInfo{};
}

const VideoInfo& VideoSource::info() const { return videoInfo; }

bool VideoSource::openFile(const std::string& path, std::string* error) {
    std::error_code failure;
    if (std::filesystem::is_regular_file(path, failure) && std::filesystem::file_size(path, failure) == 0) {
        close();
        *error = "'" + path + "' is empty";
        return false;
    }
    return open(path, path, nullptr, nullptr, error);
}

bool VideoSource::openStream(const std::string& url, std::string* error) {
    AVDictionary* options = nullptr;
    av_dict_set(&options, "fpsprobesize", "0", 0);
    const bool opened = open(url, url, nullptr, &options, error);
    av_dict_free(&options);
    return opened;
}

bool VideoSource::openCamera(const std::string& device,
                             const std::vector<std::pair<std::string, std::string>>& deviceOptions,
                             std::string* error) {
    static const bool registered = [] {
        avdevice_register_all();
        return true;
    }();
    (void)registered;
    const AVInputFormat* v4l2 = av_find_input_format("video4linux2");
    if (!v4l2) {
        *error = "this FFmpeg has no video4linux2 input, so no camera can be opened";
        return false;
    }
    AVDictionary* options = nullptr;
    for (const auto& [name, value] : deviceOptions) av_dict_set(&options, name.c_str(), value.c_str(), 0);
    const bool opened = open(device, device, v4l2, &options, error);
    av_dict_free(&options);
    return opened;
}

bool VideoSource::open(const std::string& url, const std::string& name, const AVInputFormat* inputFormat,
                       AVDictionary** options, std::string* error) {
    close();
    auto next = std::make_unique<State>();
    next->name = name;
    next->watch = watch.get();
    const AVCodec* codec = nullptr;
    State::Alpha alpha;
    VideoInfo info;
    const bool opened = next->openInput(url, inputFormat, options, *watch, error) &&
                        next->findVideoStream(&codec, error) && next->openDecoder(&codec, &alpha, error) &&
                        next->describe(*codec, alpha, &info, error);
    if (!opened) return false;
    state = std::move(next);
    videoInfo = info;
    return true;
}

bool VideoSource::read(VideoFrame* frame, std::string* error) {
    error->clear();
    if (!state) {
        *error = "no clip is open";
        return false;
    }
    State& s = *state;
    watch->arm();
    const int width = s.frameWidth ? s.frameWidth : videoInfo.width;
    const int height = s.frameHeight ? s.frameHeight : videoInfo.height;
    for (;;) {
        if (s.filter.isOpen()) {  // what the filters have made comes first
            const int pulled = s.filter.pull(s.filtered);
            if (pulled == 0) return s.give(s.filtered, s.filtered->pts, width, height, frame, error);
            if (pulled == AVERROR_EOF) return s.end(error);
            if (pulled != AVERROR(EAGAIN)) return s.fail("cannot filter the video of", pulled, error);
        }
        const int code = avcodec_receive_frame(s.decoder, s.decoded);
        if (code == 0) {
            const int64_t timestamp = s.timestampOf(*s.decoded);
            s.countLoss(s.decoded->pts != AV_NOPTS_VALUE ? s.decoded->pts : timestamp);
            if (s.landedPast(timestamp) || (s.dropBefore != AV_NOPTS_VALUE && timestamp < s.dropBefore)) {
                av_frame_unref(s.decoded);
                continue;
            }
            s.dropBefore = AV_NOPTS_VALUE;
            if (!s.filtering.any()) return s.give(s.decoded, timestamp, width, height, frame, error);
            if (!s.filterFrame(timestamp, error)) return false;
            continue;
        }
        if (code == AVERROR_EOF || (code == AVERROR(EAGAIN) && s.draining)) {
            if (s.landedPast(INT64_MAX)) continue;  // a seek past the last frame
            if (!s.filter.isOpen() || s.filterFlushed) return s.end(error);
            s.filterFlushed = true;  // the frames the filters still hold come out
            s.filter.push(nullptr);
            continue;
        }
        // A frame that did not decode is skipped; the decoder goes on with the next packet.
        if (code != AVERROR(EAGAIN) && !s.damaged(code)) return s.fail("cannot decode the video of", code, error);
        if (!s.feed(*watch, error)) return false;
    }
}

void VideoSource::setDeinterlace(bool deinterlace) {
    if (!state) return;
    state->filtering.deinterlace = deinterlace && videoInfo.interlaced;
    state->filter.close();
}

const LostFrames& VideoSource::lostFrames() const {
    static const LostFrames none;
    if (!state) return none;
    state->describeLoss();
    return state->lost;
}

void VideoSource::setFrameSize(int width, int height) {
    if (!state) return;
    state->frameWidth = width > 0 && height > 0 ? width : 0;
    state->frameHeight = width > 0 && height > 0 ? height : 0;
}

void VideoSource::setSixteenBits(bool sixteen) {
    if (state) state->sixteenBits = sixteen;
}

bool VideoSource::rewind(std::string* error) { return seek(0, error); }

bool VideoSource::seek(double seconds, std::string* error) {
    if (!state) {
        *error = "no clip is open";
        return false;
    }
    State& s = *state;
    if (!videoInfo.seekable) {
        *error = "'" + s.name + "' cannot be rewound or sought";
        return false;
    }
    const int64_t zero = s.startTimestamp != AV_NOPTS_VALUE ? s.startTimestamp : 0;
    const int64_t target = zero + int64_t(std::llround(seconds / av_q2d(s.timeBase)));
    watch->arm();
    const int code = s.seekTo(target, zero);
    if (code < 0) return s.fail("cannot seek in", code, error);
    s.dropBefore = seconds > 0 ? target : zero;
    s.landingChecked = false;
    s.seekBackoff = 1.0;
    return true;
}

}  // namespace fxmedia
