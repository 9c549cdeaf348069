#include "host/media/SideTracks.h"

#include "host/media/VideoSource.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/timecode.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cmath>

namespace fxmedia {
namespace {

// The container as a user knows it, for messages.
std::string containerName(const AVFormatContext* output) {
    const std::string name = output->oformat->name;
    if (name == "mov") return "QuickTime (.mov)";
    if (name == "mp4") return "MP4 (.mp4)";
    return "." + name;
}

std::string codecName(const AVCodecParameters* parameters) { return avcodec_get_name(parameters->codec_id); }

std::string tagValue(const AVStream* stream, const char* key) {
    const AVDictionaryEntry* tag = av_dict_get(stream->metadata, key, nullptr, 0);
    return tag ? tag->value : "";
}

// "aac, fra": the codec, and the language where the stream names one.
std::string streamText(const AVStream* stream) {
    const std::string language = tagValue(stream, "language");
    std::string text = codecName(stream->codecpar);
    if (!language.empty() && language != "und") text += ", " + language;
    return text;
}

// Whether the muxer of `output` takes a stream of these parameters: its table
// says so, and it writes a header for it into memory. The tables say yes to some
// that the header then refuses (Opus in .mov, FLAC in .mp4).
bool containerTakes(const AVFormatContext* output, const AVCodecParameters* parameters) {
    // The muxer's table first: it says no to what it writes only as an experiment (Vorbis in .mov).
    if (avformat_query_codec(output->oformat, parameters->codec_id, FF_COMPLIANCE_NORMAL) != 1) return false;
    AVFormatContext* probe = nullptr;
    if (avformat_alloc_output_context2(&probe, output->oformat, nullptr, nullptr) < 0) return false;
    AVStream* stream = avformat_new_stream(probe, nullptr);
    bool takes = stream && avcodec_parameters_copy(stream->codecpar, parameters) >= 0;
    if (takes) {
        stream->codecpar->codec_tag = 0;
        stream->time_base = AVRational{1, parameters->sample_rate > 0 ? parameters->sample_rate : 1000};
        takes = avio_open_dyn_buf(&probe->pb) >= 0 && avformat_write_header(probe, nullptr) >= 0;
    }
    if (probe->pb) {
        uint8_t* bytes = nullptr;
        avio_close_dyn_buf(probe->pb, &bytes);
        av_free(bytes);
        probe->pb = nullptr;
    }
    avformat_free_context(probe);
    return takes;
}

// Sound decoded from the source and encoded anew, in frames of the encoder's size.
struct Reencoding {
    AVCodecContext* decoder = nullptr;
    AVCodecContext* encoder = nullptr;
    SwrContext* resampler = nullptr;
    AVAudioFifo* fifo = nullptr;
    AVFrame* decoded = av_frame_alloc();
    AVFrame* frame = av_frame_alloc();
    AVPacket* packet = av_packet_alloc();
    int64_t nextSample = -1;  // the output's sample at which the next frame starts; -1 before the first

    ~Reencoding() {
        av_packet_free(&packet);
        av_frame_free(&frame);
        av_frame_free(&decoded);
        av_audio_fifo_free(fifo);
        swr_free(&resampler);
        avcodec_free_context(&encoder);
        avcodec_free_context(&decoder);
    }

    int frameSize() const { return encoder->frame_size > 0 ? encoder->frame_size : 1024; }
};

struct Track {
    AVStream* output = nullptr;              // null: not carried
    std::unique_ptr<Reencoding> reencoding;  // null: copied
};

}  // namespace

struct SideTracks::State {
    AVFormatContext* input = nullptr;
    AVPacket* pending = av_packet_alloc();  // read but not yet written
    std::vector<Track> tracks;              // by input stream index
    std::vector<std::string> notes;
    double from = 0;
    bool ended = false;
    int audioStreams = 0;

    ~State() {
        av_packet_free(&pending);
        avformat_close_input(&input);
    }

    double secondsOf(int streamIndex, int64_t timestamp) const {
        return double(timestamp) * av_q2d(input->streams[streamIndex]->time_base);
    }

    bool fail(const std::string& what, int code, std::string* error) const {
        *error = what + " '" + std::string(input->url) + "': " + errorText(code);
        return false;
    }

    // Opening: each input stream becomes a track, or a note.

    bool addTracks(AVFormatContext* output, AudioHandling audio, std::string* error) {
        tracks.resize(input->nb_streams);
        for (unsigned i = 0; i < input->nb_streams; ++i) {
            AVStream* in = input->streams[i];
            const AVMediaType type = in->codecpar->codec_type;
            bool added = true;
            if (type == AVMEDIA_TYPE_AUDIO && audio != AudioHandling::None)
                added = addAudio(output, in, audio, error);
            else if (type == AVMEDIA_TYPE_SUBTITLE)
                added = addSubtitles(output, in, error);
            if (!added) return false;
            if (!tracks[i].output) in->discard = AVDISCARD_ALL;
        }
        return true;
    }

    AVStream* newStream(AVFormatContext* output, const AVStream* in, std::string* error) {
        AVStream* out = avformat_new_stream(output, nullptr);
        if (!out) {
            fail("cannot add the side tracks of", AVERROR(ENOMEM), error);
            return nullptr;
        }
        if (const AVDictionaryEntry* language = av_dict_get(in->metadata, "language", nullptr, 0))
            av_dict_set(&out->metadata, "language", language->value, 0);
        return out;
    }

    bool addCopy(AVFormatContext* output, AVStream* in, std::string* error) {
        AVStream* out = newStream(output, in, error);
        if (!out) return false;
        if (avcodec_parameters_copy(out->codecpar, in->codecpar) < 0)
            return fail("cannot add the side tracks of", AVERROR(ENOMEM), error);
        out->codecpar->codec_tag = 0;
        out->time_base = in->time_base;
        tracks[size_t(in->index)].output = out;
        return true;
    }

    bool addAudio(AVFormatContext* output, AVStream* in, AudioHandling audio, std::string* error) {
        ++audioStreams;
        const bool copyable = containerTakes(output, in->codecpar);
        if (audio == AudioHandling::Copy && copyable) return addCopy(output, in, error);
        if (audio == AudioHandling::Copy)
            notes.push_back("the sound (" + streamText(in) + ") cannot be copied into " + containerName(output) +
                            ": it is encoded as " + (std::string(output->oformat->name) == "mp4" ? "AAC" : "PCM"));
        return addReencoding(output, in, error);
    }

    bool addSubtitles(AVFormatContext* output, AVStream* in, std::string* error) {
        if (containerTakes(output, in->codecpar)) {
            // FFmpeg's QuickTime writer keeps no language for a text track (nor does its reader find one).
            const std::string language = tagValue(in, "language");
            if (std::string(output->oformat->name) == "mov" && !language.empty() && language != "und")
                notes.push_back("the subtitles (" + streamText(in) + ") go into " + containerName(output) +
                                " without their language");
            return addCopy(output, in, error);
        }
        notes.push_back("the subtitles (" + streamText(in) + ") cannot go into " + containerName(output) +
                        ": they are left out");
        return true;
    }

    bool addReencoding(AVFormatContext* output, AVStream* in, std::string* error);
    bool openEncoder(AVFormatContext* output, Reencoding& re, AVStream* out, std::string* error);

    // Writing: packets in file order, each copied or re-encoded.

    bool readNext(std::string* error) {
        for (;;) {
            const int code = av_read_frame(input, pending);
            if (code == AVERROR_EOF) return false;
            if (code < 0) return fail("cannot read the sound of", code, error);
            const size_t index = size_t(pending->stream_index);
            if (index < tracks.size() && tracks[index].output) {
                const int64_t start = pending->pts != AV_NOPTS_VALUE ? pending->pts : pending->dts;
                if (start == AV_NOPTS_VALUE) return true;
                const double ends = secondsOf(pending->stream_index, start + std::max<int64_t>(pending->duration, 0));
                if (from <= 0 || ends > from) return true;  // earlier packets belong before the part kept
            }
            av_packet_unref(pending);
        }
    }

    bool writeUntil(AVFormatContext* output, double seconds, std::string* error) {
        while (!ended) {
            if (!pending->data && !readNext(error)) {
                ended = true;
                return error->empty();
            }
            const int64_t start = pending->pts != AV_NOPTS_VALUE ? pending->pts : pending->dts;
            if (start != AV_NOPTS_VALUE && secondsOf(pending->stream_index, start) - from >= seconds) return true;
            Track& track = tracks[size_t(pending->stream_index)];
            const bool written =
                track.reencoding ? reencode(output, track, pending, error) : copy(output, track.output, error);
            av_packet_unref(pending);
            if (!written) return false;
        }
        return true;
    }

    bool copy(AVFormatContext* output, AVStream* out, std::string* error) {
        const AVRational inputBase = input->streams[pending->stream_index]->time_base;
        const int64_t shift = int64_t(std::llround(from / av_q2d(inputBase)));
        if (pending->pts != AV_NOPTS_VALUE) pending->pts -= shift;
        if (pending->dts != AV_NOPTS_VALUE) pending->dts -= shift;
        // A subtitle shown since before the part kept is shown from its start.
        if (out->codecpar->codec_type == AVMEDIA_TYPE_SUBTITLE && pending->pts != AV_NOPTS_VALUE && pending->pts < 0) {
            pending->duration = std::max<int64_t>(0, pending->duration + pending->pts);
            pending->pts = pending->dts = 0;
        }
        av_packet_rescale_ts(pending, inputBase, out->time_base);
        pending->stream_index = out->index;
        pending->pos = -1;
        const int code = av_interleaved_write_frame(output, pending);
        if (code < 0) *error = "cannot write the sound: " + errorText(code);
        return code >= 0;
    }

    bool reencode(AVFormatContext* output, Track& track, AVPacket* packet, std::string* error);
    bool resample(Reencoding& re, const AVFrame* decoded, std::string* error);
    bool encodeFrames(AVFormatContext* output, Track& track, bool all, std::string* error);
    bool encode(AVFormatContext* output, Track& track, AVFrame* frame, std::string* error);
    bool drain(AVFormatContext* output, Track& track, std::string* error);
};

bool SideTracks::State::addReencoding(AVFormatContext* output, AVStream* in, std::string* error) {
    auto re = std::make_unique<Reencoding>();
    const AVCodec* decoder = avcodec_find_decoder(in->codecpar->codec_id);
    if (!decoder) {
        *error = "this FFmpeg cannot decode the sound of '" + std::string(input->url) + "' (" + streamText(in) + ")";
        return false;
    }
    re->decoder = avcodec_alloc_context3(decoder);
    if (!re->decoder || !re->decoded || !re->frame || !re->packet)
        return fail("cannot decode the sound of", AVERROR(ENOMEM), error);
    int code = avcodec_parameters_to_context(re->decoder, in->codecpar);
    re->decoder->pkt_timebase = in->time_base;
    if (code >= 0) code = avcodec_open2(re->decoder, decoder, nullptr);
    if (code < 0) return fail("cannot decode the sound (" + streamText(in) + ") of", code, error);
    AVStream* out = newStream(output, in, error);
    if (!out || !openEncoder(output, *re, out, error)) return false;
    tracks[size_t(in->index)].output = out;
    tracks[size_t(in->index)].reencoding = std::move(re);
    return true;
}

// AAC for .mp4, 16-bit PCM for .mov, at the source's rate and channels.
bool SideTracks::State::openEncoder(AVFormatContext* output, Reencoding& re, AVStream* out, std::string* error) {
    const bool aac = std::string(output->oformat->name) == "mp4";
    const AVCodec* codec = avcodec_find_encoder(aac ? AV_CODEC_ID_AAC : AV_CODEC_ID_PCM_S16LE);
    if (!codec) {
        *error = std::string("this FFmpeg has no ") + (aac ? "AAC" : "PCM") + " encoder for the sound";
        return false;
    }
    re.encoder = avcodec_alloc_context3(codec);
    if (!re.encoder) return fail("cannot encode the sound of", AVERROR(ENOMEM), error);
    re.encoder->sample_fmt = aac ? AV_SAMPLE_FMT_FLTP : AV_SAMPLE_FMT_S16;
    re.encoder->sample_rate = re.decoder->sample_rate;
    if (re.decoder->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || re.decoder->ch_layout.nb_channels == 0)
        av_channel_layout_default(&re.encoder->ch_layout, std::max(1, re.decoder->ch_layout.nb_channels));
    else
        av_channel_layout_copy(&re.encoder->ch_layout, &re.decoder->ch_layout);
    re.encoder->time_base = AVRational{1, re.encoder->sample_rate};
    if (aac) re.encoder->bit_rate = 96000 * std::min(re.encoder->ch_layout.nb_channels, 2);
    if (output->oformat->flags & AVFMT_GLOBALHEADER) re.encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    int code = avcodec_open2(re.encoder, codec, nullptr);
    if (code >= 0) code = avcodec_parameters_from_context(out->codecpar, re.encoder);
    if (code < 0) return fail(std::string("cannot encode as ") + (aac ? "AAC" : "PCM") + " the sound of", code, error);
    out->time_base = re.encoder->time_base;
    re.fifo = av_audio_fifo_alloc(re.encoder->sample_fmt, re.encoder->ch_layout.nb_channels, re.frameSize());
    return re.fifo || fail("cannot encode the sound of", AVERROR(ENOMEM), error);
}

bool SideTracks::State::reencode(AVFormatContext* output, Track& track, AVPacket* packet, std::string* error) {
    Reencoding& re = *track.reencoding;
    int code = avcodec_send_packet(re.decoder, packet);
    // A packet that does not decode is skipped, as players skip it.
    if (code < 0 && code != AVERROR_EOF) return true;
    for (;;) {
        code = avcodec_receive_frame(re.decoder, re.decoded);
        if (code == AVERROR(EAGAIN) || code == AVERROR_EOF) break;
        if (code < 0) return true;
        if (re.nextSample < 0) {
            // The output's sound starts where this frame lies on its time.
            const int64_t pts = re.decoded->best_effort_timestamp;
            const double seconds = pts == AV_NOPTS_VALUE ? from : double(pts) * av_q2d(re.decoder->pkt_timebase);
            re.nextSample = std::max<int64_t>(0, std::llround((seconds - from) * re.encoder->sample_rate));
        }
        const bool resampled = resample(re, re.decoded, error);
        av_frame_unref(re.decoded);
        if (!resampled || !encodeFrames(output, track, false, error)) return false;
    }
    return true;
}

// Converts a decoded frame (or, null, what the resampler still holds) into the FIFO.
bool SideTracks::State::resample(Reencoding& re, const AVFrame* decoded, std::string* error) {
    if (!re.resampler && decoded) {
        int code = swr_alloc_set_opts2(&re.resampler, &re.encoder->ch_layout, re.encoder->sample_fmt,
                                       re.encoder->sample_rate, const_cast<AVChannelLayout*>(&decoded->ch_layout),
                                       AVSampleFormat(decoded->format), decoded->sample_rate, 0, nullptr);
        if (code >= 0) code = swr_init(re.resampler);
        if (code < 0) return fail("cannot convert the sound of", code, error);
    }
    if (!re.resampler) return true;
    const int inputSamples = decoded ? decoded->nb_samples : 0;
    const int room = swr_get_out_samples(re.resampler, inputSamples);
    if (room <= 0) return true;
    uint8_t** converted = nullptr;
    int code = av_samples_alloc_array_and_samples(&converted, nullptr, re.encoder->ch_layout.nb_channels, room,
                                                  re.encoder->sample_fmt, 0);
    if (code < 0) return fail("cannot convert the sound of", code, error);
    code = swr_convert(re.resampler, converted, room,
                       decoded ? const_cast<const uint8_t**>(decoded->extended_data) : nullptr, inputSamples);
    if (code > 0) code = av_audio_fifo_write(re.fifo, reinterpret_cast<void**>(converted), code);
    av_freep(&converted[0]);
    av_freep(&converted);
    return code >= 0 || fail("cannot convert the sound of", code, error);
}

// Encodes whole frames from the FIFO; with `all`, the last part frame too.
bool SideTracks::State::encodeFrames(AVFormatContext* output, Track& track, bool all, std::string* error) {
    Reencoding& re = *track.reencoding;
    while (av_audio_fifo_size(re.fifo) >= re.frameSize() || (all && av_audio_fifo_size(re.fifo) > 0)) {
        const int samples = std::min(av_audio_fifo_size(re.fifo), re.frameSize());
        av_frame_unref(re.frame);
        re.frame->nb_samples = samples;
        re.frame->format = re.encoder->sample_fmt;
        re.frame->sample_rate = re.encoder->sample_rate;
        av_channel_layout_copy(&re.frame->ch_layout, &re.encoder->ch_layout);
        int code = av_frame_get_buffer(re.frame, 0);
        if (code >= 0) code = av_audio_fifo_read(re.fifo, reinterpret_cast<void**>(re.frame->data), samples);
        if (code < 0) return fail("cannot encode the sound of", code, error);
        re.frame->pts = std::max<int64_t>(re.nextSample, 0);
        re.nextSample = re.frame->pts + samples;
        if (!encode(output, track, re.frame, error)) return false;
    }
    return true;
}

// Sends a frame (null: drain) and writes the packets that come out.
bool SideTracks::State::encode(AVFormatContext* output, Track& track, AVFrame* frame, std::string* error) {
    Reencoding& re = *track.reencoding;
    int code = avcodec_send_frame(re.encoder, frame);
    while (code >= 0) {
        code = avcodec_receive_packet(re.encoder, re.packet);
        if (code == AVERROR(EAGAIN) || code == AVERROR_EOF) return true;
        if (code < 0) break;
        av_packet_rescale_ts(re.packet, re.encoder->time_base, track.output->time_base);
        re.packet->stream_index = track.output->index;
        code = av_interleaved_write_frame(output, re.packet);
    }
    return fail("cannot encode the sound of", code, error);
}

// The decoder's, the resampler's and the FIFO's last samples, then the encoder's last packets.
bool SideTracks::State::drain(AVFormatContext* output, Track& track, std::string* error) {
    Reencoding& re = *track.reencoding;
    if (!reencode(output, track, nullptr, error) || !resample(re, nullptr, error) ||
        !encodeFrames(output, track, true, error))
        return false;
    return encode(output, track, nullptr, error);
}

namespace {

// The source's timecode ("10:00:00:00"), from the file, its video or a timecode track.
std::string sourceTimecode(const AVFormatContext* input) {
    if (const AVDictionaryEntry* tag = av_dict_get(input->metadata, "timecode", nullptr, 0)) return tag->value;
    for (unsigned i = 0; i < input->nb_streams; ++i)
        if (const AVDictionaryEntry* tag = av_dict_get(input->streams[i]->metadata, "timecode", nullptr, 0))
            return tag->value;
    return "";
}

// The timecode moved on by `seconds` of frames at `rate`; "" when it cannot be read.
std::string timecodeAfter(const std::string& timecode, AVRational rate, double seconds) {
    AVTimecode code;
    if (timecode.empty() || rate.num <= 0 || av_timecode_init_from_string(&code, rate, timecode.c_str(), nullptr) < 0)
        return "";
    char text[AV_TIMECODE_STR_SIZE];
    return av_timecode_make_string(&code, text, int(std::llround(std::max(0.0, seconds) * av_q2d(rate))));
}

// Where the source's first picture lies on its timeline.
double videoStart(const AVFormatContext* input) {
    const int index = av_find_best_stream(const_cast<AVFormatContext*>(input), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (index < 0) return 0;
    const AVStream* stream = input->streams[index];
    return stream->start_time == AV_NOPTS_VALUE ? 0 : double(stream->start_time) * av_q2d(stream->time_base);
}

// The language of the source's picture.
const char* videoLanguage(const AVFormatContext* input) {
    const int index = av_find_best_stream(const_cast<AVFormatContext*>(input), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (index < 0) return nullptr;
    const AVDictionaryEntry* tag = av_dict_get(input->streams[index]->metadata, "language", nullptr, 0);
    return tag ? tag->value : nullptr;
}

bool openSource(const std::string& path, AVFormatContext** input, std::string* error) {
    int code = avformat_open_input(input, path.c_str(), nullptr, nullptr);
    if (code >= 0) code = avformat_find_stream_info(*input, nullptr);
    if (code >= 0) return true;
    *error = "cannot read the sound of '" + path + "': " + errorText(code);
    return false;
}

}  // namespace

SideTracks::SideTracks() = default;
SideTracks::~SideTracks() = default;

bool SideTracks::open(const AudioSource& source, AVFormatContext* output, AVStream* video, int rateNumerator,
                      int rateDenominator, std::string* error) {
    auto s = std::make_unique<State>();
    s->from = source.from;
    if (!s->pending) return false;
    if (!openSource(source.path, &s->input, error) || !s->addTracks(output, source.audio, error)) return false;
    if (const char* language = videoLanguage(s->input)) av_dict_set(&video->metadata, "language", language, 0);
    const std::string timecode = timecodeAfter(sourceTimecode(s->input), AVRational{rateNumerator, rateDenominator},
                                               source.from - videoStart(s->input));
    if (!timecode.empty()) av_dict_set(&video->metadata, "timecode", timecode.c_str(), 0);
    if (s->from > 0) {
        // Seeking lands on or before the start; earlier packets are skipped as read.
        const int64_t target = int64_t(s->from * AV_TIME_BASE);
        avformat_seek_file(s->input, -1, INT64_MIN, target, target, 0);
    }
    state = std::move(s);
    return true;
}

int SideTracks::audioStreams() const {
    if (!state) return 0;
    int count = 0;
    for (const Track& track : state->tracks)
        count += track.output && track.output->codecpar->codec_type == AVMEDIA_TYPE_AUDIO;
    return count;
}

const std::vector<std::string>& SideTracks::notes() const {
    static const std::vector<std::string> none;
    return state ? state->notes : none;
}

bool SideTracks::writeUntil(AVFormatContext* output, double seconds, std::string* error) {
    return !state || state->writeUntil(output, seconds, error);
}

bool SideTracks::finish(AVFormatContext* output, double seconds, std::string* error) {
    if (!writeUntil(output, seconds, error)) return false;
    if (!state) return true;
    for (Track& track : state->tracks)
        if (track.reencoding && !state->drain(output, track, error)) return false;
    return true;
}

std::string sideTracksLeftOut(const std::string& path, const std::string& outputKind) {
    AVFormatContext* input = nullptr;
    std::string error;
    if (!openSource(path, &input, &error)) return "";
    std::vector<std::string> found;
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        const AVStream* stream = input->streams[i];
        if (stream->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) found.push_back("sound (" + streamText(stream) + ")");
        if (stream->codecpar->codec_type == AVMEDIA_TYPE_SUBTITLE)
            found.push_back("subtitles (" + streamText(stream) + ")");
    }
    const std::string timecode = sourceTimecode(input);
    if (!timecode.empty()) found.push_back("timecode (" + timecode + ")");
    avformat_close_input(&input);
    if (found.empty()) return "";
    std::string line = outputKind + " holds only pictures: the clip's ";
    for (size_t i = 0; i < found.size(); ++i) line += (i == 0 ? "" : i + 1 == found.size() ? " and " : ", ") + found[i];
    return line + " " + (found.size() > 1 ? "are" : "is") + " left out";
}

}  // namespace fxmedia
