#pragma once
// Command line of fxlive.
#include "host/live/CameraModes.h"

#include <string>
#include <utility>
#include <vector>

namespace fxlive {

struct LiveOptions {
    std::string plugin;         // plugin file; defaults to the one beside the tool
    std::string source;         // camera device, stream URL, clip or picture; empty = first camera, else the sample
    int width = 0, height = 0;  // output size; 0 = the source's size
    CameraRequest camera;       // --camera-format, --camera-size, --camera-fps
    bool checkGlState = true;   // check the default GL state after every plugin call
    bool showInput = false;     // the input beside the output from the start
    bool fullscreen = false;    // start with the output alone, full screen
    std::string saveDir;        // where Save puts files; empty = the source's folder, else the working directory
    std::string screenshot;     // write the window after `frames` frames and quit
    int frames = 0;             // frames before the screenshot
    bool help = false;          // print the usage and stop
    std::vector<std::pair<std::string, std::string>> settings;  // --set name=value, in order
};

// False, with a message for the user, when the command line is wrong.
bool parseLiveOptions(int argc, char** argv, LiveOptions* options, std::string* error);

extern const char* const kLiveUsage;

}  // namespace fxlive
