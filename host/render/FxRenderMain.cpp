// fxrender: renders a picture or a clip through an FFGL plugin in a headless host
// and writes the result. The plugin sees what a live host would give it: a
// picture is repeated in real time for a warm-up, so that its asynchronous person
// analysis has delivered before the frame that is written; a clip plays frame by
// frame at its own rate. With --analysis it also renders a picture through the
// analysis-view plugin, once per view.
#include "host/PluginDescription.h"
#include "host/common/ImageFile.h"
#include "host/common/OutputFile.h"
#include "host/common/PackageFiles.h"
#include "host/common/ParameterByName.h"
#include "host/common/PictureReader.h"
#include "host/media/VideoSource.h"
#include "host/render/ClipRender.h"
#include "host/render/OutputFormat.h"
#include "host/render/PictureFile.h"
#include "host/render/RenderOptions.h"
#include "host/render/RenderSession.h"
#include "host/render/UnusedOptions.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// The analysers' workers run their networks a few times before their images settle.
constexpr double kAnalysisWarmupSeconds = 2.0;
// How much longer a view may wait for its first image on a slow machine.
constexpr double kAnalysisPatienceSeconds = 60.0;

const char* orNone(const std::string& path) {
    return path.empty() ? "none (not installed beside fxrender)" : path.c_str();
}

int fail(const std::string& message) {
    std::fprintf(stderr, "fxrender: %s\n", message.c_str());
    return 1;
}

int list(const fxhost::RenderOptions& options) {
    fxhost::RenderSession session;
    std::string error;
    if (!session.open(options.plugin, 1280, 720, true, &error)) return fail(error);
    for (size_t index = 0; index < session.description.parameters.size(); ++index) {
        const fxhost::ParameterDescription& parameter = session.description.parameters[index];
        const fxhost::DisplayUnit& unit = session.units[index];
        // Defaults and ranges in the unit --set reads.
        std::printf("%-16s %-8s group %-8s default %-7s", parameter.name.c_str(),
                    fxhost::parameterTypeName(parameter.type), parameter.group.c_str(),
                    fxhost::shownText(parameter, unit, parameter.defaultValue).c_str());
        if (parameter.type != ffgl::kParamOption)
            std::printf(" from %s to %s", fxhost::shownText(parameter, unit, parameter.minimum).c_str(),
                        fxhost::shownText(parameter, unit, parameter.maximum).c_str());
        if (parameter.elements.size() > 1) {
            std::printf("   (");
            for (size_t i = 0; i < parameter.elements.size(); ++i)
                std::printf("%s%s", i ? ", " : "", parameter.elements[i].name.c_str());
            std::printf(")");
        }
        std::printf("\n");
    }
    return 0;
}

// How a picture is rendered, as the options say.
fxhost::PictureRender pictureRenderOf(const fxhost::RenderOptions& options) {
    fxhost::PictureRender how;
    how.width = options.width;
    how.height = options.height;
    how.stretch = options.stretch;
    how.powerOfTwoStorage = options.powerOfTwoStorage;
    how.live = options.live;
    how.warmup = {options.warmupSeconds, options.framesPerSecond};
    return how;
}

bool write(const std::string& path, const fxhost::RenderedPicture& rendered, bool quiet, std::string* error) {
    if (!fxhost::writePicturePng(path, rendered.image, error)) return false;
    if (!quiet)
        std::printf("%s: %dx%d after %d frames\n", path.c_str(), rendered.image.width, rendered.image.height,
                    rendered.frames);
    return true;
}

bool anyRed(const std::vector<uint8_t>& rgba) {
    for (size_t i = 0; i < rgba.size(); i += 4)
        if (rgba[i] != 0) return true;
    return false;
}

// The analysis-view plugin once per view. The depth view stays black until the
// depth network has run once, which may take a slow machine longer than the warm-up.
bool renderAnalysis(const fxhost::Image& picture, const fxhost::RenderOptions& options, std::string* error) {
    struct View {
        const char* name;
        const char* suffix;
        bool (*awaited)(const std::vector<uint8_t>&);
    } views[] = {{"Depth", "-depth.png", anyRed}, {"Blur", "-blur.png", nullptr}};
    for (const View& view : views) {
        // Live, the analysers' first results need a moment; exact frames have them at once.
        fxhost::PictureRender how = pictureRenderOf(options);
        how.warmup = {options.live ? std::max(options.warmupSeconds, kAnalysisWarmupSeconds) : options.warmupSeconds,
                      options.framesPerSecond, view.awaited, kAnalysisPatienceSeconds};
        fxhost::RenderedPicture rendered;
        if (!fxhost::renderPicture(options.analysisPlugin, {{"View", view.name}}, picture, how, &rendered, error))
            return false;
        const std::string path = options.analysisPrefix + view.suffix;
        if (view.awaited && !rendered.awaitedSeen)
            std::fprintf(stderr, "fxrender: the %s view has shown nothing yet; %s is written as it is\n", view.name,
                         path.c_str());
        if (!write(path, rendered, options.quiet, error)) return false;
    }
    return true;
}

std::atomic<bool> stopRequested{false};

extern "C" void requestStop(int) {
    // A second signal (an impatient Ctrl-C, a process manager's follow-up) must
    // not cut the clean-up short, which removes the partial file: it is told so.
    if (stopRequested.exchange(true)) {
        static const char kAlready[] = "fxrender: already stopping; finishing the clean-up\n";
        [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, kAlready, sizeof kAlready - 1);
    }
}

// Ctrl-C, a polite kill or a closed terminal stops the render after the current
// frame, however often they come; only SIGKILL ends it at once.
void catchStopSignals() {
    struct sigaction action {};
    action.sa_handler = requestStop;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
}

fxhost::ClipRender clipRenderOf(const fxhost::RenderOptions& options) {
    fxhost::ClipRender how;
    how.width = options.width;
    how.height = options.height;
    how.stretch = options.stretch;
    how.powerOfTwoStorage = options.powerOfTwoStorage;
    how.live = options.live;
    how.warmupSeconds = options.warmupSeconds;
    how.startSeconds = options.startSeconds;
    how.durationSeconds = options.durationSeconds;
    how.frameLimit = options.frameLimit;
    how.crf = options.crf;
    how.hapChunks = options.hapChunks;
    how.audio = options.audio == "none"     ? fxmedia::AudioHandling::None
                : options.audio == "encode" ? fxmedia::AudioHandling::Encode
                                            : fxmedia::AudioHandling::Copy;
    how.progress = !options.quiet && isatty(STDERR_FILENO);
    how.keepPartial = options.keepPartial;
    how.deinterlace = !options.keepFields;
    how.stop = &stopRequested;
    return how;
}

// What a user may want to know about a render that succeeded, one line each.
void printNotes(const fxhost::ClipSummary& summary, const fxhost::RenderOptions& options,
                const fxhost::OutputFormat& format) {
    if (summary.alphaUndecodable)
        std::fprintf(stderr,
                     "fxrender: warning: '%s' has alpha beside its VP8/VP9 picture, which this FFmpeg cannot decode "
                     "(it has no libvpx): it went in opaque\n",
                     options.input.c_str());
    if (options.quiet) return;
    if (summary.resampledToSquarePixels)
        std::fprintf(stderr,
                     "fxrender: note: the clip's pixels are not square and a PNG sequence cannot say so: its frames "
                     "are resampled to square pixels (%dx%d)\n",
                     summary.width, summary.height);
    if (summary.transparencyDropped && format.codec == fxmedia::VideoCodec::HapQ)
        std::fprintf(stderr,
                     "fxrender: note: HAP Q holds no alpha; transparent parts are black (--codec hapqa keeps "
                     "them)\n");
    else if (summary.transparencyDropped)
        std::fprintf(stderr,
                     "fxrender: note: .mp4 holds no alpha; transparent parts are black (write a .mov to keep "
                     "them)\n");
    for (const std::string& note : summary.notes) std::fprintf(stderr, "fxrender: note: %s\n", note.c_str());
}

void printSummary(const fxhost::ClipSummary& summary, const fxhost::RenderOptions& options) {
    // A video file as it reads back: codec, size, rate, frames, alpha and sound.
    if (!summary.written.empty())
        std::printf("%s: %s,", options.output.c_str(), summary.written.c_str());
    else
        std::printf("%s: %dx%d PNG sequence, %lld frames", options.output.c_str(), summary.width, summary.height,
                    static_cast<long long>(summary.frames));
    std::printf(" in %.1fs (frames at %.1f fps)", summary.seconds,
                summary.playSeconds > 0 ? double(summary.frames) / summary.playSeconds : 0.0);
    if (summary.staleFramesRemoved)
        std::printf("; %lld later frame%s of an earlier render removed",
                    static_cast<long long>(summary.staleFramesRemoved), summary.staleFramesRemoved > 1 ? "s" : "");
    std::printf("\n");
}

// fxrender on a clip: refuses what a clip cannot be written to, renders it and
// reports the outcome; the exit status.
int runClipCommand(const fxhost::RenderOptions& options, const fxhost::OutputFormat& format) {
    if (!options.analysisPrefix.empty()) return fail("--analysis renders pictures, not clips");
    fxmedia::silenceLibraryLog();
    if (format.kind == fxhost::OutputKind::Picture) {
        // Whatever it is, it is no picture; say why it cannot be read if it cannot.
        fxmedia::VideoSource probe;
        std::string error;
        if (!probe.openFile(options.input, &error)) return fail(error);
        return fail("'" + options.input +
                    "' is a clip: write a .mp4, a .mov or a numbered PNG sequence such as out-%04d.png");
    }
    catchStopSignals();
    const fxhost::ClipRender how = clipRenderOf(options);
    fxhost::ClipSummary summary;
    std::string error;
    if (!fxhost::renderClip({options.plugin, options.settings, options.input, options.output, format}, how, &summary,
                            &error))
        return fail(error);
    if (summary.interrupted) {
        std::fprintf(
            stderr, "fxrender: stopped after %lld frames; %s\n", static_cast<long long>(summary.frames),
            summary.kept ? ("the part rendered is kept as '" + options.output + "'").c_str() : "nothing is written");
        return 130;
    }
    printNotes(summary, options, format);
    if (!options.quiet) printSummary(summary, options);
    return 0;
}

// One warning line for each option given that does nothing here.
void warnOfUnusedOptions(const fxhost::RenderOptions& options, bool pictureInput, const fxhost::OutputFormat& format) {
    for (const std::string& line : fxhost::unusedOptions(options, pictureInput, format))
        std::fprintf(stderr, "fxrender: warning: %s\n", line.c_str());
}

int render(const fxhost::RenderOptions& options) {
    std::string error;
    fxhost::OutputFormat format;
    if (!options.output.empty() && !fxhost::chooseOutputFormat(options.output, options.codec, &format, &error))
        return fail(error);
    // A render never writes over its own input, however the two are spelled.
    if (!options.output.empty() && format.kind != fxhost::OutputKind::Sequence &&
        fxhost::sameFile(options.input, options.output))
        return fail("'" + options.output + "' is the input itself: give the output another name");
    // Pictures and clips are told apart by their contents, not their names.
    const bool pictureInput = fxhost::isPicture(options.input);
    warnOfUnusedOptions(options, pictureInput, format);
    if (!pictureInput) return runClipCommand(options, format);
    if (!options.output.empty() && format.kind != fxhost::OutputKind::Picture)
        return fail("'" + options.input + "' is a picture: write it to a .png");
    fxhost::Image picture;
    // A picture of 16 bits a channel is rendered at 16 into a 16-bit PNG.
    // One larger than the output (or than any output, without --size) comes scaled down.
    const fxhost::PictureFit fit = options.width ? fxhost::PictureFit{0, options.width, options.height}
                                                 : fxhost::PictureFit{fxhost::kMaxOutputSide, 0, 0};
    if (!fxhost::readPicture(options.input, &picture, &error, fxhost::PictureDepth::AsStored, fit))
        return fail(error);
    if (!options.output.empty()) {
        const fxhost::PictureRender how = pictureRenderOf(options);
        fxhost::RenderedPicture rendered;
        if (!fxhost::renderPicture(options.plugin, options.settings, picture, how, &rendered, &error) ||
            !write(options.output, rendered, options.quiet, &error))
            return fail(error);
    }
    if (!options.analysisPrefix.empty() && !renderAnalysis(picture, options, &error)) return fail(error);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    fxhost::RenderOptions options;
    options.plugin = fxhost::packagedEffectPlugin();
    options.analysisPlugin = fxhost::packagedAnalysisPlugin();
    std::string error;
    if (argc < 2) {
        std::fputs(fxhost::kRenderUsage, stderr);
        return 2;
    }
    if (!fxhost::parseRenderOptions(argc, argv, &options, &error)) {
        std::fprintf(stderr, "fxrender: %s\nsee 'fxrender --help'\n", error.c_str());
        return 2;
    }
    if (options.help) {
        std::fputs(fxhost::kRenderUsage, stdout);
        std::printf("default plugin: %s\ndefault analysis-view plugin: %s\n", orNone(options.plugin),
                    orNone(options.analysisPlugin));
        return 0;
    }
    if (options.plugin.empty() && (options.list || !options.output.empty()))
        return fail("no plugin given (--plugin), and none installed beside fxrender");
    if (options.analysisPlugin.empty() && !options.analysisPrefix.empty())
        return fail("no analysis-view plugin given (--analysis-plugin), and none installed beside fxrender");
    return options.list ? list(options) : render(options);
}
