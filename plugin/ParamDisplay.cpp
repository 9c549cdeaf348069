#include "plugin/ParamDisplay.h"

#include <cstdio>
#include <cstring>

namespace fx {
namespace {

constexpr std::size_t kFormatSize = 48;  // at most 47 characters of format

// The text after the second '|', or null when there is no second '|'.
const char* formatAfterRange(const char* display) {
    const char* first = std::strchr(display, '|');
    const char* second = first ? std::strchr(first + 1, '|') : nullptr;
    return second ? second + 1 : nullptr;
}

}  // namespace

void formatParamDisplay(const ParamInfo& row, float value, char* out, std::size_t outSize) {
    if (row.type != ParamType::Float || !row.display) {
        std::snprintf(out, outSize, "%.2f", value);
        return;
    }
    float minimum = 0.0f;
    float maximum = 1.0f;
    char format[kFormatSize] = "%.2f";
    const char* customFormat = formatAfterRange(row.display);
    if (std::sscanf(row.display, "%f|%f|", &minimum, &maximum) == 2 && customFormat)
        std::snprintf(format, sizeof format, "%s", customFormat);
    std::snprintf(out, outSize, format, (maximum - minimum) * value + minimum);
}

}  // namespace fx
