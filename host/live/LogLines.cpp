#include "host/live/LogLines.h"

#include <cstdarg>
#include <cstdio>

namespace fxlive {

void LogLines::add(const std::string& line) {
    std::fprintf(stderr, "%s\n", line.c_str());
    {
        std::lock_guard<std::mutex> lock(mutex);
        lines.push_back(line);
        if (lines.size() > kKept) lines.pop_front();
        ++addedCount;
    }
    if (void (*wake)() = waker.load()) wake();
}

void LogLines::setWaker(void (*wake)()) { waker = wake; }

std::vector<std::string> LogLines::snapshot(uint64_t* added) const {
    std::lock_guard<std::mutex> lock(mutex);
    if (added) *added = addedCount;
    return {lines.begin(), lines.end()};
}

LogLines& liveLog() {
    static LogLines log;
    return log;
}

void logf(const char* format, ...) {
    char text[2048];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    liveLog().add(std::string("fxlive: ") + text);
}

void pluginLogFunction(char* text) {
    if (text) liveLog().add(std::string("plugin: ") + text);
}

}  // namespace fxlive
