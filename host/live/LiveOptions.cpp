#include "host/live/LiveOptions.h"

#include "host/common/OptionValues.h"

#include <cctype>
#include <cstdlib>

namespace fxlive {

const char* const kLiveUsage =
    "usage: fxlive [options] [<camera device, stream URL, clip or picture>]\n"
    "Shows an FFGL effect live on a camera (/dev/videoN), a stream FFmpeg reads\n"
    "(tcp://, rtsp://, ...), a looped clip or a picture.\n"
    "Without a source: the first camera, else the bundled sample picture.\n"
    "options:\n"
    "  --plugin <file>       plugin to load (default: the one installed beside fxlive)\n"
    "  --set <name>=<value>  set a parameter by name, as fxrender takes it\n"
    "  --size <W>x<H>        output size (default: the source's size)\n"
    "  --camera-size <W>x<H> the camera's picture size (default: its largest up to\n"
    "                        1920x1080 that gives 30 fps or more)\n"
    "  --camera-fps <N>      the camera's frame rate (default: 30 or more)\n"
    "  --camera-format <F>   the camera's format, e.g. mjpeg or yuyv422 (default: raw\n"
    "                        where that reaches the size and rate, else MJPEG); a mode\n"
    "                        the camera lacks gets its nearest, with a note in the log\n"
    "  --show-input          show the input beside the output\n"
    "  --fullscreen          start with the output alone, full screen (F toggles)\n"
    "  --save-dir <folder>   where S and L save (default: the source's folder when\n"
    "                        writable, else the working directory)\n"
    "  --no-state-check      skip the default-GL-state check after each plugin call (faster)\n"
    "  --screenshot <file>   write the window as a PNG after --frames frames and quit\n"
    "  --frames <N>          frames before the screenshot (default 60)\n"
    "keys (while no text field has the focus):\n"
    "  Esc, q                quit\n"
    "  Space                 pause or play a clip\n"
    "  F, F11                the output alone, full screen on the window's monitor, and back\n"
    "  Tab                   hide or show the panel\n"
    "  S                     save the output as a PNG\n"
    "  L                     save (and copy) the fxrender command line for these settings\n";

bool parseLiveOptions(int argc, char** argv, LiveOptions* options, std::string* error) {
    std::vector<std::string> positional;
    bool framesGiven = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&](std::string* into) {
            if (i + 1 >= argc) {
                *error = arg + " needs a value";
                return false;
            }
            *into = argv[++i];
            return true;
        };
        std::string text;
        if (arg == "--help" || arg == "-h") {
            options->help = true;
            return true;
        } else if (arg == "--plugin") {
            if (!value(&options->plugin)) return false;
        } else if (arg == "--show-input") {
            options->showInput = true;
        } else if (arg == "--fullscreen") {
            options->fullscreen = true;
        } else if (arg == "--save-dir") {
            if (!value(&options->saveDir)) return false;
            if (options->saveDir.empty()) {
                *error = "--save-dir wants a folder";
                return false;
            }
        } else if (arg == "--no-state-check") {
            options->checkGlState = false;
        } else if (arg == "--size") {
            if (!value(&text)) return false;
            if (!fxhost::parseSize(text, &options->width, &options->height)) {
                *error = "--size wants <width>x<height> between 1 and " + std::to_string(fxhost::kMaxOutputSide) +
                         ", not '" + text + "'";
                return false;
            }
        } else if (arg == "--camera-size") {
            if (!value(&text)) return false;
            if (!fxhost::parseSize(text, &options->camera.width, &options->camera.height)) {
                *error = "--camera-size wants <width>x<height> between 1 and " +
                         std::to_string(fxhost::kMaxOutputSide) + ", not '" + text + "'";
                return false;
            }
        } else if (arg == "--camera-fps") {
            if (!value(&text)) return false;
            char* end = nullptr;
            const double rate = std::strtod(text.c_str(), &end);
            if (text.empty() || *end || !(rate > 0 && rate <= 1000)) {
                *error = "--camera-fps wants frames per second above 0 and up to 1000, not '" + text + "'";
                return false;
            }
            options->camera.framesPerSecond = rate;
        } else if (arg == "--camera-format") {
            if (!value(&options->camera.format)) return false;
            for (char& c : options->camera.format)
                c = char(std::tolower(static_cast<unsigned char>(c)));  // FFmpeg's names
            if (options->camera.format.empty()) {
                *error = "--camera-format wants a format name, e.g. mjpeg or yuyv422";
                return false;
            }
        } else if (arg == "--set") {
            std::pair<std::string, std::string> setting;
            if (!value(&text) || !fxhost::parseSetting(text, &setting, error)) return false;
            options->settings.push_back(std::move(setting));
        } else if (arg == "--screenshot") {
            if (!value(&options->screenshot)) return false;
            if (options->screenshot.empty()) {
                *error = "--screenshot wants a file name";
                return false;
            }
        } else if (arg == "--frames") {
            if (!value(&text)) return false;
            char* end = nullptr;
            const long frames = std::strtol(text.c_str(), &end, 10);
            if (text.empty() || *end || frames < 1 || frames > 1000000) {
                *error = "--frames wants a count between 1 and 1000000, not '" + text + "'";
                return false;
            }
            options->frames = int(frames);
            framesGiven = true;
        } else if (arg.size() > 1 && arg[0] == '-') {
            *error = "unknown option '" + arg + "'";
            return false;
        } else {
            positional.push_back(arg);
        }
    }
    if (positional.size() > 1) {
        *error = "give at most one source";
        return false;
    }
    if (framesGiven && options->screenshot.empty()) {
        *error = "--frames counts the frames before --screenshot: give both";
        return false;
    }
    if (!options->screenshot.empty() && !framesGiven) options->frames = 60;
    if (!positional.empty()) options->source = positional[0];
    return true;
}

}  // namespace fxlive
