#include "tests/live/QuietServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace fxtest {

QuietServer::QuietServer(std::vector<uint8_t> bytes, std::chrono::milliseconds delay)
    : data(std::move(bytes)), wait(delay) {
    listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, 1) != 0 || getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return;
    port = ntohs(address.sin_port);
    serving = std::thread([this] { serve(); });
}

QuietServer::~QuietServer() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        ending = true;
    }
    ended.notify_all();
    if (serving.joinable()) serving.join();
    if (listener >= 0) close(listener);
}

QuietServer::Phase QuietServer::phase() {
    std::lock_guard<std::mutex> lock(mutex);
    return now;
}

void QuietServer::release() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        released = true;
    }
    ended.notify_all();
}

void QuietServer::enter(Phase next) {
    std::lock_guard<std::mutex> lock(mutex);
    now = next;
}

// Waits for the end or the time; true when the server is ending.
bool QuietServer::endingWithin(std::chrono::milliseconds time) {
    std::unique_lock<std::mutex> lock(mutex);
    return ended.wait_for(lock, time, [this] { return ending; });
}

void QuietServer::serve() {
    int connection = -1;
    pollfd waiting{listener, POLLIN, 0};
    while (connection < 0) {
        if (endingWithin(std::chrono::milliseconds(0))) return;
        if (poll(&waiting, 1, 50) > 0) connection = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    }
    enter(Phase::delaying);
    bool endedInTheDelay = false;
    {
        std::unique_lock<std::mutex> lock(mutex);
        ended.wait_for(lock, wait, [this] { return ending || released; });
        endedInTheDelay = ending;
    }
    if (!endedInTheDelay) {
        enter(Phase::silent);
        for (size_t sent = 0; sent < data.size();) {
            const ssize_t n = send(connection, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += size_t(n);
        }
        endingWithin(std::chrono::milliseconds(int(kLongStall * 1000)));  // silent, but open
    }
    close(connection);
    enter(Phase::closed);
}

}  // namespace fxtest
