#pragma once
// One plugin loaded into the headless host, and a picture rendered through it:
// with exact frames, each frame drawn with its own analysis on the host's clock;
// live, the way a live host shows it, the same frame repeated in real time.
#include "host/Plugin.h"
#include "host/PluginDescription.h"
#include "host/common/DisplayUnit.h"
#include "host/common/ImageFile.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace fxhost {

using Settings = std::vector<std::pair<std::string, std::string>>;  // parameter name, value

// Owns one loaded, initialised plugin and, once made, one instance of it. Plugin
// log messages go to stderr.
class RenderSession {
public:
    ~RenderSession();

    // Makes the GL context current, checks the size against outputSizeLimit, loads
    // the plugin and instantiates it at the size; the instance gets exact frames
    // unless `live` (the plugin's FX_EXACT_FRAMES switch, which a plugin that does
    // not know it ignores).
    bool open(const std::string& path, int width, int height, bool live, std::string* error);
    // Settings by name, as ParameterByName resolves them (numbers in the units
    // learnt when the session opened); a value clamped into its range is
    // reported on stderr.
    bool apply(const Settings& settings, std::string* error);

    std::unique_ptr<Plugin> plugin;
    void* instance = nullptr;
    PluginDescription description;
    std::vector<DisplayUnit> units;  // by parameter index
};

// The longest output side: kMaxOutputSide, or less where the GL context's texture
// limit is lower. Makes the GL context current; 0, with the reason, without one.
int outputSizeLimit(std::string* error);

// Plugin log messages so far in this process; the plugin logs only problems.
int pluginMessageCount();

// Frames are shown for at least `seconds`, at `framesPerSecond` on the host's
// clock (live: paced in real time). With `awaited`, they go on until the picture
// (RGBA8 whatever the output's depth, bottom row first) passes that test, the
// plugin logs a message, or `patience` more seconds have passed.
struct Warmup {
    double seconds = 0;
    double framesPerSecond = 60;
    bool (*awaited)(const std::vector<uint8_t>& rgba) = nullptr;
    double patience = 0;
};

struct RenderedPicture {
    Image image;  // the last frame
    int frames = 0;
    bool awaitedSeen = false;
};

struct PictureRender {
    int width = 0, height = 0;       // output size; 0 = the picture's. A larger picture is scaled down first
    bool stretch = false;            // fill the size rather than keep the picture's shape inside it, with borders
    bool powerOfTwoStorage = false;  // the input inside power-of-two texture storage
    bool live = false;               // as a live host shows it, rather than exact frames
    Warmup warmup;
};

// Renders `picture` through the plugin at `path` with `settings`; a picture of
// 16 bits a channel is rendered and read back at 16.
bool renderPicture(const std::string& path, const Settings& settings, const Image& picture, const PictureRender& how,
                   RenderedPicture* out, std::string* error);

}  // namespace fxhost
