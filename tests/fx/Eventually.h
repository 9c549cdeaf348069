#pragma once
// A bounded wait for something another thread makes true, seen through a public
// observable: polled every millisecond for at most `patience`. For observables
// that nothing signals (a status taken under the code's own lock, the GL side's
// counters); the test waits for the condition, the sleep only spaces the polls.
#include <chrono>
#include <thread>

namespace fxtest {

template <class Condition>
bool eventually(Condition&& condition, std::chrono::milliseconds patience = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));  // between polls: nothing to wait on
    }
    return true;
}

}  // namespace fxtest
