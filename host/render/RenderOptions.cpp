#include "host/render/RenderOptions.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace fxhost {

const char* const kRenderUsage =
    "usage: fxrender [options] <input picture> <output.png>\n"
    "       fxrender [options] --analysis <prefix> <input picture> [<output.png>]\n"
    "       fxrender --list [--plugin <file>]\n"
    "options:\n"
    "  --plugin <file>      plugin to load (default: the one built with fxrender)\n"
    "  --analysis <prefix>  also write what the analysers see: <prefix>-depth.png (depth,\n"
    "                       near is bright) and <prefix>-blur.png (red luma, green person\n"
    "                       mask, blue alpha), after a warm-up of at least 2s; the output\n"
    "                       picture is then optional\n"
    "  --analysis-plugin <file>\n"
    "                       the analysis-view plugin (default: the one built with fxrender)\n"
    "  --size <W>x<H>       output size (default: the picture's size)\n"
    "  --set <name>=<value> set a parameter of --plugin by name; option parameters take an\n"
    "                       element name (--set Direction=Left), others a number\n"
    "  --warmup <duration>  render the picture repeatedly for this long before writing,\n"
    "                       as a live host shows it after a moment (default 1s; 0 = none)\n"
    "  --fps <rate>         pace of the warm-up frames (default 60)\n"
    "  --pot                upload the picture inside power-of-two texture storage\n"
    "  --list               list the parameters with their defaults and display texts\n";

bool parseDuration(const std::string& text, double* seconds) {
    if (text.empty()) return false;
    char* end = nullptr;
    double value = std::strtod(text.c_str(), &end);
    std::string unit(end);
    double scale = unit == "ms" ? 0.001 : (unit == "s" || unit.empty()) ? 1.0 : -1.0;
    if (end == text.c_str() || scale < 0 || !std::isfinite(value) || value < 0) return false;
    *seconds = value * scale;
    return true;
}

bool parseSize(const std::string& text, int* width, int* height) {
    int w = 0, h = 0;
    char extra = 0;
    if (std::sscanf(text.c_str(), "%dx%d%c", &w, &h, &extra) != 2 || w < 1 || h < 1 || w > 16384 || h > 16384)
        return false;
    *width = w;
    *height = h;
    return true;
}

bool parseSetting(const std::string& text, std::pair<std::string, std::string>* setting, std::string* error) {
    const size_t equals = text.find('=');
    if (equals == std::string::npos || equals == 0) {
        *error = "--set wants <name>=<value>, not '" + text + "'";
        return false;
    }
    *setting = {text.substr(0, equals), text.substr(equals + 1)};
    return true;
}

bool parseRenderOptions(int argc, char** argv, RenderOptions* options, std::string* error) {
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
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
        } else if (arg == "--list") {
            options->list = true;
        } else if (arg == "--pot") {
            options->powerOfTwoStorage = true;
        } else if (arg == "--plugin") {
            if (!value(&options->plugin)) return false;
        } else if (arg == "--analysis") {
            if (!value(&options->analysisPrefix)) return false;
            if (options->analysisPrefix.empty()) {
                *error = "--analysis wants a file name prefix";
                return false;
            }
        } else if (arg == "--analysis-plugin") {
            if (!value(&options->analysisPlugin)) return false;
        } else if (arg == "--size") {
            if (!value(&text)) return false;
            if (!parseSize(text, &options->width, &options->height)) {
                *error = "--size wants <width>x<height> between 1 and 16384, not '" + text + "'";
                return false;
            }
        } else if (arg == "--set") {
            std::pair<std::string, std::string> setting;
            if (!value(&text) || !parseSetting(text, &setting, error)) return false;
            options->settings.push_back(std::move(setting));
        } else if (arg == "--warmup") {
            if (!value(&text)) return false;
            if (!parseDuration(text, &options->warmupSeconds)) {
                *error = "--warmup wants a duration such as 1s or 500ms, not '" + text + "'";
                return false;
            }
        } else if (arg == "--fps") {
            if (!value(&text)) return false;
            char* end = nullptr;
            options->framesPerSecond = std::strtod(text.c_str(), &end);
            if (*end || !(options->framesPerSecond >= 1 && options->framesPerSecond <= 1000)) {
                *error = "--fps wants a rate between 1 and 1000, not '" + text + "'";
                return false;
            }
        } else if (arg.size() > 1 && arg[0] == '-') {
            *error = "unknown option '" + arg + "'";
            return false;
        } else {
            positional.push_back(arg);
        }
    }
    if (options->list) {
        if (positional.empty()) return true;
        *error = "--list takes no pictures";
        return false;
    }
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
        *error = analysis ? "give one input picture and at most one output file"
                          : "give one input picture and one output file";
        return false;
    }
    options->input = positional[0];
    options->output = positional[1];
    return true;
}

}  // namespace fxhost
