#pragma once
// A queue of at most `capacity` items between two threads of a render: the one
// that pushes waits while it is full, the one that pops waits while it is empty.
// Closing it (from either side) wakes both: pushes are refused from then on,
// and pops give what is left, then nothing. Every member is safe from any thread.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>

namespace fxhost {

template <typename Item>
class FrameQueue {
public:
    explicit FrameQueue(size_t capacity) : limit(capacity) {}

    // False, with `item` dropped, once the queue is closed.
    bool push(Item item) {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return closed || items.size() < limit; });
        if (closed) return false;
        items.push_back(std::move(item));
        changed.notify_all();
        return true;
    }

    // The oldest item; nothing once the queue is closed and empty.
    std::optional<Item> pop() {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return closed || !items.empty(); });
        return takeOldest();
    }

    // The oldest item, without waiting; nothing when the queue is empty.
    std::optional<Item> tryPop() {
        const std::lock_guard<std::mutex> lock(mutex);
        return takeOldest();
    }

    void close() {
        const std::lock_guard<std::mutex> lock(mutex);
        closed = true;
        changed.notify_all();
    }

private:
    // With the lock held.
    std::optional<Item> takeOldest() {
        if (items.empty()) return std::nullopt;
        Item item = std::move(items.front());
        items.pop_front();
        changed.notify_all();
        return item;
    }

    const size_t limit;
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Item> items;
    bool closed = false;
};

}  // namespace fxhost
