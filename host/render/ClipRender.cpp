#include "host/render/ClipRender.h"

#include "host/HostTextures.h"
#include "host/media/Pixels.h"
#include "host/media/VideoSource.h"
#include "host/render/ClipOutput.h"
#include "host/render/Progress.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

namespace fxhost {
namespace {

using Clock = std::chrono::steady_clock;

// A frame handed over this little after it was due counts as on time.
constexpr auto kOnTime = std::chrono::milliseconds(2);

// A clip whose container gives no rate is paced and written at this rate.
constexpr double kFallbackFramesPerSecond = 25;

bool anyTransparent(const std::vector<uint8_t>& rgba) {
    for (size_t i = 3; i < rgba.size(); i += 4)
        if (rgba[i] != 255) return true;
    return false;
}

int nextPowerOfTwo(int value) {
    int result = 1;
    while (result < value) result *= 2;
    return result;
}

bool stopRequested(const ClipRender& how) { return how.stop && how.stop->load(); }

// The GL objects of the render, released on every way out, and the decoded
// frames on their way in: premultiplied, bottom row first, at 8 bits a channel
// or, for a source and an output of more, at 16 through a half-float texture.
struct RenderTextures {
    bool sixteenBits = false;
    InputTexture input;
    HostFramebuffer output;
    std::vector<uint8_t> pixels;
    std::vector<uint16_t> pixels16;
    ~RenderTextures() {
        input.release();
        output.release();
    }

    bool create(const fxmedia::VideoFrame& frame, int storageWidth, int storageHeight, int width, int height) {
        prepare(frame);
        const bool made =
            sixteenBits ? input.createHalfFloat(frame.width, frame.height, storageWidth, storageHeight, pixels16.data())
                        : input.create(frame.width, frame.height, storageWidth, storageHeight, pixels.data());
        return made && output.create(width, height, sixteenBits ? ChannelBits::Sixteen : ChannelBits::Eight);
    }
    bool upload(const fxmedia::VideoFrame& frame) {
        prepare(frame);
        return sixteenBits ? input.upload(pixels16.data()) : input.upload(pixels.data());
    }
    void prepare(const fxmedia::VideoFrame& frame) {
        if (sixteenBits) {
            pixels16.resize(frame.rgba16.size());
            fxmedia::premultiplyAndFlip(frame.rgba16.data(), frame.width, frame.height, pixels16.data());
        } else {
            pixels.resize(frame.rgba.size());
            fxmedia::premultiplyAndFlip(frame.rgba.data(), frame.width, frame.height, pixels.data());
        }
    }
};

}  // namespace

bool renderClip(const std::string& plugin, const Settings& settings, const std::string& input,
                const std::string& output, const OutputFormat& format, const ClipRender& how, ClipSummary* summary,
                std::string* error) {
    const auto began = Clock::now();
    fxmedia::VideoSource source;
    if (!source.openFile(input, error)) return false;
    const fxmedia::VideoInfo info = source.info();
    summary->alphaUndecodable = info.alphaUndecodable;
    // Pixels that are not square keep their shape in a clip's metadata; a PNG
    // sequence cannot say it, so its frames are resampled to square pixels.
    const bool sizeGiven = how.width || how.height;
    const bool squarePixels = info.sampleAspectNumerator == info.sampleAspectDenominator;
    summary->resampledToSquarePixels = !sizeGiven && !squarePixels && format.kind == OutputKind::Sequence;
    const int width = how.width ? how.width
                      : summary->resampledToSquarePixels
                          ? std::max(1, int(std::lround(double(info.width) * info.sampleAspectNumerator /
                                                        info.sampleAspectDenominator)))
                          : info.width;
    const int height = how.height ? how.height : info.height;
    const double rate = info.framesPerSecond > 0 ? info.framesPerSecond : kFallbackFramesPerSecond;

    // Open the plugin first: it checks the output size against the GL limits
    // before any frame is decoded at that size.
    RenderSession session;
    if (!session.open(plugin, width, height, how.live, error) || !session.apply(settings, error)) return false;
    // A clip larger than the output is scaled down as it is decoded, never uploaded whole.
    if (info.width > width || info.height > height) source.setFrameSize(width, height);
    // More than 8 bits a channel are kept only where the output can carry them;
    // everything else takes the 8-bit path.
    const bool sixteenBits = info.bitsPerChannel > 8 && outputBitsPerChannel(format) > 8;
    source.setSixteenBits(sixteenBits);

    if (how.startSeconds > 0 && !source.seek(how.startSeconds, error)) return false;
    fxmedia::VideoFrame frame;
    if (!source.read(&frame, error)) {
        if (error->empty()) {
            char from[64] = "";
            if (how.startSeconds > 0) std::snprintf(from, sizeof from, " from %gs on", how.startSeconds);
            *error = "'" + input + "' has no frames" + from;
        }
        return false;
    }

    RenderTextures textures;
    textures.sixteenBits = sixteenBits;
    const int storageWidth = how.powerOfTwoStorage ? nextPowerOfTwo(frame.width) : frame.width;
    const int storageHeight = how.powerOfTwoStorage ? nextPowerOfTwo(frame.height) : frame.height;
    if (!textures.create(frame, storageWidth, storageHeight, width, height)) {
        *error = "cannot create the host's textures for " + std::to_string(width) + "x" + std::to_string(height);
        return false;
    }

    // The output's clock starts at --start.
    const double zero = how.startSeconds;
    const double timeBase = double(info.timeBaseNumerator) / info.timeBaseDenominator;
    ClipOutputSettings outputSettings;
    fxmedia::VideoWriterSettings& video = outputSettings.video;
    video.width = width;
    video.height = height;
    video.rateNumerator = info.rateNumerator > 0 ? info.rateNumerator : int(kFallbackFramesPerSecond);
    video.rateDenominator = info.rateNumerator > 0 ? info.rateDenominator : 1;
    video.timeBaseNumerator = info.timeBaseNumerator;
    video.timeBaseDenominator = info.timeBaseDenominator;
    video.crf = how.crf;
    video.sixteenBits = sixteenBits;
    if (!sizeGiven) {
        video.sampleAspectNumerator = info.sampleAspectNumerator;
        video.sampleAspectDenominator = info.sampleAspectDenominator;
    }
    const fxmedia::AudioSource audio{input, info.startSeconds + zero};
    if (format.kind == OutputKind::Clip && info.audioStreams > 0) outputSettings.audio = &audio;
    std::unique_ptr<ClipOutput> out = openClipOutput(output, format, outputSettings, error);
    if (!out) return false;

    summary->width = width;
    summary->height = height;
    summary->audioStreams = out->audioStreamCount();
    summary->audioLeftOut = info.audioStreams > 0 && format.kind != OutputKind::Clip;
    // Frames to come, as far as the container says beforehand.
    const int64_t remaining =
        info.frameCount > 0 ? std::max<int64_t>(0, info.frameCount - int64_t(std::llround(zero * rate))) : 0;
    int64_t expected = remaining;
    if (how.durationSeconds > 0) expected = int64_t(std::ceil(how.durationSeconds * rate - 1e-6));
    if (how.frameLimit > 0) expected = how.frameLimit;
    summary->expected = remaining > 0 ? std::min(expected, remaining) : expected;

    const auto frameTime = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / rate));
    // The warm-up: the first frame as a host shows a cued clip, at the clip's rate;
    // exact frames run on the host's clock up to the clip's start.
    const auto warmupEnd =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(how.warmupSeconds));
    const int64_t warmupFrames = how.live ? 0 : int64_t(std::ceil(how.warmupSeconds * rate - 1e-6));
    auto next = Clock::now();
    for (int64_t index = 0; !stopRequested(how); ++index, next += frameTime) {
        if (how.live ? next >= warmupEnd : index >= warmupFrames) break;
        if (how.live) std::this_thread::sleep_until(next);
        Frame record(textures.input, textures.output);
        session.plugin->setTime(session.instance, how.live ? 0.0 : double(index - warmupFrames) / rate);
        session.plugin->process(session.instance, &record.record);
    }

    ProgressLine progress(stderr, how.progress, summary->expected);
    const auto playStart = Clock::now();
    auto lastHanded = playStart;
    double lastShown = 0;
    bool ended = false;  // the clip ran out before any limit
    while (!stopRequested(how)) {
        const double shown = frame.seconds - zero;
        if (how.durationSeconds > 0 && shown >= how.durationSeconds - 1e-9) break;
        // Live, each frame at least its clip time after the one before: a render that
        // fell behind goes on at its own pace and never rushes to catch up.
        if (how.live && summary->frames > 0) {
            const auto due = lastHanded + std::chrono::duration_cast<Clock::duration>(
                                              std::chrono::duration<double>(shown - lastShown));
            std::this_thread::sleep_until(due);
            // On time, the schedule goes on from when the frame was due, so that
            // waking late by a little does not add up over a long clip.
            const auto now = Clock::now();
            lastHanded = now - due < kOnTime ? due : now;
        }
        if (summary->frames > 0) textures.upload(frame);
        Frame record(textures.input, textures.output);
        session.plugin->setTime(session.instance, shown);
        if (session.plugin->process(session.instance, &record.record) != ffgl::kSuccess) {
            *error = "the plugin drew nothing for the frame at " + std::to_string(frame.seconds) + "s";
            out->discard();
            return false;
        }
        const int64_t timestamp = int64_t(std::llround(shown / timeBase));
        bool written = false;
        if (sixteenBits) {
            written = out->write(textures.output.readPixels16().data(), timestamp, error);
        } else {
            const std::vector<uint8_t> pixels = textures.output.readPixels();
            if (format.codec == fxmedia::VideoCodec::H264 && format.kind == OutputKind::Clip &&
                !summary->transparencyDropped)
                summary->transparencyDropped = anyTransparent(pixels);
            written = out->write(pixels.data(), timestamp, error);
        }
        if (!written) {
            out->discard();
            return false;
        }
        lastShown = shown;
        ++summary->frames;
        progress.update(summary->frames, std::chrono::duration<double>(Clock::now() - playStart).count());
        if (how.frameLimit > 0 && summary->frames >= how.frameLimit) break;
        if (!source.read(&frame, error)) {
            if (!error->empty()) {
                progress.clear();
                out->discard();
                return false;
            }
            ended = true;
            break;
        }
    }
    progress.clear();
    summary->playSeconds = std::chrono::duration<double>(Clock::now() - playStart).count();
    summary->interrupted = stopRequested(how) && !ended && !(how.frameLimit > 0 && summary->frames >= how.frameLimit);
    summary->seconds = std::chrono::duration<double>(Clock::now() - began).count();
    if (summary->interrupted && (!how.keepPartial || summary->frames == 0)) {
        out->discard();
        return true;
    }
    summary->kept = summary->interrupted;
    // Sound for the part rendered: all of it for a whole clip, else up to the last frame's end.
    const double soundUntil = ended                                              ? INFINITY
                              : how.durationSeconds > 0 && !summary->interrupted ? how.durationSeconds
                                                                                 : lastShown + 1.0 / rate;
    return out->finish(soundUntil, error);
}

}  // namespace fxhost
