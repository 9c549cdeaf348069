#include "host/common/OptionValues.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace fxhost {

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
    if (std::sscanf(text.c_str(), "%dx%d%c", &w, &h, &extra) != 2 || w < 1 || h < 1 || w > kMaxOutputSide ||
        h > kMaxOutputSide)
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

}  // namespace fxhost
