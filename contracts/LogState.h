#pragma once
// The process-wide state behind fx::Log, created at load and destroyed at unload.
#include "contracts/Log.h"

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace fx {

extern std::atomic<LogCallback> logCallback;   // null until the host installs one
extern std::atomic<std::thread::id> glThread;  // last thread in InitGL/ProcessOpenGL; none at load
extern std::mutex logMutex;                    // guards logQueue
extern std::vector<std::string> logQueue;      // oldest first, at most kLogQueueLimit
extern std::atomic<bool> logPending;           // a message was offered since the last flush

}  // namespace fx
