#pragma once
// A TCP server on 127.0.0.1 for one connection, to stand for a camera or network
// source that stalls: it sends the start of a stream, then stays silent with the
// connection open.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace fxtest {

// After `delay` (or release()), sends `bytes`, then keeps the connection open and
// silent until the server is destroyed, or for kLongStall seconds, so that a
// reader that cannot be stopped fails a test rather than hanging it. Tests see
// which phase it is in, so they wait for the reader's connection rather than for
// time, and tell a close that returned at once from one that waited out the server.
class QuietServer {
public:
    // Longer than any test waits: a source that ended by itself would have waited this long.
    static constexpr double kLongStall = 60;

    QuietServer(std::vector<uint8_t> bytes, std::chrono::milliseconds delay);
    ~QuietServer();
    QuietServer(const QuietServer&) = delete;
    QuietServer& operator=(const QuietServer&) = delete;

    std::string url() const { return "tcp://127.0.0.1:" + std::to_string(port); }
    bool ready() const { return port != 0; }

    // silent: sends its bytes, then says nothing more.
    enum class Phase { listening, delaying, silent, closed };
    Phase phase();
    // Ends the delay now.
    void release();

private:
    bool endingWithin(std::chrono::milliseconds time);
    void enter(Phase next);
    void serve();

    const std::vector<uint8_t> data;
    const std::chrono::milliseconds wait;
    int listener = -1;
    int port = 0;
    std::mutex mutex;
    std::condition_variable ended;
    bool ending = false;
    bool released = false;
    Phase now = Phase::listening;
    std::thread serving;  // last: starts once the members above exist
};

}  // namespace fxtest
