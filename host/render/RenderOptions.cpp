#include "host/render/RenderOptions.h"

#include "host/common/OptionReader.h"

#include <cstdint>

namespace fxhost {
namespace {

// A live host shows a picture or a cued clip for a moment before it matters.
constexpr double kLiveWarmupSeconds = 1.0;

}  // namespace

const char* const kRenderUsage =
    "usage: fxrender [options] <input> <output>\n"
    "       fxrender [options] --analysis <prefix> <input picture> [<output.png>]\n"
    "       fxrender --list [--plugin <file>]\n"
    "The input is a picture (PNG, JPEG, WebP, TIFF, BMP, or a GIF's first frame) or a\n"
    "clip (any container and codec FFmpeg reads), told apart by the file's contents.\n"
    "A picture is turned upright by its EXIF orientation and brought into sRGB by its\n"
    "ICC profile; one larger than the output (8192 on a side without --size) is scaled\n"
    "down, a JPEG as it is decoded; others are read up to 16384 pixels on a side. The\n"
    "output's name chooses the format:\n"
    "  out.png              a picture (from a picture)\n"
    "  out-%04d.png         a numbered PNG sequence with alpha, from 1 (from a clip)\n"
    "  out.mp4              H.264, yuv420p: alpha is dropped (transparent parts turn black)\n"
    "  out.mov              HAP Alpha (sides a multiple of 4), or with --codec: HAP Q\n"
    "                       (finer colour, no alpha), HAP Q Alpha or ProRes 4444;\n"
    "                       all but HAP Q keep alpha\n"
    "Depth: an input of more than 8 bits a channel (10-bit ProRes or HEVC, a 16-bit\n"
    "PNG, ...) reaches the plugin as a half-float texture and comes back at 16 bits:\n"
    "ProRes 4444 stores 10 of them and PNG all 16. H.264 and HAP are 8-bit, and an\n"
    "8-bit input is rendered and written at 8 bits whatever the output.\n"
    "A clip plays through one plugin instance, every frame in order, on the clip's own\n"
    "clock: each frame is drawn with the person mask (and depth) of that very frame,\n"
    "as fast as the machine allows, and two renders give the same file. With --live it\n"
    "plays as a live host shows it instead: never faster than the clip's frame rate,\n"
    "the analysis running beside the frames, so the mask follows the performer by\n"
    "about a frame. Sound is copied unchanged where the container takes it, else\n"
    "encoded (AAC in .mp4, PCM in .mov); subtitles, timecode and languages go along\n"
    "where the container takes them, and a line names what is left out. Frame times\n"
    "are kept. Files appear only when complete; Ctrl-C stops and removes the partial\n"
    "output, and a PNG sequence replaces an earlier one only when it is complete. A\n"
    "clip file is read back once in place: the summary says what it holds, and one\n"
    "that differs from what was written (codec, size, rate, frames, alpha, sound) is\n"
    "an error and removed.\n"
    "options:\n"
    "  --plugin <file>      plugin to load (default: the one installed beside fxrender)\n"
    "  --analysis <prefix>  also write what the analysers see: <prefix>-depth.png (depth,\n"
    "                       near is bright) and <prefix>-blur.png (red luma, green person\n"
    "                       mask, blue alpha; with --live after a warm-up of at least 2s);\n"
    "                       the output picture is then optional (pictures only)\n"
    "  --analysis-plugin <file>\n"
    "                       the analysis-view plugin (default: the one installed beside fxrender)\n"
    "  --size <W>x<H>       output size, at most 8192 on a side (default: the input's size;\n"
    "                       a larger input is scaled down first). The picture keeps its\n"
    "                       shape inside it, with transparent borders (black in .mp4)\n"
    "  --stretch            with --size: stretch the picture over the whole size instead\n"
    "  --set <name>=<value> set a parameter of --plugin by name; option parameters take an\n"
    "                       element name (--set Direction=Left), others a number in the\n"
    "                       unit --list shows (--set \"Mix=80%\" or Mix=80 on a percent)\n"
    "  --live               play as a live host does: real-time pacing, analysis beside\n"
    "                       the frames, results that differ from run to run\n"
    "  --warmup <duration>  show the picture, or a clip's first frame, repeatedly for this\n"
    "                       long before writing (default 0; with --live 1s, as a live host\n"
    "                       shows it after a moment)\n"
    "  --fps <rate>         rate of a picture's warm-up frames (default 60; a clip's warm-up\n"
    "                       runs at the clip's rate)\n"
    "  --pot                upload the input inside power-of-two texture storage\n"
    "  --list               list the parameters with their defaults and display texts\n"
    "clips:\n"
    "  --start <duration>   start this far into the clip (e.g. 2s, 1500ms)\n"
    "  --duration <duration> render this much of the clip\n"
    "  --frames <count>     render at most this many frames\n"
    "  --codec <name>       h264, hap (HAP Alpha), hapq (HAP Q), hapqa (HAP Q Alpha) or\n"
    "                       prores (default: h264 for .mp4, hap for .mov)\n"
    "  --chunks <1-64>      HAP: chunks a frame, decoded in parallel (default: one for\n"
    "                       about every 512 KiB of texture, 4 at 1080p)\n"
    "  --crf <0-51>         H.264 quality, lower is better (default 18)\n"
    "  --audio <how>        copy (the default: encoded where it cannot be copied), encode\n"
    "                       (AAC in .mp4, PCM in .mov) or none\n"
    "  --quiet              nothing printed on success but warnings (no progress line,\n"
    "                       notes or summary; the progress line shows only on a terminal)\n"
    "  --keep-partial       on Ctrl-C, complete and keep the part already rendered\n"
    "  --no-deinterlace     keep an interlaced clip's fields as stored (by default they\n"
    "                       are made into whole frames with bwdif, one for each frame)\n";

namespace {

bool warmupRateFits(double rate) { return rate >= 1 && rate <= 1000; }

bool readCodec(OptionReader& reader, std::string* codec) {
    if (!reader.value(codec)) return false;
    for (const char* known : {"h264", "hap", "hapq", "hapqa", "prores"})
        if (*codec == known) return true;
    return reader.refuse("h264, hap, hapq, hapqa or prores", *codec);
}

bool readAudio(OptionReader& reader, std::string* audio) {
    if (!reader.value(audio)) return false;
    return *audio == "copy" || *audio == "encode" || *audio == "none" || reader.refuse("copy, encode or none", *audio);
}

bool readChunks(OptionReader& reader, int* chunks) {
    int64_t value = 0;
    if (!reader.wholeValue(&value, 1, 64, "a whole number from 1 to 64")) return false;
    *chunks = int(value);
    return true;
}

bool readCrf(OptionReader& reader, int* crf) {
    int64_t value = 0;
    if (!reader.wholeValue(&value, 0, 51, "a whole number from 0 to 51")) return false;
    *crf = int(value);
    return true;
}

// One option that only clips take; false, with the reason, for a bad or unknown one.
bool readClipOption(OptionReader& reader, RenderOptions* options) {
    if (reader.is("--quiet")) return reader.flag(&options->quiet);
    if (reader.is("--audio")) return readAudio(reader, &options->audio);
    if (reader.is("--keep-partial")) return reader.flag(&options->keepPartial);
    if (reader.is("--no-deinterlace")) return reader.flag(&options->keepFields);
    if (reader.is("--start")) return reader.durationValue(&options->startSeconds, "2s or 1500ms");
    if (reader.is("--duration")) return reader.durationValue(&options->durationSeconds, "2s or 1500ms", true);
    if (reader.is("--frames"))
        return reader.wholeValue(&options->frameLimit, 1, INT64_MAX, "a whole number of frames, 1 or more");
    if (reader.is("--codec")) return readCodec(reader, &options->codec);
    if (reader.is("--crf")) return readCrf(reader, &options->crf);
    if (reader.is("--chunks")) return readChunks(reader, &options->hapChunks);
    return reader.unknownOption();
}

// One option and its values; false, with the reason, for a bad or unknown one.
bool readRenderOption(OptionReader& reader, RenderOptions* options, bool* warmupGiven) {
    if (reader.is("--list")) return reader.flag(&options->list);
    if (reader.is("--pot")) return reader.flag(&options->powerOfTwoStorage);
    if (reader.is("--live")) return reader.flag(&options->live);
    if (reader.is("--plugin")) return reader.value(&options->plugin);
    if (reader.is("--analysis")) return reader.nonEmptyValue(&options->analysisPrefix, "a file name prefix");
    if (reader.is("--analysis-plugin")) return reader.value(&options->analysisPlugin);
    if (reader.is("--size")) return reader.sizeValue(&options->width, &options->height);
    if (reader.is("--stretch")) return reader.flag(&options->stretch);
    if (reader.is("--set")) return reader.settingValue(&options->settings);
    if (reader.is("--warmup")) {
        *warmupGiven = true;
        return reader.durationValue(&options->warmupSeconds, "1s or 500ms");
    }
    if (reader.is("--fps"))
        return reader.numberValue(&options->framesPerSecond, warmupRateFits, "a rate between 1 and 1000");
    return readClipOption(reader, options);
}

// The input and output files (or, with --analysis, the picture alone) from the
// arguments that are no options.
bool takeFiles(const std::vector<std::string>& positional, RenderOptions* options, std::string* error) {
    const bool analysis = !options->analysisPrefix.empty();
    if (analysis && positional.size() == 1) {
        if (!options->settings.empty()) {
            *error = "--set applies to the output picture: give an output file";
            return false;
        }
        options->input = positional[0];
        return true;
    }
    if (positional.size() != 2) {
        *error = analysis ? "give one input picture and at most one output file" : "give one input and one output file";
        return false;
    }
    if (positional[0].empty() || positional[1].empty()) {
        *error = positional[0].empty() ? "the input file name is empty" : "the output file name is empty";
        return false;
    }
    options->input = positional[0];
    options->output = positional[1];
    return true;
}

// What the options say together, once all are read.
bool checkRenderOptions(const std::vector<std::string>& positional, bool warmupGiven, RenderOptions* options,
                        std::string* error) {
    if (options->live && !warmupGiven) options->warmupSeconds = kLiveWarmupSeconds;
    if (options->durationSeconds > 0 && options->frameLimit > 0) {
        *error = "give --duration or --frames, not both";
        return false;
    }
    if (options->list) {
        if (positional.empty()) return true;
        *error = "--list takes no pictures";
        return false;
    }
    return takeFiles(positional, options, error);
}

}  // namespace

bool parseRenderOptions(int argc, char** argv, RenderOptions* options, std::string* error) {
    std::vector<std::string> positional;
    bool warmupGiven = false;
    OptionReader reader(argc, argv, error);
    const auto readOne = [&] {
        options->given.push_back(reader.option());
        return readRenderOption(reader, options, &warmupGiven);
    };
    if (!reader.readAll(&options->help, &positional, readOne)) return false;
    return options->help || checkRenderOptions(positional, warmupGiven, options, error);
}

}  // namespace fxhost
