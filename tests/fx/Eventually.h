#pragma once
// A bounded wait for something another thread makes true, seen through a public
// observable: polled every millisecond for at most `patience`.
#include <chrono>
#include <thread>

namespace fxtest {

template <class Condition>
bool eventually(Condition&& condition, std::chrono::milliseconds patience = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace fxtest
