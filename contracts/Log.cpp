#include "contracts/Log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace fx {
namespace {

// The process-wide state behind Log, created at load and destroyed at unload.
std::atomic<LogCallback> logCallback{nullptr};
std::atomic<std::thread::id> glThread{};  // last thread in flushLog(); none at load
std::mutex logMutex;                      // guards logQueue
std::vector<std::string> logQueue;        // oldest first, at most kLogQueueLimit
std::atomic<bool> logPending{false};      // a message was offered since the last flush

void deliver(const char* text) {
    const LogCallback callback = logCallback.load();
    if (text && callback) callback(text);
}

void enqueue(const char* text) {
    std::lock_guard<std::mutex> lock(logMutex);
    if (logQueue.size() < kLogQueueLimit) logQueue.emplace_back(text);
    logPending.exchange(true);
}

}  // namespace

void Log(const char* format, ...) {
    char text[kLogBufferSize];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);

    if (std::this_thread::get_id() == glThread.load()) {
        deliver(text);
        return;
    }
    try {
        enqueue(text);
    } catch (...) {
        // A lock or copy failure drops the message; logging never throws.
    }
}

void flushLog() {
    glThread.exchange(std::this_thread::get_id());
    if (!logPending.load()) return;

    std::vector<std::string> messages;
    {
        std::lock_guard<std::mutex> lock(logMutex);
        messages.swap(logQueue);
        logPending.exchange(false);
    }
    for (const std::string& message : messages) deliver(message.c_str());
}

void setLogCallback(LogCallback callback) { logCallback.store(callback); }

}  // namespace fx
