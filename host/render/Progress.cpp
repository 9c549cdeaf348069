#include "host/render/Progress.h"

#include <cmath>

namespace fxhost {

std::string progressLine(int64_t done, int64_t total, double elapsedSeconds) {
    const double rate = elapsedSeconds > 0 ? double(done) / elapsedSeconds : 0;
    char text[128];
    int length = total > 0 ? std::snprintf(text, sizeof text, "frame %lld/%lld", static_cast<long long>(done),
                                           static_cast<long long>(total))
                           : std::snprintf(text, sizeof text, "frame %lld", static_cast<long long>(done));
    length += std::snprintf(text + length, sizeof text - size_t(length), "  %.1f fps", rate);
    if (total > 0 && rate > 0 && done <= total)
        std::snprintf(text + length, sizeof text - size_t(length), "  %.0fs left",
                      std::ceil(double(total - done) / rate));
    return text;
}

void ProgressLine::update(int64_t done, double elapsedSeconds) {
    if (!enabled || (lastDrawn >= 0 && elapsedSeconds - lastDrawn < 0.25)) return;
    lastDrawn = elapsedSeconds;
    const std::string line = progressLine(done, total, elapsedSeconds);
    // Blanks over the rest of a longer previous line.
    std::fprintf(to, "\r%s%*s", line.c_str(), int(lastLength > line.size() ? lastLength - line.size() : 0), "");
    std::fflush(to);
    lastLength = line.size();
}

void ProgressLine::clear() {
    if (!enabled || lastLength == 0) return;
    std::fprintf(to, "\r%*s\r", int(lastLength), "");
    std::fflush(to);
    lastLength = 0;
}

}  // namespace fxhost
