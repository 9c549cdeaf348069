#include "host/render/OutputFormat.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace fxhost {
namespace {

const char* const kSupported =
    "fxrender writes .png (a picture, or a numbered sequence such as out-%04d.png), .mp4 (H.264) and .mov "
    "(HAP Alpha; HAP Q, HAP Q Alpha or ProRes 4444 with --codec hapq, hapqa or prores)";

fxmedia::VideoCodec movCodec(const std::string& codec) {
    if (codec == "prores") return fxmedia::VideoCodec::ProRes4444;
    if (codec == "h264") return fxmedia::VideoCodec::H264;
    if (codec == "hapq") return fxmedia::VideoCodec::HapQ;
    if (codec == "hapqa") return fxmedia::VideoCodec::HapQAlpha;
    return fxmedia::VideoCodec::HapAlpha;
}

std::string lowerExtension(const std::string& path) {
    const size_t dot = path.find_last_of('.');
    const size_t slash = path.find_last_of('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    std::string extension = path.substr(dot + 1);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return extension;
}

// Where the one %d or %0Nd of a file name starts and ends; npos when there is none.
bool findPattern(const std::string& name, size_t* begin, size_t* end) {
    for (size_t i = name.find('%'); i != std::string::npos; i = name.find('%', i + 1)) {
        size_t j = i + 1;
        while (j < name.size() && std::isdigit(static_cast<unsigned char>(name[j]))) ++j;
        if (j < name.size() && name[j] == 'd' && j - i <= 3) {
            *begin = i;
            *end = j + 1;
            return true;
        }
    }
    return false;
}

}  // namespace

int outputBitsPerChannel(const OutputFormat& format) {
    return format.kind == OutputKind::Clip ? fxmedia::codecBitsPerChannel(format.codec) : 16;
}

bool chooseOutputFormat(const std::string& path, const std::string& codec, OutputFormat* out, std::string* error) {
    const std::string extension = lowerExtension(path);
    size_t begin = 0, end = 0;
    OutputFormat format;
    if (extension == "png") {
        format.kind = findPattern(path, &begin, &end) ? OutputKind::Sequence : OutputKind::Picture;
        size_t secondBegin = 0, secondEnd = 0;
        if (format.kind == OutputKind::Sequence && findPattern(path.substr(end), &secondBegin, &secondEnd)) {
            *error = "'" + path + "' holds more than one frame number; a sequence takes exactly one %d or %0Nd";
            return false;
        }
        if (!codec.empty()) {
            *error = "--codec applies to .mp4 and .mov, not to .png";
            return false;
        }
    } else if (extension == "mp4") {
        format.kind = OutputKind::Clip;
        format.container = "mp4";
        if (!codec.empty() && codec != "h264") {
            *error = "an .mp4 holds H.264 here; write a .mov for " + std::string(codec == "prores" ? "ProRes" : "HAP");
            return false;
        }
    } else if (extension == "mov") {
        format.kind = OutputKind::Clip;
        format.container = "mov";
        format.codec = movCodec(codec);
    } else {
        *error = "cannot write '" + path + "': " + kSupported;
        return false;
    }
    *out = format;
    return true;
}

std::string sequenceFileName(const std::string& pattern, int64_t number) {
    size_t begin = 0, end = 0;
    if (!findPattern(pattern, &begin, &end)) return pattern;
    std::string format = pattern.substr(begin, end - begin - 1);  // "%04" of "%04d"
    format += "lld";
    char digits[32];
    std::snprintf(digits, sizeof digits, format.c_str(), static_cast<long long>(number));
    return pattern.substr(0, begin) + digits + pattern.substr(end);
}

}  // namespace fxhost
