#include "host/render/UnusedOptions.h"

#include <algorithm>

namespace fxhost {
namespace {

bool takesClipOption(const std::string& option) {
    for (const char* clipOnly : {"--start", "--duration", "--frames", "--crf", "--chunks", "--keep-partial", "--audio"})
        if (option == clipOnly) return true;
    return false;
}

// Why `option` does nothing here; empty when it does something.
std::string whyUnused(const std::string& option, const RenderOptions& options, bool pictureInput,
                      const OutputFormat& format) {
    if (pictureInput && takesClipOption(option))
        return option + " applies to clips; '" + options.input + "' is a picture";
    if (!pictureInput && option == "--fps") return "--fps paces a picture's warm-up; a clip's runs at its own rate";
    if (option == "--stretch" && !options.width) return "--stretch works with --size; without it nothing is stretched";
    if (option == "--crf" && format.kind == OutputKind::Sequence)
        return "--crf sets the H.264 quality; a PNG sequence is lossless";
    if (option == "--crf" && format.kind == OutputKind::Clip && format.codec != fxmedia::VideoCodec::H264)
        return std::string("--crf sets the H.264 quality; ") + fxmedia::videoCodecName(format.codec) + " has none";
    if (option == "--chunks" && !pictureInput && (format.kind != OutputKind::Clip || !fxmedia::isHap(format.codec)))
        return "--chunks splits HAP frames; " +
               std::string(format.kind == OutputKind::Clip ? fxmedia::videoCodecName(format.codec) : "a PNG sequence") +
               " has none";
    if (option == "--audio" && format.kind == OutputKind::Sequence)
        return "--audio has nothing to do: a PNG sequence holds no sound";
    return "";
}

}  // namespace

std::vector<std::string> unusedOptions(const RenderOptions& options, bool pictureInput, const OutputFormat& format) {
    std::vector<std::string> lines, seen;
    for (const std::string& option : options.given) {
        if (std::find(seen.begin(), seen.end(), option) != seen.end()) continue;
        seen.push_back(option);
        const std::string why = whyUnused(option, options, pictureInput, format);
        if (!why.empty()) lines.push_back(why);
    }
    return lines;
}

}  // namespace fxhost
