#pragma once
// The lines shown in the log pane: the plugin's messages and fxlive's own. Safe
// to add from any thread, since a plugin may log from its own threads. Every line
// also goes to stderr, so that a run without a window leaves a trace.
#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace fxlive {

class LogLines {
public:
    static constexpr size_t kKept = 500;

    void add(const std::string& line);
    // Called after each line is added, on the adding thread: a window that waits
    // for events is woken this way. Null for none.
    void setWaker(void (*wake)());
    // The kept lines, oldest first, and how many were ever added.
    std::vector<std::string> snapshot(uint64_t* added = nullptr) const;

private:
    mutable std::mutex mutex;
    std::deque<std::string> lines;
    uint64_t addedCount = 0;
    std::atomic<void (*)()> waker{nullptr};
};

// The process's log: the plugin's log function has no context argument.
LogLines& liveLog();

// printf-style into liveLog().
void logf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The host log function handed to the plugin through SetLogCallback.
void pluginLogFunction(char* text);

}  // namespace fxlive
