#include "host/render/WriteBehind.h"

#include <utility>

namespace fxhost {

WriteBehind::WriteBehind(Write write, size_t behind)
    : writeFrame(std::move(write)), pending(behind), thread([this] { run(); }) {}

WriteBehind::~WriteBehind() {
    std::string ignored;
    finish(&ignored);
}

bool WriteBehind::write(RenderedFrame frame, std::string* error) {
    // A push is refused only once the writer has given up, its reason recorded by then.
    pending.push(std::move(frame));
    return !failed(error);
}

bool WriteBehind::finish(std::string* error) {
    pending.close();
    if (thread.joinable()) thread.join();
    return !failed(error);
}

bool WriteBehind::failed(std::string* error) {
    const std::lock_guard<std::mutex> lock(failureMutex);
    if (writeFailed) *error = failure;
    return writeFailed;
}

void WriteBehind::run() {
    while (std::optional<RenderedFrame> frame = pending.pop()) {
        std::string reason;
        if (writeFrame(*frame, &reason)) continue;
        {
            const std::lock_guard<std::mutex> lock(failureMutex);
            failure = std::move(reason);
            writeFailed = true;
        }
        pending.close();
        return;
    }
}

}  // namespace fxhost
