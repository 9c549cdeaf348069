#include "host/live/LiveOptions.h"

#include "host/common/OptionReader.h"

#include <cctype>
#include <cstdint>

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

namespace {

bool cameraRateFits(double rate) { return rate > 0 && rate <= 1000; }

bool readCameraFormat(fxhost::OptionReader& reader, std::string* format) {
    if (!reader.nonEmptyValue(format, "a format name, e.g. mjpeg or yuyv422")) return false;
    for (char& c : *format) c = char(std::tolower(static_cast<unsigned char>(c)));  // FFmpeg's names
    return true;
}

bool readFrames(fxhost::OptionReader& reader, LiveOptions* options, bool* framesGiven) {
    int64_t frames = 0;
    if (!reader.wholeValue(&frames, 1, 1000000, "a count between 1 and 1000000")) return false;
    options->frames = int(frames);
    *framesGiven = true;
    return true;
}

// One option and its values; false, with the reason, for a bad or unknown one.
bool readLiveOption(fxhost::OptionReader& reader, LiveOptions* options, bool* framesGiven) {
    if (reader.is("--plugin")) return reader.value(&options->plugin);
    if (reader.is("--show-input")) return reader.flag(&options->showInput);
    if (reader.is("--fullscreen")) return reader.flag(&options->fullscreen);
    if (reader.is("--save-dir")) return reader.nonEmptyValue(&options->saveDir, "a folder");
    if (reader.is("--no-state-check")) return reader.flag(&options->checkGlState, false);
    if (reader.is("--size")) return reader.sizeValue(&options->width, &options->height);
    if (reader.is("--camera-size")) return reader.sizeValue(&options->camera.width, &options->camera.height);
    if (reader.is("--camera-fps"))
        return reader.numberValue(&options->camera.framesPerSecond, cameraRateFits,
                                  "frames per second above 0 and up to 1000");
    if (reader.is("--camera-format")) return readCameraFormat(reader, &options->camera.format);
    if (reader.is("--set")) return reader.settingValue(&options->settings);
    if (reader.is("--screenshot")) return reader.nonEmptyValue(&options->screenshot, "a file name");
    if (reader.is("--frames")) return readFrames(reader, options, framesGiven);
    return reader.unknownOption();
}

// What the options say together, once all are read.
bool checkLiveOptions(const std::vector<std::string>& positional, bool framesGiven, LiveOptions* options,
                      std::string* error) {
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

}  // namespace

bool parseLiveOptions(int argc, char** argv, LiveOptions* options, std::string* error) {
    std::vector<std::string> positional;
    bool framesGiven = false;
    fxhost::OptionReader reader(argc, argv, error);
    if (!reader.readAll(&options->help, &positional, [&] { return readLiveOption(reader, options, &framesGiven); }))
        return false;
    return options->help || checkLiveOptions(positional, framesGiven, options, error);
}

}  // namespace fxlive
