#pragma once
// Command line of fxrender.
#include "host/common/OptionValues.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace fxhost {

struct RenderOptions {
    std::string plugin;              // plugin file; defaults to the one beside the tool
    std::string input;               // picture or clip to render
    std::string output;              // file to write; may be empty with --analysis
    std::string analysisPrefix;      // --analysis: writes <prefix>-depth.png and <prefix>-blur.png
    std::string analysisPlugin;      // the analysis-view plugin; defaults to the one beside the tool
    int width = 0, height = 0;       // output size; 0 = the picture's size
    bool stretch = false;            // --stretch: --size fills the output rather than fitting the picture inside
    bool powerOfTwoStorage = false;  // upload inside power-of-two texture storage
    bool live = false;               // --live: paced and analysed as a live host shows it
    double warmupSeconds = 0.0;      // repeated first frame before the one(s) written; live, 1s unless given
    double framesPerSecond = 60.0;   // pace of the warm-up frames
    // Clips only.
    std::string codec;           // --codec: h264, hap, hapq, hapqa or prores; empty = by the output's extension
    int hapChunks = 0;           // --chunks: HAP chunks a frame; 0 = by the frame's size
    int crf = 18;                // --crf: H.264 quality
    double startSeconds = 0;     // --start
    double durationSeconds = 0;  // --duration; 0 = to the end
    int64_t frameLimit = 0;      // --frames; 0 = no limit
    std::string audio = "copy";  // --audio: copy (encoded where the container cannot take it), encode or none
    bool quiet = false;          // --quiet: nothing but warnings and errors
    bool keepPartial = false;    // --keep-partial: an interrupted render keeps what it wrote
    bool keepFields = false;     // --no-deinterlace: an interlaced clip's fields stay as stored

    bool list = false;                                          // list parameters and stop
    bool help = false;                                          // print the usage and stop
    std::vector<std::pair<std::string, std::string>> settings;  // --set name=value, in order
    std::vector<std::string> given;                             // the options given, in order
};

// False, with a message for the user, when the command line is wrong.
bool parseRenderOptions(int argc, char** argv, RenderOptions* options, std::string* error);

extern const char* const kRenderUsage;

}  // namespace fxhost
