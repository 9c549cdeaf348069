#pragma once
// A bounded wait for something another thread or process makes true, seen
// through a public observable: polled every `interval` (a millisecond unless
// the poll itself is costly, as a round trip to the X server is) for at most
// `patience`. For observables that nothing signals (a status taken under the
// code's own lock, the GL side's counters, another process's window); the test
// waits for the condition, the sleep only spaces the polls.
#include <chrono>
#include <thread>

namespace fxtest {

template <class Condition>
bool eventually(Condition&& condition, std::chrono::milliseconds patience = std::chrono::seconds(20),
                std::chrono::milliseconds interval = std::chrono::milliseconds(1)) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(interval);  // between polls: nothing to wait on
    }
    return true;
}

}  // namespace fxtest
