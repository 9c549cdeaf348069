#pragma once
// One printf-style message call for the whole program, safe from any thread.
// The host's function is only ever called on the GL thread: messages from other
// threads wait in a bounded queue until the next flushLog().
#include <cstddef>

namespace fx {

using LogCallback = void (*)(const char* text);

constexpr std::size_t kLogQueueLimit = 32;
constexpr std::size_t kLogBufferSize = 2048;  // at most 2047 characters reach the host

void Log(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Makes the calling thread the GL thread and delivers queued messages.
void flushLog();

void setLogCallback(LogCallback callback);

}  // namespace fx
