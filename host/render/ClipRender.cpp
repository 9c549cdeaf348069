#include "host/render/ClipRender.h"

#include "host/HostTextures.h"
#include "host/media/VideoSource.h"
#include "host/render/ClipOutput.h"
#include "host/render/Letterbox.h"
#include "host/render/Progress.h"
#include "host/render/ReadAhead.h"
#include "host/render/WriteBehind.h"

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

// Frames decoded ahead of the render and rendered frames waiting to be encoded:
// enough to keep the three threads busy, few enough to keep memory small.
constexpr size_t kFramesAhead = 2;
constexpr size_t kFramesBehind = 2;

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

// "7 frames did not decode and were skipped (at 4.00-4.28s, 6.00-6.12s): <reason>".
std::string lostFramesNote(const fxmedia::LostFrames& lost) {
    constexpr size_t kStretchesShown = 4;
    std::string where;
    for (size_t i = 0; i < lost.stretches.size() && i < kStretchesShown; ++i) {
        char stretch[64];
        std::snprintf(stretch, sizeof stretch, "%s%.2f-%.2fs", i ? ", " : "", lost.stretches[i].fromSeconds,
                      lost.stretches[i].toSeconds);
        where += stretch;
    }
    if (lost.stretches.size() > kStretchesShown)
        where += " and " + std::to_string(lost.stretches.size() - kStretchesShown) + " more";
    return std::to_string(lost.frames) +
           (lost.frames == 1 ? " frame did not decode and was" : " frames did not decode and were") + " skipped (at " +
           where + "): " + lost.firstReason;
}

// The GL objects of the render, released on every way out, and the decoded
// frames on their way in: premultiplied, bottom row first, at 8 bits a channel
// or, for a source and an output of more, at 16 through a half-float texture.
// The first frame is converted here, the others as they are read ahead.
struct RenderTextures {
    bool sixteenBits = false;
    InputTexture input;
    HostFramebuffer output;
    ~RenderTextures() {
        input.release();
        output.release();
    }

    bool create(fxmedia::VideoFrame& frame, int storageWidth, int storageHeight, int width, int height) {
        prepareForUpload(frame, sixteenBits);
        const bool made =
            sixteenBits
                ? input.createHalfFloat(frame.width, frame.height, storageWidth, storageHeight, frame.rgba16.data())
                : input.create(frame.width, frame.height, storageWidth, storageHeight, frame.rgba.data());
        return made && output.create(width, height, sixteenBits ? ChannelBits::Sixteen : ChannelBits::Eight);
    }
    bool upload(const fxmedia::VideoFrame& frame) {
        return sixteenBits ? input.upload(frame.rgba16.data()) : input.upload(frame.rgba.data());
    }
};

// One clip's render, in the order a transcoder goes: open the input, set up the
// plugin's session and the textures, open the output, warm up, render the frames,
// then complete the output. Every failure leaves through render()'s one exit,
// which clears the progress line before the caller prints the reason; the output
// removes itself unless it was completed.
class ClipRun {
public:
    ClipRun(const ClipJob& clipJob, const ClipRender& clipRender, ClipSummary* clipSummary, std::string* reason)
        : job(clipJob), format(clipJob.format), how(clipRender), summary(clipSummary), error(reason) {}

    bool render() {
        const bool played = setUp() && play();
        // The one way out: what follows (the reason of a failure, the summary) starts on a clean line.
        progress.clear();
        return played && complete();
    }

private:
    bool setUp() { return openInput() && setUpSession() && readFirstFrame() && createTextures() && openOutput(); }

    // Decoding runs ahead on its own thread and encoding behind on another while
    // this one draws (unless serial); both are done with before the output is completed.
    bool play() {
        if (!how.serial) startThreads();
        warmUp();
        const bool played = playFrames();
        if (how.serial) return played;
        reader.reset();
        std::string why;
        const bool written = writer->finish(&why);
        if (played && !written) *error = why;
        return played && written;
    }

    void startThreads() {
        reader = std::make_unique<ReadAhead>(source, textures.sixteenBits, kFramesAhead);
        writer = std::make_unique<WriteBehind>(
            [this](const RenderedFrame& rendered, std::string* why) { return writeRendered(rendered, why); },
            kFramesBehind);
    }

    bool readFrame() {
        if (reader) return reader->next(&frame, error);
        if (!source.read(&frame, error)) return false;
        prepareForUpload(frame, textures.sixteenBits);
        return true;
    }

    bool openInput() {
        if (!source.openFile(job.input, error)) return false;
        info = source.info();
        source.setDeinterlace(how.deinterlace);
        noteFilters();
        summary->alphaUndecodable = info.alphaUndecodable;
        chooseSize();
        rate = info.framesPerSecond > 0 ? info.framesPerSecond : kFallbackFramesPerSecond;
        return true;
    }

    // What the clip's frames go through on their way in, one line each.
    void noteFilters() {
        char frameRate[32];
        std::snprintf(frameRate, sizeof frameRate, "%g", info.framesPerSecond);
        if (info.interlaced && how.deinterlace)
            summary->notes.push_back("'" + job.input +
                                          "' is interlaced: its fields were made into whole frames (bwdif, " +
                                          frameRate + " fps); --no-deinterlace keeps them");
        if (!info.hdr.empty())
            summary->notes.push_back("'" + job.input + "' is HDR (" + info.hdr +
                                          "): it was tone-mapped to SDR BT.709 (zscale and tonemap, Hable's curve)");
    }

    // The output's size: --size, else the clip's. Pixels that are not square keep
    // their shape in a clip's metadata; a PNG sequence cannot say it, so its
    // frames are resampled to square pixels. Inside a --size of another shape the
    // picture keeps its own, with borders, unless it is to stretch.
    void chooseSize() {
        sizeGiven = how.width || how.height;
        const bool squarePixels = info.sampleAspectNumerator == info.sampleAspectDenominator;
        summary->resampledToSquarePixels = !sizeGiven && !squarePixels && format.kind == OutputKind::Sequence;
        const double shownWidth = double(info.width) * info.sampleAspectNumerator / info.sampleAspectDenominator;
        if (sizeGiven)
            placement = how.stretch ? fillBox(how.width, how.height)
                                    : fitInside(shownWidth / info.height, how.width, how.height);
        else
            placement = fillBox(
                summary->resampledToSquarePixels ? std::max(1, int(std::lround(shownWidth))) : info.width, info.height);
        width = placement.width;
        height = placement.height;
    }

    // The plugin is opened before any frame is decoded: it checks the output
    // size against the GL limits first.
    bool setUpSession() {
        if (!session.open(job.plugin, width, height, how.live, error) || !session.apply(job.settings, error))
            return false;
        // A clip larger than the output is scaled down as it is decoded, never uploaded whole.
        if (info.width > width || info.height > height) source.setFrameSize(width, height);
        // More than 8 bits a channel are kept only where the output can carry them;
        // everything else takes the 8-bit path.
        textures.sixteenBits = info.bitsPerChannel > 8 && outputBitsPerChannel(format) > 8;
        source.setSixteenBits(textures.sixteenBits);
        return true;
    }

    bool readFirstFrame() {
        if (how.startSeconds > 0 && !source.seek(how.startSeconds, error)) return false;
        if (source.read(&frame, error)) return true;
        if (error->empty()) {
            char from[64] = "";
            if (how.startSeconds > 0) std::snprintf(from, sizeof from, " from %gs on", how.startSeconds);
            *error = "'" + job.input + "' has no frames" + from;
        }
        return false;
    }

    bool createTextures() {
        const int storageWidth = how.powerOfTwoStorage ? nextPowerOfTwo(frame.width) : frame.width;
        const int storageHeight = how.powerOfTwoStorage ? nextPowerOfTwo(frame.height) : frame.height;
        if (textures.create(frame, storageWidth, storageHeight, width, height)) return true;
        *error = "cannot create the host's textures for " + std::to_string(width) + "x" + std::to_string(height);
        return false;
    }

    // The output's clock starts at --start; a clip's sound goes along where the format holds it.
    bool openOutput() {
        timeBase = double(info.timeBaseNumerator) / info.timeBaseDenominator;
        ClipOutputSettings settings;
        settings.video = videoSettings();
        audio = fxmedia::AudioSource{job.input, info.startSeconds + how.startSeconds, how.audio};
        if (format.kind == OutputKind::Clip) settings.audio = &audio;
        out = openClipOutput(job.output, format, settings, error);
        if (!out) return false;
        summary->width = placement.boxWidth;
        summary->height = placement.boxHeight;
        summary->audioStreams = out->audioStreamCount();
        const std::vector<std::string> outputNotes = out->notes();  // after the input's own
        summary->notes.insert(summary->notes.end(), outputNotes.begin(), outputNotes.end());
        if (format.kind == OutputKind::Sequence) {
            const std::string leftOut = fxmedia::sideTracksLeftOut(job.input, "a PNG sequence");
            if (!leftOut.empty()) summary->notes.push_back(leftOut);
        }
        summary->expected = expectedFrames();
        return true;
    }

    fxmedia::VideoWriterSettings videoSettings() const {
        fxmedia::VideoWriterSettings video;
        video.width = placement.boxWidth;
        video.height = placement.boxHeight;
        video.rateNumerator = info.rateNumerator > 0 ? info.rateNumerator : int(kFallbackFramesPerSecond);
        video.rateDenominator = info.rateNumerator > 0 ? info.rateDenominator : 1;
        video.timeBaseNumerator = info.timeBaseNumerator;
        video.timeBaseDenominator = info.timeBaseDenominator;
        video.crf = how.crf;
        video.hapChunks = how.hapChunks;
        video.sixteenBits = textures.sixteenBits;
        if (!sizeGiven) {
            video.sampleAspectNumerator = info.sampleAspectNumerator;
            video.sampleAspectDenominator = info.sampleAspectDenominator;
        }
        return video;
    }

    // Frames to come, as far as the container says beforehand.
    int64_t expectedFrames() const {
        const int64_t remaining =
            info.frameCount > 0 ? std::max<int64_t>(0, info.frameCount - int64_t(std::llround(how.startSeconds * rate)))
                                : 0;
        int64_t expected = remaining;
        if (how.durationSeconds > 0) expected = int64_t(std::ceil(how.durationSeconds * rate - 1e-6));
        if (how.frameLimit > 0) expected = how.frameLimit;
        return remaining > 0 ? std::min(expected, remaining) : expected;
    }

    // The first frame as a host shows a cued clip, at the clip's rate; exact
    // frames run on the host's clock up to the clip's start.
    void warmUp() {
        const auto frameTime = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / rate));
        const auto warmupEnd = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                  std::chrono::duration<double>(how.warmupSeconds));
        const int64_t warmupFrames = how.live ? 0 : int64_t(std::ceil(how.warmupSeconds * rate - 1e-6));
        auto next = Clock::now();
        for (int64_t index = 0; !stopRequested(how); ++index, next += frameTime) {
            if (how.live ? next >= warmupEnd : index >= warmupFrames) break;
            if (how.live) std::this_thread::sleep_until(next);
            Frame record(textures.input, textures.output);
            session.plugin->setTime(session.instance, how.live ? 0.0 : double(index - warmupFrames) / rate);
            session.plugin->process(session.instance, &record.record);
        }
    }

    // Every frame from the first on, until the clip ends, a limit is reached or a
    // stop is asked for.
    bool playFrames() {
        progress = ProgressLine(stderr, how.progress, summary->expected);
        playStart = Clock::now();
        lastHanded = playStart;
        while (!stopRequested(how)) {
            const double shown = frame.seconds - how.startSeconds;
            if (how.durationSeconds > 0 && shown >= how.durationSeconds - 1e-9) break;
            if (how.live && summary->frames > 0) waitForTurn(shown);
            if (!drawFrame(shown) || !writeFrame(shown)) return false;
            lastShown = shown;
            ++summary->frames;
            progress.update(summary->frames, std::chrono::duration<double>(Clock::now() - playStart).count());
            if (limitReached()) break;
            if (!readFrame()) {
                ended = error->empty();
                return ended;
            }
        }
        return true;
    }

    // Live, each frame at least its clip time after the one before: a render that
    // fell behind goes on at its own pace and never rushes to catch up.
    void waitForTurn(double shown) {
        const auto due =
            lastHanded + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(shown - lastShown));
        std::this_thread::sleep_until(due);
        // On time, the schedule goes on from when the frame was due, so that
        // waking late by a little does not add up over a long clip.
        const auto now = Clock::now();
        lastHanded = now - due < kOnTime ? due : now;
    }

    bool drawFrame(double shown) {
        if (summary->frames > 0) textures.upload(frame);
        Frame record(textures.input, textures.output);
        session.plugin->setTime(session.instance, shown);
        if (session.plugin->process(session.instance, &record.record) == ffgl::kSuccess) return true;
        *error = "the plugin drew nothing for the frame at " + std::to_string(frame.seconds) + "s";
        return false;
    }

    // The frame read back here and handed to the writer's thread.
    bool writeFrame(double shown) {
        RenderedFrame rendered;
        rendered.timestamp = int64_t(std::llround(shown / timeBase));
        if (textures.sixteenBits)
            rendered.rgba16 = textures.output.readPixels16();
        else
            rendered.rgba = textures.output.readPixels();
        return writer ? writer->write(std::move(rendered), error) : writeRendered(rendered, error);
    }

    // On the writer's thread (if any), which alone touches the borders' buffers, the
    // output and the transparency flag until it is finished.
    bool writeRendered(const RenderedFrame& rendered, std::string* why) {
        if (textures.sixteenBits) return out->write(bordered(rendered.rgba16, &boxed16), rendered.timestamp, why);
        if (!fxmedia::codecKeepsAlpha(format.codec) && format.kind == OutputKind::Clip &&
            !summary->transparencyDropped)
            summary->transparencyDropped = anyTransparent(rendered.rgba);
        return out->write(bordered(rendered.rgba, &boxed), rendered.timestamp, why);
    }

    // The rendered picture inside the output's borders, if it has any.
    template <typename Channel>
    const Channel* bordered(const std::vector<Channel>& pixels, std::vector<Channel>* box) const {
        if (!placement.bordered()) return pixels.data();
        placeInBox(pixels.data(), placement, box);
        return box->data();
    }

    bool limitReached() const { return how.frameLimit > 0 && summary->frames >= how.frameLimit; }

    // Puts the output in place, unless a stop came and the part rendered is not
    // to be kept: then the output removes itself.
    bool complete() {
        if (source.lostFrames().frames > 0) summary->notes.push_back(lostFramesNote(source.lostFrames()));
        summary->playSeconds = std::chrono::duration<double>(Clock::now() - playStart).count();
        summary->interrupted = stopRequested(how) && !ended && !limitReached();
        summary->seconds = std::chrono::duration<double>(Clock::now() - began).count();
        if (summary->interrupted && (!how.keepPartial || summary->frames == 0)) return true;
        summary->kept = summary->interrupted;
        if (!out->finish(soundUntil(), error)) return false;
        summary->staleFramesRemoved = out->staleFramesRemoved();
        summary->written = out->written();
        return true;
    }

    // Sound for the part rendered: all of it for a whole clip, else up to the last frame's end.
    double soundUntil() const {
        if (ended) return INFINITY;
        return how.durationSeconds > 0 && !summary->interrupted ? how.durationSeconds : lastShown + 1.0 / rate;
    }

    const ClipJob& job;
    const OutputFormat& format;
    const ClipRender& how;
    ClipSummary* summary;
    std::string* error;
    const Clock::time_point began = Clock::now();

    fxmedia::VideoSource source;
    fxmedia::VideoInfo info;
    bool sizeGiven = false;
    Placement placement;         // the rendered picture inside the output
    int width = 0, height = 0;   // the rendered picture's size
    std::vector<uint8_t> boxed;  // the picture inside its borders
    std::vector<uint16_t> boxed16;
    double rate = kFallbackFramesPerSecond;
    RenderSession session;
    fxmedia::VideoFrame frame;
    RenderTextures textures;
    double timeBase = 1;  // seconds of one unit of the output's timestamps
    fxmedia::AudioSource audio;
    std::unique_ptr<ClipOutput> out;
    ProgressLine progress{stderr, false, 0};
    Clock::time_point playStart = Clock::now();
    Clock::time_point lastHanded;
    double lastShown = 0;
    bool ended = false;  // the clip ran out before any limit
    // Last, so that their threads end before anything they use goes.
    std::unique_ptr<ReadAhead> reader;
    std::unique_ptr<WriteBehind> writer;
};

}  // namespace

bool renderClip(const ClipJob& job, const ClipRender& how, ClipSummary* summary, std::string* error) {
    return ClipRun(job, how, summary, error).render();
}

}  // namespace fxhost
